// An EIS connection to the compositor, handed over on the session bus, and
// libei speaking it: mutter's (GNOME 46 and later), from a remote desktop
// session, taken before its D-Bus input calls (no screen cast, no
// PipeWire); and KWin's own (Plasma 6), from its connectToEIS, asking no
// consent. The bus stays open, for the compositor's end and the lock: KWin
// drops the connection when the caller's bus name goes.
//
// The compositor gives an absolute pointer device with a region for each
// monitor, in its logical pixels. Input may be sent once the device is
// resumed, and only inside a region; a point is sent to the one that holds
// it, or the nearest. On a layout change mutter ends the session, and the
// next record opens one with the new regions; KWin replaces the device.

#include <libei.h>
#include <linux/input-event-codes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config.hpp"
#include "inject.hpp"
#include "desktop_bus.hpp"
#include "kwin.hpp"
#include "layout.hpp"
#include "wayland.hpp"

// The open route's (one at a time): the bus, the compositor's end, the lock.
static DesktopBus desktop;
static ei* eis = nullptr;             // libei, while the EIS connection is open
static int kwinCookie = 0;            // KWin's name for that connection
static ei_device* offered = nullptr;  // the absolute pointer with buttons, once added
static ei_device* pointer = nullptr;  // the same, while it may be sent input
static std::vector<Area> regions;     // its regions: the monitors
static uint32_t emulating = 0;        // the sequence of the last start of emulation
// libei writes each request as it comes, and shows nothing of what a full
// socket leaves with it; a burst fills the socket. So the records in flight
// are bounded: a round trip after every few, and no more sent while the one
// before it goes unanswered.
constexpr unsigned kRecordsPerRoundTrip = 16;
static unsigned sinceRoundTrip = 0;             // records sent since the last was asked for
static struct ei_ping* inFlight = nullptr;      // that round trip, until it is answered
static struct ei_ping* confirmation = nullptr;  // a stop's round trip
static bool confirmed = false;
static bool eisOver = false;        // the compositor ended the connection
static Trouble inputTrouble;        // no pointer to send to
static std::string barrierTrouble;  // KWin's barriers, as the settings say
static bool barrierSaid = false;    // once a daemon

static bool OnKwin()
{
    return desktop.desktop == &kKwinDesktop;
}

static std::string Compositor()  // "mutter"
{
    return desktop.desktop->compositor;
}

static std::string EisName()
{
    return Compositor() + "'s EIS";
}

static void Forget(ei_device*& device)
{
    if (device != nullptr)
        ei_device_unref(device);
    device = nullptr;
}

static void TakeDevice(ei_device* device)
{
    if (!ei_device_has_capability(device, EI_DEVICE_CAP_POINTER_ABSOLUTE) ||
        !ei_device_has_capability(device, EI_DEVICE_CAP_BUTTON))
        return;
    Forget(offered);
    Forget(pointer);
    offered = ei_device_ref(device);
    regions.clear();
    for (std::size_t i = 0;; ++i) {
        ei_region* region = ei_device_get_region(device, i);
        if (region == nullptr)
            break;
        regions.push_back({static_cast<int32_t>(ei_region_get_x(region)),
                           static_cast<int32_t>(ei_region_get_y(region)),
                           static_cast<int32_t>(ei_region_get_width(region)),
                           static_cast<int32_t>(ei_region_get_height(region))});
    }
}

// What libei has read: the seat, its devices coming and going, pauses.
static void HandleEvents()
{
    while (ei_event* event = ei_get_event(eis)) {
        ei_device* device = ei_event_get_device(event);
        switch (ei_event_get_type(event)) {
        case EI_EVENT_SEAT_ADDED:
            ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_POINTER_ABSOLUTE,
                                      EI_DEVICE_CAP_BUTTON, nullptr);
            break;
        case EI_EVENT_DEVICE_ADDED:
            TakeDevice(device);
            break;
        case EI_EVENT_DEVICE_RESUMED:
            if (device == offered && pointer == nullptr && !regions.empty()) {
                pointer = ei_device_ref(device);
                ei_device_start_emulating(pointer, ++emulating);
            }
            break;
        case EI_EVENT_DEVICE_PAUSED:
            if (device == offered)
                Forget(pointer);
            break;
        case EI_EVENT_DEVICE_REMOVED:
            if (device == offered) {
                Forget(pointer);
                Forget(offered);
                regions.clear();
            }
            break;
        case EI_EVENT_PONG:
            if (ei_event_pong_get_ping(event) == inFlight)
                inFlight = ei_ping_unref(inFlight);
            confirmed = confirmed || ei_event_pong_get_ping(event) == confirmation;
            break;
        case EI_EVENT_DISCONNECT:
            eisOver = true;
            break;
        default:
            break;
        }
        ei_event_unref(event);  // a SYNC is answered so
    }
}

static void Disconnect()
{
    Forget(pointer);
    Forget(offered);
    regions.clear();
    for (struct ei_ping** ping : {&inFlight, &confirmation})
        if (*ping != nullptr)
            *ping = ei_ping_unref(*ping);
    sinceRoundTrip = 0;
    if (eis != nullptr)
        ei_unref(eis);
    eis = nullptr;
    if (kwinCookie != 0 && !desktop.gone) {  // else KWin keeps it until the bus name goes
        desktop.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
        std::string ignored;
        sd_bus_message* reply = nullptr;
        CallDesktop(desktop, desktop.name.c_str(), "/org/kde/KWin/EIS/RemoteDesktop",
                    "org.kde.KWin.EIS.RemoteDesktop", "disconnect", &reply, ignored, "i",
                    kwinCookie);
        DropReply(reply);
    }
    kwinCookie = 0;
    StopMutterSession(desktop);
}

// libei's own errors, said as the daemon's lines are, never waited for;
// its warnings at the compositor's end would only repeat what the daemon
// says.
static void OnLibeiLog(ei*, ei_log_priority, const char* message, ei_log_context*)
{
    Say(std::string("libei: ") + message);
}

// Once the compositor answers a ping, it has handled every request before it.
static void Confirm(long long deadline)
{
    if (eis == nullptr)
        return;
    if (confirmation != nullptr)
        ei_ping_unref(confirmation);
    confirmation = ei_new_ping(eis);
    confirmed = false;
    ei_ping(confirmation);
    while (!confirmed && !eisOver && AwaitSocket(ei_get_fd(eis), POLLIN, deadline)) {
        ei_dispatch(eis);
        HandleEvents();
    }
}

// The EIS connection's socket: from a remote desktop session of mutter's,
// or from KWin, for a pointer (KWin's capability 2). -1 with why not;
// `absent` where this compositor has no EIS for input.
static int EisSocket(std::string& reason, bool& absent)
{
    sd_bus_message* reply = nullptr;
    int r = 0;
    if (OnKwin()) {
        r = CallDesktop(desktop, desktop.name.c_str(), "/org/kde/KWin/EIS/RemoteDesktop",
                        "org.kde.KWin.EIS.RemoteDesktop", "connectToEIS", &reply, reason, "i", 2);
    } else {
        if (!CreateMutterSession(desktop, reason))
            return -1;
        r = CallOnSession(desktop, "ConnectToEIS", &reply, reason, "a{sv}", 0);
    }
    if (r == -EBADR) {  // no such object or method
        absent = true;
        reason = Compositor() + " " + reason;
    }
    int fd = -1;
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0) {
        fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns its own
        if (OnKwin())
            sd_bus_message_read(reply, "i", &kwinCookie);
    }
    DropReply(reply);
    if (r >= 0 && fd < 0)
        reason = std::string("can't take its socket: ") + std::strerror(errno);
    return fd;
}

// The EIS connection, with the pointer resumed (mutter's session started):
// all by the deadline.
static bool Connect(std::string& reason, bool& absent)
{
    absent = false;
    eisOver = false;
    desktop.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    const int fd = EisSocket(reason, absent);
    if (fd < 0)
        return false;
    eis = ei_new_sender(nullptr);
    ei_log_set_handler(eis, OnLibeiLog);
    ei_log_set_priority(eis, EI_LOG_PRIORITY_ERROR);
    ei_configure_name(eis, "pointerpipe");
    if (const int r = ei_setup_backend_fd(eis, fd); r < 0) {
        reason = "can't speak to " + EisName() + ": " + std::strerror(-r);
        return false;
    }

    sd_bus_message* reply = nullptr;
    if (!OnKwin() && CallOnSession(desktop, "Start", &reply, reason) < 0)
        return false;
    DropReply(reply);
    while (pointer == nullptr && !eisOver) {
        if (!AwaitSocket(ei_get_fd(eis), POLLIN, desktop.callDeadline)) {
            reason = EisName() + " offers no absolute pointer";
            return false;
        }
        ei_dispatch(eis);
        HandleEvents();
    }
    if (eisOver) {
        reason = EisName() + " ended the connection";
        return false;
    }
    barrierTrouble = OnKwin() ? KwinBarrierTrouble() : "";
    return true;
}

static bool Open(const BusDesktop& which, std::string& reason, bool& offeredHere)
{
    desktop.desktop = &which;
    if (!OpenDesktopBus(desktop, reason, offeredHere))
        return false;
    bool absent = false;
    if (!Connect(reason, absent)) {
        offeredHere = !absent;
        if (!absent)
            reason = EisName() + ": " + reason;
        Disconnect();
        CloseDesktopBus(desktop);
        return false;
    }
    return true;
}

static void Close()
{
    Disconnect();
    CloseDesktopBus(desktop);
}

static bool OpenMutter(std::string& reason, bool& offeredHere)
{
    return Open(kMutterDesktop, reason, offeredHere);
}

static bool OpenKwin(std::string& reason, bool& offeredHere)
{
    return Open(kKwinDesktop, reason, offeredHere);
}

static void SendButton(int button, bool pressed)
{
    ei_device_button_button(pointer, button == 1 ? BTN_LEFT : BTN_RIGHT, pressed);
}

// A connection for the input, made anew after the compositor ended the
// last one or mutter's layout changed, with the buttons held pressed again.
// False, said once, while none can be had or the pointer is paused.
static bool HavePointer()
{
    std::string trouble;
    if (eis == nullptr || MutterSessionOver(desktop)) {
        Disconnect();
        bool absent = false;
        if (!Connect(trouble, absent)) {
            Disconnect();
            trouble = EisName() + ": " + trouble;
        } else {
            desktop.pressAgain = true;
        }
    } else if (pointer == nullptr) {
        trouble = Compositor() + " has paused the pointer: input is lost until it resumes it";
    }
    if (trouble.empty()) {
        inputTrouble = {};
        return true;
    }
    Complain(inputTrouble, trouble);
    return false;
}

static void Motion(int32_t x, int32_t y)
{
    if (!HavePointer())
        return;
    if (regions.size() > 1 && !barrierTrouble.empty() && !barrierSaid) {
        Say(barrierTrouble);
        barrierSaid = true;
    }
    const Landing landing = LandingOf(regions, x, y);
    ei_device_pointer_motion_absolute(pointer, static_cast<double>(landing.x),
                                      static_cast<double>(landing.y));
}

static void Button(int button, bool pressed)
{
    if (!HavePointer())
        return;
    SendButton(button, pressed);
    NoteHeldButton(desktop, button, pressed);
}

// A frame ends the record, with the presses a new connection owes, and
// every few records ask for a round trip.
static void EndRecord()
{
    if (pointer == nullptr)
        return;
    PressHeldAgain(desktop, [](int button) { SendButton(button, true); });
    ei_device_frame(pointer, ei_now(eis));
    if (++sinceRoundTrip >= kRecordsPerRoundTrip && inFlight == nullptr) {
        inFlight = ei_new_ping(eis);
        ei_ping(inFlight);
        sinceRoundTrip = 0;
    }
}

// What the compositor sent is taken at once, as it may be waiting on an
// answer.
static bool Process()
{
    if (!ProcessDesktopBus(desktop))
        return false;
    if (eis != nullptr) {
        ei_dispatch(eis);
        HandleEvents();
    }
    if (eisOver)
        Disconnect();  // its socket would keep the wait awake; the next record connects anew
    return !QueuedOnDesktopBus(desktop) || ProcessDesktopBus(desktop);
}

// libei has written each request as it was made; what comes back is
// taken when it comes, and what the bus calls of a record left queued, now.
static bool SendWhatFits()
{
    return !QueuedOnDesktopBus(desktop) || ProcessDesktopBus(desktop);
}

static short BlockedOn()
{
    return inFlight != nullptr && sinceRoundTrip >= kRecordsPerRoundTrip ? POLLIN : 0;
}

static std::string GoneLine()
{
    return DesktopGoneLine(desktop);
}

static std::string Route()
{
    return Compositor() + " on the session bus through its EIS";
}

static int Connection()
{
    return eis != nullptr           ? ei_get_fd(eis)
           : desktop.bus != nullptr ? sd_bus_get_fd(desktop.bus)
                                    : -1;
}

static int SideConnection()
{
    return eis != nullptr && desktop.bus != nullptr ? sd_bus_get_fd(desktop.bus) : -1;
}

// Both compositors' tables: only their opening and their names differ.
static constexpr Injector EisRoute(bool (*open)(std::string&, bool&), const char* name)
{
    return {
        .open = open,
        .route = Route,
        .name = name,
        .motion = Motion,
        .button = Button,
        .endRecord = EndRecord,
        .sendWhatFits = SendWhatFits,
        .blockedOn = BlockedOn,
        .takeIncoming = Process,
        .confirm = Confirm,
        .connection = Connection,
        .goneLine = GoneLine,
        .close = Close,
        .sessionGoesOn = WaylandSocketListens,
        .sideConnection = SideConnection,
        .atMouseRate = true,
    };
}

const Injector kMutterEis = EisRoute(OpenMutter, "mutter's EIS");
const Injector kKwinEis = EisRoute(OpenKwin, "KWin's EIS");
