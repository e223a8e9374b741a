// mutter's RemoteDesktop input calls (taken on GNOME 43 to 45, and later
// where the daemon is built without libei): a Wayland session's injector
// where mutter offers no EIS. What its two routes share is in desktop_bus.cpp.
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
#include "desktop_bus.hpp"
#include "wayland.hpp"

constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";

// A monitor that shows part of the desktop, and the stream that records it.
struct MonitorStream {
    std::string connector;
    double streamScale = 1;  // a stream's pixels to a logical pixel
    std::string stream;
    Monitor place;
};

struct MutterRoute : Route {
    DesktopBus mutter;
    std::vector<MonitorStream> monitors;
    std::vector<Monitor> places;  // theirs, for LandingOf
    std::string screenCast;       // the session's screen cast
    Trouble inputTrouble;         // mutter refusing input, or no session to be had
};

static MutterRoute& Own(Route& route)
{
    return static_cast<MutterRoute&>(route);
}

constexpr uint32_t kLogicalLayoutMode = 1;  // mutter's; 2 is physical

// The monitors that show the desktop, from mutter's display configuration:
// its logical monitors, each with a connector that shows it (a disabled
// monitor, a closed lid, is in none, and mutter won't record it). In the
// logical layout mode (GNOME's fractional scaling) a stream has the
// monitor's own pixels, its scale to each logical one.
static bool ReadMonitors(MutterRoute& route, std::string& reason)
{
    DesktopBus& mutter = route.mutter;
    sd_bus_message* reply = nullptr;
    if (CallDesktop(mutter, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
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
            route.monitors.push_back({connector, scale, {}, {}});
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
        for (MonitorStream& monitor : route.monitors)
            monitor.streamScale = 1;
    return true;
}

// Where a stream's monitor lies: its "position" and "size" parameters.
static bool ReadPlace(DesktopBus& mutter, const std::string& stream, Monitor& monitor,
                      std::string& reason)
{
    sd_bus_message* reply = nullptr;
    if (CallDesktop(mutter, kScreenCastName, stream, "org.freedesktop.DBus.Properties", "Get",
                    &reply, reason, "ss", "org.gnome.Mutter.ScreenCast.Stream", "Parameters") < 0)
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
static int OnInputAnswer(sd_bus_message* reply, void* data, sd_bus_error*)
{
    Trouble& inputTrouble = static_cast<MutterRoute*>(data)->inputTrouble;
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr)
        inputTrouble = {};
    else
        Complain(inputTrouble, std::string("mutter refuses pointer input: ") +
                                   (error->message != nullptr ? error->message : error->name));
    return 0;
}

// A remote desktop session with a stream for each monitor, started.
static bool StartSession(MutterRoute& r, std::string& reason)
{
    DesktopBus& mutter = r.mutter;
    mutter.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    if (!CreateMutterSession(mutter, reason))
        return false;
    sd_bus_message* reply = nullptr;
    const char* id = nullptr;
    if (CallDesktop(mutter, kMutterName, mutter.session, "org.freedesktop.DBus.Properties", "Get",
                    &reply, reason, "ss", kSessionInterface, "SessionId") < 0)
        return false;
    sd_bus_message_read(reply, "v", "s", &id);
    const std::string sessionId = id != nullptr ? id : "";
    DropReply(reply);
    const char* path = nullptr;
    if (CallDesktop(mutter, kScreenCastName, "/org/gnome/Mutter/ScreenCast",
                    "org.gnome.Mutter.ScreenCast", "CreateSession", &reply, reason, "a{sv}", 1,
                    "remote-desktop-session-id", "s", sessionId.c_str()) < 0)
        return false;
    sd_bus_message_read(reply, "o", &path);
    r.screenCast = path != nullptr ? path : "";
    DropReply(reply);

    if (!ReadMonitors(r, reason))
        return false;
    for (MonitorStream& monitor : r.monitors) {
        if (CallDesktop(mutter, kScreenCastName, r.screenCast,
                        "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor", &reply, reason,
                        "sa{sv}", monitor.connector.c_str(), 0) < 0)
            return false;
        sd_bus_message_read(reply, "o", &path);
        monitor.stream = path != nullptr ? path : "";
        DropReply(reply);
        if (!ReadPlace(mutter, monitor.stream, monitor.place, reason))
            return false;
        r.places.push_back(monitor.place);
    }
    if (r.monitors.empty()) {
        reason = "mutter has no monitor to move the pointer on";
        return false;
    }
    if (CallOnSession(mutter, "Start", &reply, reason) < 0)
        return false;
    DropReply(reply);
    return true;
}

// Ends the session, if mutter hasn't: a new one is made when next needed.
static void EndSession(MutterRoute& r)
{
    StopMutterSession(r.mutter);
    r.screenCast.clear();
    r.monitors.clear();
    r.places.clear();
}

static void Close(Route& route)
{
    EndSession(Own(route));
    CloseDesktopBus(Own(route).mutter);
}

static OpenResult Open(Route& route)
{
    MutterRoute& r = Own(route);
    OpenResult result;
    bool offered = false;
    if (!OpenDesktopBus(r.mutter, result.reason, offered)) {
        result.outcome = offered ? Opening::Refused : Opening::NotOffered;
        return result;
    }
    result.compositor = r.mutter.compositor->name;
    if (!StartSession(r, result.reason)) {
        result.outcome = r.mutter.unanswered ? Opening::Unanswered : Opening::Refused;
        result.reason = "mutter's remote desktop: " + result.reason;
        Close(r);
        return result;
    }
    result.outcome = Opening::Opened;
    return result;
}

static void SendButton(MutterRoute& r, int button, bool pressed)
{
    sd_bus_call_method_async(r.mutter.bus, nullptr, r.mutter.name.c_str(), r.mutter.session.c_str(),
                             kSessionInterface, "NotifyPointerButton", OnInputAnswer, &r, "ib",
                             button == 1 ? BTN_LEFT : BTN_RIGHT, static_cast<int>(pressed));
}

// A session for the input, made anew after mutter ended the last one or
// the layout changed, with the buttons held pressed again. False, said,
// when none can be had.
static bool HaveSession(MutterRoute& r)
{
    if (MutterSessionOver(r.mutter))
        EndSession(r);
    if (!r.mutter.session.empty())
        return true;
    // GNOME ends the session at the lock and holds a new one asked for
    // under it until the unlock: each ask would stall the records a second,
    // and those behind them in the pipe would reach windows after the
    // unlock. Under the lock no window takes a record anyway.
    if (r.mutter.locked)
        return false;
    std::string reason;
    if (!StartSession(r, reason)) {
        EndSession(r);
        Complain(r.inputTrouble, "mutter's remote desktop: " + reason);
        return false;
    }
    r.mutter.pressAgain = true;
    return true;
}

// To the monitor that holds the desktop pixel, or the nearest one, in its
// stream's coordinates.
static void Motion(Route& route, int32_t x, int32_t y)
{
    MutterRoute& r = Own(route);
    if (!HaveSession(r))
        return;
    const Landing landing = LandingOf(r.places, x, y);
    const MonitorStream& monitor = r.monitors[landing.monitor];
    sd_bus_call_method_async(
        r.mutter.bus, nullptr, r.mutter.name.c_str(), r.mutter.session.c_str(), kSessionInterface,
        "NotifyPointerMotionAbsolute", OnInputAnswer, &r, "sdd", monitor.stream.c_str(),
        static_cast<double>(landing.x - monitor.place.x) * monitor.streamScale,
        static_cast<double>(landing.y - monitor.place.y) * monitor.streamScale);
}

static void Button(Route& route, int button, bool pressed)
{
    MutterRoute& r = Own(route);
    if (!HaveSession(r))
        return;
    SendButton(r, button, pressed);
    NoteHeldButton(r.mutter, button, pressed);
}

// Each call is a message of its own: a record ends with no call of its
// own, but for the presses a new session owes.
static void EndRecord(Route& route)
{
    MutterRoute& r = Own(route);
    if (r.mutter.session.empty())
        return;
    const unsigned owed = TakePressesOwed(r.mutter);
    for (const int button : {1, 3})
        if (owed & (1u << (button - 1)))
            SendButton(r, button, true);
}

static short BlockedOn(Route& route)
{
    return static_cast<short>(sd_bus_get_events(Own(route).mutter.bus) & POLLOUT);
}

// sd-bus writes a call as it is made, unless calls before it still wait;
// answers are taken when they come, and what a new session's calls left
// queued, now.
static bool SendWhatFits(Route& route)
{
    DesktopBus& mutter = Own(route).mutter;
    return (BlockedOn(route) == 0 && !QueuedOnDesktopBus(mutter)) || ProcessDesktopBus(mutter);
}

static bool TakeIncoming(Route& route)
{
    return ProcessDesktopBus(Own(route).mutter);
}

static void Confirm(Route& route, long long deadline)
{
    ConfirmDesktopBus(Own(route).mutter, deadline);
}

static std::string GoneLine(Route& route)
{
    return DesktopGoneLine(Own(route).mutter);
}

static std::string Where(Route&)
{
    return "mutter on the session bus through its RemoteDesktop";
}

static int Connection(Route& route)
{
    DesktopBus& mutter = Own(route).mutter;
    return mutter.bus != nullptr ? sd_bus_get_fd(mutter.bus) : -1;
}

static bool SessionGoesOn(Route&)
{
    return WaylandSocketListens();
}

static RouteFacts Facts(Route& route)
{
    const BusCompositor& bus = *Own(route).mutter.compositor;
    return {bus.process,
            Own(route).places.size(),
            {},
            {bus.lockService, bus.lockQueryPath, bus.lockInterface}};
}

static Route* Create()
{
    auto* route = new MutterRoute();
    route->ops = &kMutterRemoteDesktop;
    return route;
}

static void Destroy(Route* route)
{
    Close(*route);
    delete &Own(*route);
}

const RouteOps kMutterRemoteDesktop = {
    .description = &kMutterRemoteDesktopRoute,
    .create = Create,
    .destroy = Destroy,
    .open = Open,
    .where = Where,
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = BlockedOn,
    .takeIncoming = TakeIncoming,
    .confirm = Confirm,
    .connection = Connection,
    .goneLine = GoneLine,
    .close = Close,
    .sessionGoesOn = SessionGoesOn,
    .facts = Facts,
};
