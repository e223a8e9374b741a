// mutter's RemoteDesktop, over the session bus (GNOME 43 to 47): a Wayland
// session's injector where mutter offers it and no virtual pointer.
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

constexpr const char* kMutterName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// A monitor's place on the desktop, and the stream that records it.
struct Monitor {
    std::string stream;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

static sd_bus* bus = nullptr;   // the session bus, opened on the first record
static std::string mutter;      // mutter's unique name there
static std::string session;     // the remote desktop session, while one is open
static std::string screenCast;  // its screen cast
static std::vector<Monitor> monitors;
static bool mutterGone = false;     // its name lost its owner
static bool sessionOver = false;    // closed by mutter, or the layout changed
static std::string lastRefusal;     // said once while mutter goes on refusing
static long long callDeadline = 0;  // for the calls that open a session

static std::string Why(const sd_bus_error& error, int code)
{
    return error.message != nullptr ? error.message : std::strerror(-code);
}

// A method call of mutter's, answered before the deadline.
static int Call(const char* destination, const std::string& path, const char* interface,
                const char* member, sd_bus_message** reply, std::string& reason,
                const char* types = nullptr, ...)
{
    sd_bus_message* call = nullptr;
    int r =
        sd_bus_message_new_method_call(bus, &call, destination, path.c_str(), interface, member);
    if (r >= 0 && types != nullptr) {
        va_list arguments;
        va_start(arguments, types);
        r = sd_bus_message_appendv(call, types, arguments);
        va_end(arguments);
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (r >= 0) {
        const long long left = std::max(callDeadline - Now(), 1LL);
        r = sd_bus_call(bus, call, static_cast<uint64_t>(left / 1000), &error, reply);
    }
    if (r < 0)
        reason = std::string(member) + ": " + Why(error, r);
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return r;
}

static void Drop(sd_bus_message*& message)
{
    message = sd_bus_message_unref(message);
}

// The connectors of mutter's monitors, from its display configuration.
static bool ReadConnectors(std::vector<std::string>& connectors, std::string& reason)
{
    sd_bus_message* reply = nullptr;
    if (Call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
             "org.gnome.Mutter.DisplayConfig", "GetCurrentState", &reply, reason) < 0)
        return false;
    uint32_t serial = 0;
    int r = sd_bus_message_read(reply, "u", &serial);
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "((ssss)a(siiddada{sv})a{sv})");
    while (r >= 0 && sd_bus_message_enter_container(reply, 'r', "(ssss)a(siiddada{sv})a{sv}") > 0) {
        const char *connector = nullptr, *vendor = nullptr, *product = nullptr, *number = nullptr;
        r = sd_bus_message_read(reply, "(ssss)", &connector, &vendor, &product, &number);
        if (r >= 0)
            connectors.emplace_back(connector);
        if (r >= 0)
            r = sd_bus_message_skip(reply, "a(siiddada{sv})a{sv}");
        if (r >= 0)
            r = sd_bus_message_exit_container(reply);
    }
    Drop(reply);
    if (r < 0)
        reason = std::string("can't read mutter's monitors: ") + std::strerror(-r);
    return r >= 0;
}

// Where a stream's monitor lies: its "position" and "size" parameters.
static bool ReadPlace(Monitor& monitor, std::string& reason)
{
    sd_bus_message* reply = nullptr;
    if (Call(kScreenCastName, monitor.stream, "org.freedesktop.DBus.Properties", "Get", &reply,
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
    Drop(reply);
    if (r < 0 || found != 2 || monitor.width <= 0 || monitor.height <= 0) {
        reason = "mutter doesn't say where the monitor of " + monitor.stream + " lies";
        return false;
    }
    return true;
}

static int OnClosed(sd_bus_message*, void*, sd_bus_error*)
{
    sessionOver = true;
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

// mutter answers each input call; a refusal (a locked screen, a session it
// ended) is said once while it lasts.
static int OnInputAnswer(sd_bus_message* reply, void*, sd_bus_error*)
{
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) {
        lastRefusal.clear();
    } else if (lastRefusal != error->message) {
        lastRefusal = error->message ? error->message : error->name;
        std::fprintf(stderr, "pointerpipe: mutter refuses pointer input: %s\n",
                     lastRefusal.c_str());
    }
    return 0;
}

// A remote desktop session with a stream for each monitor, started.
static bool StartSession(std::string& reason)
{
    callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    sd_bus_message* reply = nullptr;
    const char* path = nullptr;
    if (Call(kMutterName, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
             "CreateSession", &reply, reason) < 0)
        return false;
    sd_bus_message_read(reply, "o", &path);
    session = path != nullptr ? path : "";
    Drop(reply);
    sessionOver = false;
    sd_bus_match_signal_async(bus, nullptr, mutter.c_str(), session.c_str(), kSessionInterface,
                              "Closed", OnClosed, nullptr, nullptr);

    const char* id = nullptr;
    if (Call(kMutterName, session, "org.freedesktop.DBus.Properties", "Get", &reply, reason, "ss",
             kSessionInterface, "SessionId") < 0)
        return false;
    sd_bus_message_read(reply, "v", "s", &id);
    const std::string sessionId = id != nullptr ? id : "";
    Drop(reply);
    if (Call(kScreenCastName, "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
             "CreateSession", &reply, reason, "a{sv}", 1, "remote-desktop-session-id", "s",
             sessionId.c_str()) < 0)
        return false;
    sd_bus_message_read(reply, "o", &path);
    screenCast = path != nullptr ? path : "";
    Drop(reply);

    std::vector<std::string> connectors;
    if (!ReadConnectors(connectors, reason))
        return false;
    monitors.clear();
    for (const std::string& connector : connectors) {
        if (Call(kScreenCastName, screenCast, "org.gnome.Mutter.ScreenCast.Session",
                 "RecordMonitor", &reply, reason, "sa{sv}", connector.c_str(), 0) < 0)
            return false;
        sd_bus_message_read(reply, "o", &path);
        monitors.push_back({path != nullptr ? path : ""});
        Drop(reply);
        if (!ReadPlace(monitors.back(), reason))
            return false;
    }
    if (monitors.empty()) {
        reason = "mutter has no monitor to move the pointer on";
        return false;
    }
    if (Call(kMutterName, session, kSessionInterface, "Start", &reply, reason) < 0)
        return false;
    Drop(reply);
    return true;
}

// Ends the session, if mutter hasn't: a new one is made when next needed.
static void EndSession()
{
    if (!session.empty() && !sessionOver)
        sd_bus_call_method_async(bus, nullptr, mutter.c_str(), session.c_str(), kSessionInterface,
                                 "Stop", nullptr, nullptr, "");
    session.clear();
    screenCast.clear();
    monitors.clear();
}

static void Close()
{
    EndSession();
    bus = sd_bus_flush_close_unref(bus);
    mutter.clear();
}

static int OnMonitorsChanged(sd_bus_message*, void*, sd_bus_error*)
{
    sessionOver = true;  // its streams record the old layout
    return 0;
}

// GNOME's lock screen: while it is up, mutter takes no remote input, and
// records are lost. Said once a lock.
static int OnLockChanged(sd_bus_message* message, void*, sd_bus_error*)
{
    static bool locked = false;
    int active = 0;
    if (sd_bus_message_read(message, "b", &active) < 0 || (active != 0) == locked)
        return 0;
    locked = active != 0;
    std::fputs(locked ? "pointerpipe: the screen is locked: mutter takes no remote pointer input "
                        "until it is unlocked\n"
                      : "pointerpipe: the screen is unlocked\n",
               stderr);
    return 0;
}

static bool Open(std::string& reason, bool& offered)
{
    offered = false;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
        reason = std::string("no session bus: ") + std::strerror(-r);
        bus = nullptr;
        return false;
    }
    callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    if (Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetNameOwner", &reply, reason, "s", kMutterName) < 0 ||
        sd_bus_message_read(reply, "s", &owner) < 0) {
        reason = "no mutter RemoteDesktop on the session bus";
        Drop(reply);
        Close();
        return false;
    }
    mutter = owner;
    Drop(reply);
    offered = true;
    mutterGone = false;
    sd_bus_add_match_async(bus, nullptr,
                           "type='signal',sender='org.freedesktop.DBus',"
                           "member='NameOwnerChanged',arg0='org.gnome.Mutter.RemoteDesktop'",
                           OnOwnerChanged, nullptr, nullptr);
    sd_bus_match_signal_async(bus, nullptr, nullptr, "/org/gnome/Mutter/DisplayConfig",
                              "org.gnome.Mutter.DisplayConfig", "MonitorsChanged",
                              OnMonitorsChanged, nullptr, nullptr);
    sd_bus_match_signal_async(bus, nullptr, nullptr, "/org/gnome/ScreenSaver",
                              "org.gnome.ScreenSaver", "ActiveChanged", OnLockChanged, nullptr,
                              nullptr);
    if (!StartSession(reason)) {
        reason = "mutter's remote desktop: " + reason;
        Close();
        return false;
    }
    std::fprintf(stderr, "pointerpipe: pointer input goes to mutter on the session bus through its "
                         "RemoteDesktop\n");
    return true;
}

// A session for the input, made anew after mutter ended the last one or
// the layout changed. False, said, when none can be had.
static bool HaveSession()
{
    if (sessionOver)
        EndSession();
    if (!session.empty())
        return true;
    std::string reason;
    if (StartSession(reason))
        return true;
    EndSession();
    if (lastRefusal != reason) {
        lastRefusal = reason;
        std::fprintf(stderr, "pointerpipe: mutter's remote desktop: %s\n", reason.c_str());
    }
    return false;
}

// To the monitor that holds the desktop pixel, or the nearest one, in its
// own coordinates. The desktop's (0, 0) is the top left of the monitors'
// bounding box, as the root window's is on X.
static void Motion(int32_t x, int32_t y)
{
    if (!HaveSession())
        return;
    int32_t left = INT32_MAX, top = INT32_MAX;
    for (const Monitor& monitor : monitors) {
        left = std::min(left, monitor.x);
        top = std::min(top, monitor.y);
    }
    const int64_t px = int64_t{left} + x, py = int64_t{top} + y;
    const Monitor* nearest = nullptr;
    int64_t nearestX = 0, nearestY = 0, distance = INT64_MAX;
    for (const Monitor& monitor : monitors) {
        const int64_t inX = std::clamp<int64_t>(px, monitor.x, monitor.x + monitor.width - 1);
        const int64_t inY = std::clamp<int64_t>(py, monitor.y, monitor.y + monitor.height - 1);
        const int64_t away = (inX - px) * (inX - px) + (inY - py) * (inY - py);
        if (away < distance) {
            nearest = &monitor;
            nearestX = inX - monitor.x;
            nearestY = inY - monitor.y;
            distance = away;
        }
    }
    sd_bus_call_method_async(bus, nullptr, mutter.c_str(), session.c_str(), kSessionInterface,
                             "NotifyPointerMotionAbsolute", OnInputAnswer, nullptr, "sdd",
                             nearest->stream.c_str(), static_cast<double>(nearestX),
                             static_cast<double>(nearestY));
}

static void Button(int button, bool pressed)
{
    if (!HaveSession())
        return;
    sd_bus_call_method_async(bus, nullptr, mutter.c_str(), session.c_str(), kSessionInterface,
                             "NotifyPointerButton", OnInputAnswer, nullptr, "ib",
                             button == 1 ? BTN_LEFT : BTN_RIGHT, static_cast<int>(pressed));
}

// Each call is a message of its own: nothing ends a record.
static void EndRecord() {}

// Writes and reads what it can without waiting; false once the bus or
// mutter has gone.
static bool Process()
{
    for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0 || mutterGone)
            return false;
        if (r == 0)
            return true;
    }
}

static bool AnythingQueued()
{
    return (sd_bus_get_events(bus) & POLLOUT) != 0;
}

// Once mutter answers a ping, it has handled every call before it.
static void Confirm(long long deadline)
{
    callDeadline = deadline;
    std::string reason;
    sd_bus_message* reply = nullptr;
    Call(mutter.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &reply, reason);
    Drop(reply);
}

static int Connection()
{
    return bus != nullptr ? sd_bus_get_fd(bus) : -1;
}

static std::string GoneLine()
{
    return mutterGone ? "mutter went away from the session bus" : "the session bus went away";
}

const Injector kMutterRemoteDesktop = {Open,           Motion,  Button,  EndRecord,  Process,
                                       AnythingQueued, Process, Confirm, Connection, GoneLine};
