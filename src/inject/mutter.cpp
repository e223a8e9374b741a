// mutter on the session bus: what its two ways in share (mutter.hpp), and
// the older of them, its RemoteDesktop's input calls (taken on GNOME 43 to
// 45, and later where the daemon is built without libei): a Wayland
// session's injector where mutter offers no EIS.
//
// Absolute motion goes to a screen-cast stream of a monitor, in that
// monitor's coordinates, so the daemon records each monitor and sends a
// point to the one that holds it. A remote desktop session needs mutter's
// screen cast, and that needs PipeWire. While it is open, GNOME shows its
// "remote desktop" indicator.

#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config.hpp"
#include "inject.hpp"
#include "layout.hpp"
#include "mutter.hpp"

constexpr const char* kMutterName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// --- mutter on the session bus, for both ways in --------------------------------

sd_bus* mutterBus = nullptr;
std::string mutterName;
std::string mutterSession;
bool mutterSessionClosed = false;
bool mutterLayoutChanged = false;
long long mutterCallDeadline = 0;
unsigned mutterButtonsHeld = 0;
bool mutterPressAgain = false;
static bool mutterGone = false;  // its name lost its owner

static std::string Why(const sd_bus_error& error, int code)
{
    return error.message != nullptr ? error.message : std::strerror(-code);
}

static int CallWith(const char* destination, const std::string& path, const char* interface,
                    const char* member, sd_bus_message** reply, std::string& reason,
                    const char* types, va_list arguments)
{
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(mutterBus, &call, destination, path.c_str(), interface,
                                           member);
    if (r >= 0 && types != nullptr)
        r = sd_bus_message_appendv(call, types, arguments);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) {
        const long long left = std::max(mutterCallDeadline - Now(), 1LL);
        r = sd_bus_call(mutterBus, call, static_cast<uint64_t>(left / 1000), &error, reply);
    }
    if (r < 0)
        reason = std::string(member) + ": " + Why(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return r;
}

int CallMutter(const char* destination, const std::string& path, const char* interface,
               const char* member, sd_bus_message** reply, std::string& reason, const char* types,
               ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r = CallWith(destination, path, interface, member, reply, reason, types, arguments);
    va_end(arguments);
    return r;
}

int CallOnSession(const char* member, sd_bus_message** reply, std::string& reason,
                  const char* types, ...)
{
    va_list arguments;
    va_start(arguments, types);
    const int r = CallWith(mutterName.c_str(), mutterSession, kSessionInterface, member, reply,
                           reason, types, arguments);
    va_end(arguments);
    return r;
}

void DropReply(sd_bus_message*& message)
{
    message = sd_bus_message_unref(message);
}

static int OnClosed(sd_bus_message*, void*, sd_bus_error*)
{
    mutterSessionClosed = true;
    return 0;
}

static int OnOwnerChanged(sd_bus_message* message, void*, sd_bus_error*)
{
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0 &&
        std::strcmp(name, kMutterName) == 0 && *after == '\0')
        mutterGone = true;
    return 0;
}

static int OnMonitorsChanged(sd_bus_message*, void*, sd_bus_error*)
{
    mutterLayoutChanged = true;
    return 0;
}

// The owner of GNOME's screen saver's name on the bus, which may come after
// the daemon. Its signals are taken from it, and from gnome-shell itself
// (mutter's own name there), which sends them without owning that name in
// a GNOME 43 login.
static std::string lockOwner;

static int OnLockOwnerChanged(sd_bus_message* message, void*, sd_bus_error*)
{
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &before, &after) >= 0)
        lockOwner = after;
    return 0;
}

// GNOME's lock screen: while it is up, the records move the pointer over it
// (GNOME 43, in a booted login), and no window gets them. Said once a lock.
static int OnLockChanged(sd_bus_message* message, void*, sd_bus_error*)
{
    static bool locked = false;
    const char* sender = sd_bus_message_get_sender(message);
    int active = 0;
    if (sender == nullptr || (sender != mutterName && sender != lockOwner) ||
        sd_bus_message_read(message, "b", &active) < 0 || (active != 0) == locked)
        return 0;
    locked = active != 0;
    Say(locked ? "the screen is locked: records move the pointer over GNOME's lock screen and "
                 "reach no window until it is unlocked"
               : "the screen is unlocked");
    return 0;
}

bool OpenMutterBus(std::string& reason, bool& offered)
{
    offered = false;
    int r = sd_bus_open_user(&mutterBus);
    if (r < 0) {
        reason = std::string("no session bus: ") + std::strerror(-r);
        mutterBus = nullptr;
        return false;
    }
    mutterCallDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (CallMutter("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetNameOwner", &reply, reason, "s", kMutterName) < 0 ||
        sd_bus_message_read(reply, "s", &owner) < 0) {
        reason = "no mutter RemoteDesktop on the session bus";
        DropReply(reply);
        CloseMutterBus();
        return false;
    }
    mutterName = owner;
    DropReply(reply);
    offered = true;
    mutterGone = false;
    sd_bus_add_match_async(mutterBus, nullptr,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.gnome.Mutter.RemoteDesktop'",
                           OnOwnerChanged, nullptr, nullptr);
    sd_bus_match_signal_async(mutterBus, nullptr, mutterName.c_str(),
                              "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                              "MonitorsChanged", OnMonitorsChanged, nullptr, nullptr);
    // The screen saver's owner now, and whoever takes the name later.
    std::string ignored;
    lockOwner.clear();
    sd_bus_add_match_async(mutterBus, nullptr,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.gnome.ScreenSaver'",
                           OnLockOwnerChanged, nullptr, nullptr);
    if (CallMutter("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetNameOwner", &reply, ignored, "s", "org.gnome.ScreenSaver") >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0)
        lockOwner = owner;
    DropReply(reply);
    sd_bus_match_signal_async(mutterBus, nullptr, nullptr, "/org/gnome/ScreenSaver",
                              "org.gnome.ScreenSaver", "ActiveChanged", OnLockChanged, nullptr,
                              nullptr);
    return true;
}

void CloseMutterBus()
{
    StopMutterSession();
    mutterBus = sd_bus_flush_close_unref(mutterBus);
    mutterName.clear();
}

bool CreateMutterSession(std::string& reason)
{
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (CallMutter(kMutterName, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                   "CreateSession", &reply, reason) < 0)
        return false;
    sd_bus_message_read(reply, "o", &path);
    mutterSession = path != nullptr ? path : "";
    DropReply(reply);
    mutterSessionClosed = mutterLayoutChanged = false;
    sd_bus_match_signal_async(mutterBus, nullptr, mutterName.c_str(), mutterSession.c_str(),
                              kSessionInterface, "Closed", OnClosed, nullptr, nullptr);
    return true;
}

bool MutterSessionOver()
{
    return mutterSessionClosed || mutterLayoutChanged;
}

// Waits for mutter to have stopped it, within bounds: its buttons are
// released then, before a new session presses them again.
void StopMutterSession()
{
    if (!mutterSession.empty() && !mutterSessionClosed) {
        mutterCallDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
        std::string reason;
        sd_bus_message* reply = nullptr;
        CallOnSession("Stop", &reply, reason);
        DropReply(reply);
    }
    mutterSession.clear();
}

void NoteMutterButton(int button, bool pressed)
{
    const unsigned bit = 1u << (button - 1);
    mutterButtonsHeld = pressed ? mutterButtonsHeld | bit : mutterButtonsHeld & ~bit;
}

bool ProcessMutterBus()
{
    for (;;) {
        const int r = sd_bus_process(mutterBus, nullptr);
        if (r < 0 || mutterGone)
            return false;
        if (r == 0)
            return true;
    }
}

// Once mutter answers a ping, it has handled every call before it.
void ConfirmMutterBus(long long deadline)
{
    mutterCallDeadline = deadline;
    std::string reason;
    sd_bus_message* reply = nullptr;
    CallMutter(mutterName.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &reply, reason);
    DropReply(reply);
}

std::string MutterGoneLine()
{
    return mutterGone ? "mutter went away from the session bus" : "the session bus went away";
}

// --- Its RemoteDesktop's input calls ----------------------------------------------

// A monitor that shows part of the desktop, and the stream that records it.
struct Monitor {
    std::string connector;
    double streamScale = 1;  // a stream's pixels to a logical pixel
    std::string stream;
    Area place;
};

static std::vector<Monitor> monitors;
static std::vector<Area> places;  // theirs, for LandingOf
static std::string screenCast;    // the session's screen cast
static Trouble inputTrouble;      // mutter refusing input, or no session to be had

constexpr uint32_t kLogicalLayoutMode = 1;  // mutter's; 2 is physical

// The monitors that show the desktop, from mutter's display configuration:
// its logical monitors, each with a connector that shows it (a disabled
// monitor, a closed lid, is in none, and mutter won't record it). In the
// logical layout mode (GNOME's fractional scaling) a stream has the
// monitor's own pixels, its scale to each logical one.
static bool ReadMonitors(std::string& reason)
{
    sd_bus_message* reply = nullptr;
    if (CallMutter("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                   "org.gnome.Mutter.DisplayConfig", "GetCurrentState", &reply, reason) < 0)
        return false;
    uint32_t serial = 0;
    int r = sd_bus_message_read(reply, "u", &serial);
    if (r >= 0)
        r = sd_bus_message_skip(reply, "a((ssss)a(siiddada{sv})a{sv})");
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "(iiduba(ssss)a{sv})");
    while (r >= 0 && sd_bus_message_enter_container(reply, 'r', "iiduba(ssss)a{sv}") > 0) {
        int32_t x = 0, y = 0;
        double scale = 1;
        uint32_t transform = 0;
        int primary = 0;
        r = sd_bus_message_read(reply, "iidub", &x, &y, &scale, &transform, &primary);
        if (r >= 0)
            r = sd_bus_message_enter_container(reply, 'a', "(ssss)");
        const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *number = nullptr;
        if (r >= 0 &&
            sd_bus_message_read(reply, "(ssss)", &connector, &vendor, &product, &number) > 0)
            monitors.push_back({connector, scale, {}, {}});
        if (r >= 0)
            r = sd_bus_message_skip(reply, "a(ssss)");  // the mirrors of the first
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
        if (r >= 0)
            r = sd_bus_message_skip(reply, "a{sv}");
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
    }
    if (r >= 0)
        r = sd_bus_message_exit_container(reply);
    uint32_t layoutMode = 0;
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (r >= 0 && sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(reply, "s", &key);
        if (r >= 0 && std::strcmp(key, "layout-mode") == 0)
            r = sd_bus_message_read(reply, "v", "u", &layoutMode);
        else if (r >= 0)
            r = sd_bus_message_skip(reply, "v");
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
    }
    DropReply(reply);
    if (r < 0) {
        reason = std::string("can't read mutter's monitors: ") + std::strerror(-r);
        return false;
    }
    if (layoutMode != kLogicalLayoutMode)
        for (Monitor& monitor : monitors)
            monitor.streamScale = 1;
    return true;
}

// Where a stream's monitor lies: its "position" and "size" parameters.
static bool ReadPlace(const std::string& stream, Area& monitor, std::string& reason)
{
    sd_bus_message* reply = nullptr;
    if (CallMutter(kScreenCastName, stream, "org.freedesktop.DBus.Properties", "Get", &reply,
                   reason, "ss", "org.gnome.Mutter.ScreenCast.Stream", "Parameters") < 0)
        return false;
    int found = 0;
    int r = sd_bus_message_enter_container(reply, 'v', "a{sv}");
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (r >= 0 && sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
        const char* key = nullptr;
        r = sd_bus_message_read(reply, "s", &key);
        if (r >= 0 && std::strcmp(key, "position") == 0) {
            r = sd_bus_message_read(reply, "v", "(ii)", &monitor.x, &monitor.y);
            found += r >= 0;
        } else if (r >= 0 && std::strcmp(key, "size") == 0) {
            r = sd_bus_message_read(reply, "v", "(ii)", &monitor.width, &monitor.height);
            found += r >= 0;
        } else if (r >= 0) {
            r = sd_bus_message_skip(reply, "v");
        }
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
    }
    DropReply(reply);
    if (r < 0 || found != 2 || monitor.width <= 0 || monitor.height <= 0) {
        reason = "mutter doesn't say where the monitor of " + stream + " lies";
        return false;
    }
    return true;
}

// mutter answers each input call; a refusal (a locked screen, a session it
// ended) is said once while it lasts.
static int OnInputAnswer(sd_bus_message* reply, void*, sd_bus_error*)
{
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr)
        inputTrouble = {};
    else
        Complain(inputTrouble, std::string("mutter refuses pointer input: ") +
                                   (error->message != nullptr ? error->message : error->name));
    return 0;
}

// A remote desktop session with a stream for each monitor, started.
static bool StartSession(std::string& reason)
{
    mutterCallDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    if (!CreateMutterSession(reason))
        return false;
    sd_bus_message* reply = nullptr;
    const char* id = nullptr;
    if (CallMutter(kMutterName, mutterSession, "org.freedesktop.DBus.Properties", "Get", &reply,
                   reason, "ss", kSessionInterface, "SessionId") < 0)
        return false;
    sd_bus_message_read(reply, "v", "s", &id);
    const std::string sessionId = id != nullptr ? id : "";
    DropReply(reply);
    const char* path = nullptr;
    if (CallMutter(kScreenCastName, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                   "CreateSession", &reply, reason, "a{sv}", 1, "remote-desktop-session-id", "s",
                   sessionId.c_str()) < 0)
        return false;
    sd_bus_message_read(reply, "o", &path);
    screenCast = path != nullptr ? path : "";
    DropReply(reply);

    if (!ReadMonitors(reason))
        return false;
    for (Monitor& monitor : monitors) {
        if (CallMutter(kScreenCastName, screenCast, "org.gnome.Mutter.ScreenCast.Session",
                       "RecordMonitor", &reply, reason, "sa{sv}", monitor.connector.c_str(), 0) < 0)
            return false;
        sd_bus_message_read(reply, "o", &path);
        monitor.stream = path != nullptr ? path : "";
        DropReply(reply);
        if (!ReadPlace(monitor.stream, monitor.place, reason))
            return false;
        places.push_back(monitor.place);
    }
    if (monitors.empty()) {
        reason = "mutter has no monitor to move the pointer on";
        return false;
    }
    if (CallOnSession("Start", &reply, reason) < 0)
        return false;
    DropReply(reply);
    return true;
}

// Ends the session, if mutter hasn't: a new one is made when next needed.
static void EndSession()
{
    StopMutterSession();
    screenCast.clear();
    monitors.clear();
    places.clear();
}

static void Close()
{
    EndSession();
    CloseMutterBus();
}

static bool Open(std::string& reason, bool& offered)
{
    if (!OpenMutterBus(reason, offered))
        return false;
    if (!StartSession(reason)) {
        reason = "mutter's remote desktop: " + reason;
        Close();
        return false;
    }
    return true;
}

static void SendButton(int button, bool pressed)
{
    sd_bus_call_method_async(mutterBus, nullptr, mutterName.c_str(), mutterSession.c_str(),
                             kSessionInterface, "NotifyPointerButton", OnInputAnswer, nullptr, "ib",
                             button == 1 ? BTN_LEFT : BTN_RIGHT, static_cast<int>(pressed));
}

// A session for the input, made anew after mutter ended the last one or
// the layout changed, with the buttons held pressed again. False, said,
// when none can be had.
static bool HaveSession()
{
    if (MutterSessionOver())
        EndSession();
    if (!mutterSession.empty())
        return true;
    std::string reason;
    if (!StartSession(reason)) {
        EndSession();
        Complain(inputTrouble, "mutter's remote desktop: " + reason);
        return false;
    }
    mutterPressAgain = true;
    return true;
}

// To the monitor that holds the desktop pixel, or the nearest one, in its
// stream's coordinates.
static void Motion(int32_t x, int32_t y)
{
    if (!HaveSession())
        return;
    const Landing landing = LandingOf(places, x, y);
    const Monitor& monitor = monitors[landing.area];
    sd_bus_call_method_async(
        mutterBus, nullptr, mutterName.c_str(), mutterSession.c_str(), kSessionInterface,
        "NotifyPointerMotionAbsolute", OnInputAnswer, nullptr, "sdd", monitor.stream.c_str(),
        static_cast<double>(landing.x - monitor.place.x) * monitor.streamScale,
        static_cast<double>(landing.y - monitor.place.y) * monitor.streamScale);
}

static void Button(int button, bool pressed)
{
    if (!HaveSession())
        return;
    SendButton(button, pressed);
    NoteMutterButton(button, pressed);
}

// Each call is a message of its own: a record ends with no call of its
// own, but for the presses a new session owes.
static void EndRecord()
{
    if (!mutterPressAgain || mutterSession.empty())
        return;
    mutterPressAgain = false;
    for (const int button : {1, 3})
        if (mutterButtonsHeld & (1u << (button - 1)))
            SendButton(button, true);
}

static short BlockedOn()
{
    return static_cast<short>(sd_bus_get_events(mutterBus) & POLLOUT);
}

// sd-bus writes a call as it is made, unless calls before it still wait;
// answers are taken when they come.
static bool SendWhatFits()
{
    return BlockedOn() == 0 || ProcessMutterBus();
}

static std::string Route()
{
    return "mutter on the session bus through its RemoteDesktop";
}

static int Connection()
{
    return mutterBus != nullptr ? sd_bus_get_fd(mutterBus) : -1;
}

const Injector kMutterRemoteDesktop = {
    .open = Open,
    .route = Route,
    .name = "mutter's RemoteDesktop",
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = BlockedOn,
    .takeIncoming = ProcessMutterBus,
    .confirm = ConfirmMutterBus,
    .connection = Connection,
    .goneLine = MutterGoneLine,
    .sideConnection = nullptr,
    .atMouseRate = true,
};
