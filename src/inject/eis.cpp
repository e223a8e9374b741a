// mutter's EIS (GNOME 46 and later): a remote desktop session hands the
// daemon a socket to mutter's EIS server, and libei speaks it. mutter's
// first choice where it offers it: no screen cast, no PipeWire.
//
// mutter gives the session an absolute pointer device with a region for
// each monitor, in the compositor's logical pixels. Input may be sent once
// the device is resumed, and only inside a region; a point is sent to the
// one that holds it, or the nearest. A layout change ends the session, and
// the next record opens one with the new regions. The bus stays open, for
// mutter's end and the lock.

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
#include "layout.hpp"
#include "mutter.hpp"

static MutterBus mutter;   // this route's: the bus, for the session, mutter's end, the lock
static ei* eis = nullptr;  // libei, while the session's EIS connection is open
static ei_device* offered = nullptr;  // mutter's absolute pointer with buttons, once added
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
static bool eisOver = false;  // mutter ended the connection
static Trouble inputTrouble;  // no pointer to send to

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
    StopMutterSession(mutter);
}

// libei's own errors, said as the daemon's lines are, never waited for;
// its warnings at mutter's end would only repeat what the daemon says.
static void OnLibeiLog(ei*, ei_log_priority, const char* message, ei_log_context*)
{
    Say(std::string("libei: ") + message);
}

// Once mutter answers a ping, it has handled every request before it.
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

// A remote desktop session, started, and its EIS connection, with the
// pointer resumed: all by the deadline. `absent` where this mutter has no
// EIS for remote desktops.
static bool Connect(std::string& reason, bool& absent)
{
    absent = false;
    eisOver = false;
    mutter.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    if (!CreateMutterSession(mutter, reason))
        return false;
    sd_bus_message* reply = nullptr;
    int r = CallOnSession(mutter, "ConnectToEIS", &reply, reason, "a{sv}", 0);
    if (r == -EBADR) {  // no such method
        absent = true;
        reason = "mutter " + reason;
    }
    int fd = -1;
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0)
        fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns its own
    DropReply(reply);
    if (r < 0)
        return false;
    eis = ei_new_sender(nullptr);
    ei_log_set_handler(eis, OnLibeiLog);
    ei_log_set_priority(eis, EI_LOG_PRIORITY_ERROR);
    ei_configure_name(eis, "pointerpipe");
    if (fd < 0 || (r = ei_setup_backend_fd(eis, fd)) < 0) {
        reason = std::string("can't speak to mutter's EIS: ") + std::strerror(fd < 0 ? errno : -r);
        return false;
    }

    if (CallOnSession(mutter, "Start", &reply, reason) < 0)
        return false;
    DropReply(reply);
    while (pointer == nullptr && !eisOver) {
        if (!AwaitSocket(ei_get_fd(eis), POLLIN, mutter.callDeadline)) {
            reason = "mutter's EIS offers no absolute pointer";
            return false;
        }
        ei_dispatch(eis);
        HandleEvents();
    }
    if (eisOver) {
        reason = "mutter's EIS ended the connection";
        return false;
    }
    return true;
}

static bool Open(std::string& reason, bool& offeredHere)
{
    if (!OpenMutterBus(mutter, reason, offeredHere))
        return false;
    bool absent = false;
    if (!Connect(reason, absent)) {
        offeredHere = !absent;
        if (!absent)
            reason = "mutter's EIS: " + reason;
        Disconnect();
        CloseMutterBus(mutter);
        return false;
    }
    return true;
}

static void SendButton(int button, bool pressed)
{
    ei_device_button_button(pointer, button == 1 ? BTN_LEFT : BTN_RIGHT, pressed);
}

// A connection for the input, made anew after mutter ended the last one or
// the layout changed, with the buttons held pressed again. False, said
// once, while none can be had or the pointer is paused.
static bool HavePointer()
{
    std::string trouble;
    if (eis == nullptr || MutterSessionOver(mutter)) {
        Disconnect();
        bool absent = false;
        if (!Connect(trouble, absent)) {
            Disconnect();
            trouble = "mutter's EIS: " + trouble;
        } else {
            mutter.pressAgain = true;
        }
    } else if (pointer == nullptr) {
        trouble = "mutter has paused the pointer: input is lost until it resumes it";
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
    const Landing landing = LandingOf(regions, x, y);
    ei_device_pointer_motion_absolute(pointer, static_cast<double>(landing.x),
                                      static_cast<double>(landing.y));
}

static void Button(int button, bool pressed)
{
    if (!HavePointer())
        return;
    SendButton(button, pressed);
    NoteMutterButton(mutter, button, pressed);
}

// A frame ends the record, with the presses a new connection owes, and
// every few records ask for a round trip.
static void EndRecord()
{
    if (pointer == nullptr)
        return;
    PressHeldAgain(mutter, [](int button) { SendButton(button, true); });
    ei_device_frame(pointer, ei_now(eis));
    if (++sinceRoundTrip >= kRecordsPerRoundTrip && inFlight == nullptr) {
        inFlight = ei_new_ping(eis);
        ei_ping(inFlight);
        sinceRoundTrip = 0;
    }
}

// What mutter sent is taken at once, as it may be waiting on an answer.
static bool Process()
{
    if (!ProcessMutterBus(mutter))
        return false;
    if (eis != nullptr) {
        ei_dispatch(eis);
        HandleEvents();
    }
    if (eisOver)
        Disconnect();  // its socket would keep the wait awake; the next record connects anew
    return !QueuedOnMutterBus(mutter) || ProcessMutterBus(mutter);
}

// libei has written each request as it was made; what mutter sends back is
// taken when it comes, and what the bus calls of a record left queued, now.
static bool SendWhatFits()
{
    return !QueuedOnMutterBus(mutter) || ProcessMutterBus(mutter);
}

static short BlockedOn()
{
    return inFlight != nullptr && sinceRoundTrip >= kRecordsPerRoundTrip ? POLLIN : 0;
}

static std::string GoneLine()
{
    return MutterGoneLine(mutter);
}

static std::string Route()
{
    return "mutter on the session bus through its EIS";
}

static int Connection()
{
    return eis != nullptr ? ei_get_fd(eis) : mutter.bus != nullptr ? sd_bus_get_fd(mutter.bus) : -1;
}

static int SideConnection()
{
    return eis != nullptr && mutter.bus != nullptr ? sd_bus_get_fd(mutter.bus) : -1;
}

const Injector kMutterEis = {
    .open = Open,
    .route = Route,
    .name = "mutter's EIS",
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = BlockedOn,
    .takeIncoming = Process,
    .confirm = Confirm,
    .connection = Connection,
    .goneLine = GoneLine,
    .sideConnection = SideConnection,
    .atMouseRate = true,
};
