// A desktop's compositor on the session bus, as the routes through it share
// it (desktop_bus.hpp). Each route holds its own DesktopBus.

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "config.hpp"
#include "desktop_bus.hpp"
#include "io.hpp"
#include "routes.hpp"

// GNOME's lock screen: while it is up, the records move the pointer over it
// (GNOME 43, in a booted login), and no window gets them.
const BusCompositor kMutterOnBus = {
    .name = "mutter",
    .service = kMutterName,
    .absentLine = "no mutter RemoteDesktop on the session bus",
    .process = "mutter",
    .lockService = "org.gnome.ScreenSaver",
    .lockPath = "/org/gnome/ScreenSaver",
    .lockInterface = "org.gnome.ScreenSaver",
    .lockQueryPath = "/org/gnome/ScreenSaver",
    .lockedLine = kGnomeLockedLine,
    .monitorsSignal = true,
};
// Plasma's lock screen runs in KWin, which owns the screen saver's name.
const BusCompositor kKwinOnBus = {
    .name = "KWin",
    .service = "org.kde.KWin",
    .absentLine = "no KWin on the session bus",
    .process = "kwin_wayland",
    .lockService = "org.freedesktop.ScreenSaver",
    .lockPath = "/org/freedesktop/ScreenSaver",
    .lockInterface = "org.freedesktop.ScreenSaver",
    .lockQueryPath = "/ScreenSaver",
    .lockedLine = kPlasmaLockedLine,
    .monitorsSignal = false,
};

static std::string Why(const sd_bus_error& error, int code)
{
    return error.message != nullptr ? error.message : std::strerror(-code);
}

static int CallWith(DesktopBus& m, const char* destination, const std::string& path,
                    const char* interface, const char* member, sd_bus_message** reply,
                    std::string& reason, const char* types, va_list arguments)
{
    sd_bus_message* call = nullptr;
    int r =
        sd_bus_message_new_method_call(m.bus, &call, destination, path.c_str(), interface, member);
    if (r >= 0 && types != nullptr)
        r = sd_bus_message_appendv(call, types, arguments);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) {
        const long long left = std::max(m.callDeadline - Now(), 1LL);
        r = sd_bus_call(m.bus, call, static_cast<uint64_t>(left / 1000), &error, reply);
    }
    if (r < 0)
        reason = std::string(member) + ": " + Why(error, r);
    if (r == -ETIMEDOUT)
        m.unanswered = true;
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return r;
}

int CallDesktop(DesktopBus& m, const char* destination, const std::string& path,
                const char* interface, const char* member, sd_bus_message** reply,
                std::string& reason, const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r =
        CallWith(m, destination, path, interface, member, reply, reason, types, arguments);
    va_end(arguments);
    return r;
}

int CallOnSession(DesktopBus& m, const char* member, sd_bus_message** reply, std::string& reason,
                  const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r = CallWith(m, m.name.c_str(), m.session, kSessionInterface, member, reply, reason,
                           types, arguments);
    va_end(arguments);
    return r;
}

void DropReply(sd_bus_message*& message)
{
    message = sd_bus_message_unref(message);
}

// Only the session in hand's: an old one's end may still wait in the queue.
static int OnClosed(sd_bus_message* message, void* data, sd_bus_error*)
{
    DesktopBus& m = *static_cast<DesktopBus*>(data);
    const char* path = sd_bus_message_get_path(message);
    if (path != nullptr && path == m.session)
        m.sessionClosed = true;
    return 0;
}

static int OnOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*)
{
    DesktopBus& m = *static_cast<DesktopBus*>(data);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 &&
        std::strcmp(name, m.compositor->service) == 0 && *after == '\0')
        m.gone = true;
    return 0;
}

static int OnMonitorsChanged(sd_bus_message*, void* data, sd_bus_error*)
{
    DesktopBus& m = *static_cast<DesktopBus*>(data);
    m.layoutChanged = true;
    return 0;
}

// The screen saver's signals are taken from the owner of its name, which
// may come after the daemon, and from the compositor itself, as gnome-shell
// sends them without owning that name in a GNOME 43 login.

static int OnLockOwnerChanged(sd_bus_message* message, void* data, sd_bus_error*)
{
    DesktopBus& m = *static_cast<DesktopBus*>(data);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0)
        m.lockOwner = after;
    return 0;
}

// Said once a lock.
static int OnLockChanged(sd_bus_message* message, void* data, sd_bus_error*)
{
    DesktopBus& m = *static_cast<DesktopBus*>(data);
    const char* sender = sd_bus_message_get_sender(message);
    int active = 0;
    if (sender == nullptr || (sender != m.name && sender != m.lockOwner) ||
        sd_bus_message_read(message, "b", &active) < 0 || (active != 0) == m.locked)
        return 0;
    m.locked = active != 0;
    Say(m.locked ? m.compositor->lockedLine : "the screen is unlocked");
    return 0;
}

bool OpenDesktopBus(DesktopBus& m, std::string& reason, bool& offered)
{
    offered = false;
    m.unanswered = false;
    int r = sd_bus_open_user(&m.bus);
    if (r < 0) {
        reason = std::string("no session bus: ") + std::strerror(-r);
        m.bus = nullptr;
        return false;
    }
    m.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (CallDesktop(m, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", &reply, reason, "s", m.compositor->service) < 0 ||
        sd_bus_message_read(reply, "s", &owner) < 0) {
        reason = m.compositor->absentLine;
        DropReply(reply);
        CloseDesktopBus(m);
        return false;
    }
    m.name = owner;
    DropReply(reply);
    offered = true;
    m.gone = false;
    const std::string ownerChanges = "type='signal',sender='org.freedesktop.DBus',"
                                     "member='NameOwnerChanged',arg0='";
    sd_bus_add_match_async(m.bus, nullptr, (ownerChanges + m.compositor->service + "'").c_str(),
                           OnOwnerChanged, nullptr, &m);
    if (m.compositor->monitorsSignal)
        sd_bus_match_signal_async(m.bus, nullptr, m.name.c_str(), "/org/gnome/Mutter/DisplayConfig",
                                  "org.gnome.Mutter.DisplayConfig", "MonitorsChanged",
                                  OnMonitorsChanged, nullptr, &m);
    // The screen saver's owner now, and whoever takes the name later.
    std::string ignored;
    m.lockOwner.clear();
    sd_bus_add_match_async(m.bus, nullptr, (ownerChanges + m.compositor->lockService + "'").c_str(),
                           OnLockOwnerChanged, nullptr, &m);
    if (CallDesktop(m, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetNameOwner", &reply, ignored, "s", m.compositor->lockService) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0)
        m.lockOwner = owner;
    DropReply(reply);
    sd_bus_match_signal_async(m.bus, nullptr, nullptr, m.compositor->lockPath,
                              m.compositor->lockInterface, "ActiveChanged", OnLockChanged, nullptr,
                              &m);
    return true;
}

void CloseDesktopBus(DesktopBus& m)
{
    StopMutterSession(m);
    m.closedWatch = sd_bus_slot_unref(m.closedWatch);
    m.bus = sd_bus_flush_close_unref(m.bus);
    m.name.clear();
    m.buttonsHeld = 0;  // the compositor's: none held at the next one
    m.pressAgain = false;
}

bool CreateMutterSession(DesktopBus& m, std::string& reason)
{
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (CallDesktop(m, kMutterName, "/org/gnome/Mutter/RemoteDesktop",
                    "org.gnome.Mutter.RemoteDesktop", "CreateSession", &reply, reason) < 0)
        return false;
    sd_bus_message_read(reply, "o", &path);
    m.session = path != nullptr ? path : "";
    DropReply(reply);
    m.sessionClosed = m.layoutChanged = false;
    m.closedWatch = sd_bus_slot_unref(m.closedWatch);  // the last session's
    sd_bus_match_signal_async(m.bus, &m.closedWatch, m.name.c_str(), m.session.c_str(),
                              kSessionInterface, "Closed", OnClosed, nullptr, &m);
    return true;
}

bool MutterSessionOver(const DesktopBus& m)
{
    return m.sessionClosed || m.layoutChanged;
}

// Waits for mutter to have stopped it, within bounds: its buttons are
// released then, before a new session presses them again.
void StopMutterSession(DesktopBus& m)
{
    if (!m.session.empty() && !m.sessionClosed) {
        m.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
        std::string reason;
        sd_bus_message* reply = nullptr;
        CallOnSession(m, "Stop", &reply, reason);
        DropReply(reply);
    }
    m.session.clear();
}

unsigned TakePressesOwed(DesktopBus& m)
{
    if (!m.pressAgain)
        return 0;
    m.pressAgain = false;
    return m.buttonsHeld & 0x5u;
}

void NoteHeldButton(DesktopBus& m, int button, bool pressed)
{
    const unsigned bit = 1u << (button - 1);
    m.buttonsHeld = pressed ? m.buttonsHeld | bit : m.buttonsHeld & ~bit;
}

bool ProcessDesktopBus(DesktopBus& m)
{
    for (;;) {
        const int r = sd_bus_process(m.bus, nullptr);
        if (r < 0 || m.gone)
            return false;
        if (r == 0)
            return true;
    }
}

bool QueuedOnDesktopBus(DesktopBus& m)
{
    uint64_t due = UINT64_MAX;
    return m.bus != nullptr && sd_bus_get_timeout(m.bus, &due) >= 0 && due == 0;
}

// Once the compositor answers a ping, it has handled every call before it.
void ConfirmDesktopBus(DesktopBus& m, long long deadline)
{
    m.callDeadline = deadline;
    std::string reason;
    sd_bus_message* reply = nullptr;
    CallDesktop(m, m.name.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &reply, reason);
    DropReply(reply);
}

std::string DesktopGoneLine(const DesktopBus& m)
{
    return m.gone ? std::string(m.compositor->name) + " went away from the session bus"
                  : "the session bus went away";
}
