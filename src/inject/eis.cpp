// An EIS connection to the compositor, handed over on the session bus, and
// libei speaking it: mutter's (GNOME 46 and later), from a remote desktop
// session, taken before its D-Bus input calls (no screen cast, no
// PipeWire); and KWin's own (Plasma 6), from its connectToEIS, asking no
// consent. The bus stays open, for the compositor's end and the lock: KWin
// drops the connection when the caller's bus name goes.
//
// The compositor gives an absolute pointer device with a region for each
// monitor, in its logical pixels. Input may be sent once the device is
// resumed and the daemon has started emulating on it, and only inside a
// region; a point is sent to the one that holds it, or the nearest. On a
// layout change mutter ends the session, and the next record opens one with
// the new regions; KWin removes the device and adds another, and what was
// sent to the old one meanwhile is lost with it. So each record is kept
// until a round trip after it is answered while its device lived, and sent
// again to the next device otherwise; a record waits, bounded, for a device
// to send it to, and the buttons held go with it.
//
// libei keeps a region's offset unsigned and drops, silently, a point in a
// region left of or above (0, 0). Where KWin lays a monitor out there, the
// route hands the input over to KWin's fake input, which reaches it.

#include <libei.h>
#include <linux/input-event-codes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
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
static ei* eis = nullptr;   // libei, while the EIS connection is open
static int kwinCookie = 0;  // KWin's name for that connection

// The absolute pointer with buttons, in libei's states: added, resumed or
// paused by the compositor, emulating once the daemon starts it while
// resumed; removed (then forgotten).
enum class DeviceState { Added, Resumed, Emulating, Paused };
static ei_device* device = nullptr;
static DeviceState state = DeviceState::Added;
static std::vector<Area> regions;  // its regions: the monitors
static uint32_t emulating = 0;     // the sequence of the last start of emulation
static unsigned deviceDown = 0;    // buttons it holds down, as 1 << (button - 1)
// Buttons a removed device left down: KWin holds them, and takes a release
// only from a device that pressed them; a second press it doesn't pass on.
static unsigned leftDown = 0;
// The two as the compositor has them for certain: after the last record
// answered.
static unsigned answeredDevice = 0, answeredLeft = 0;

// A record's input, kept until the compositor has answered a round trip
// sent after it (records in flight are bounded so too: libei writes each
// request as it comes, and a burst would fill the socket).
struct Input {
    bool isMotion;
    int32_t x, y;  // a motion's desktop pixel
    int button;    // a button's, 1 or 3
    bool pressed;
};
struct Held {
    std::vector<Input> inputs;
    unsigned heldAfter = 0;                 // the buttons held once it is done
    unsigned downAfter = 0, leftAfter = 0;  // deviceDown and leftDown once it was sent
    struct ei_ping* ping = nullptr;         // the round trip sent after it, if one was
};
constexpr std::size_t kRecordsInFlight = 16;
// A round trip answers every record before it, and costs the daemon a
// wake-up for its answer: one after each record took 1.6 to 2.1 times the
// CPU per record of a relay that sends none, at a mouse's rate. So one
// goes after a batch of records, or after a record that presses or
// releases, which must not be sent twice to a new device; and a batch
// left short, at a pause, gets its own this long after its first record.
constexpr std::size_t kRecordsPerPing = 8;
constexpr int kPingDelayMillis = 8;
static std::size_t sincePing = 0;    // records sent after the last round trip
static long long pingDue = -1;       // when they get one
static std::vector<Input> queued;    // the record being queued
static unsigned queuedDown = 0;      // the buttons held once every record queued is done
static std::deque<Held> unanswered;  // in order; the first `sent` went to the device
static std::size_t sent = 0;
static unsigned answeredDown = 0;               // the buttons held after the last record answered
static long long holdDeadline = -1;             // records wait for a device until then
static struct ei_ping* confirmation = nullptr;  // a stop's round trip
static bool confirmed = false;
static bool eisOver = false;        // the compositor ended the connection
static Trouble inputTrouble;        // no pointer to send to
static std::string barrierTrouble;  // KWin's barriers, as the settings say
static bool barrierSaid = false;    // once a daemon
// KWin's fake input, once a monitor lies where KWin's EIS can't reach it.
static const Injector* handedTo = nullptr;
static bool unreachable = false;  // a region libei refuses, on the device now, not yet handed over
static Trouble reachTrouble;      // no fake input to hand over to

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

// Whether libei has queued news since its events were last taken: a
// request whose write fails makes libei end the connection there and then,
// its devices with it, and a request after that may crash it (a ping
// does). Nothing is sent then until the news is taken.
static bool LibeiMovedOn()
{
    ei_event* news = ei_peek_event(eis);
    if (news == nullptr)
        return false;
    ei_event_unref(news);
    return true;
}

static bool CanSend()
{
    return device != nullptr && state == DeviceState::Emulating && !regions.empty() && !eisOver &&
           !LibeiMovedOn();
}

static bool buttonSent = false;  // since SendRecord began

static void SendButton(int button, bool pressed)
{
    buttonSent = true;
    const unsigned bit = 1u << (button - 1);
    if (!pressed && (leftDown & bit) && !(deviceDown & bit))
        SendButton(button, true);  // the release is taken from this device then
    ei_device_button_button(device, button == 1 ? BTN_LEFT : BTN_RIGHT, pressed);
    deviceDown = pressed ? deviceDown | bit : deviceDown & ~bit;
    leftDown &= ~bit;
}

// As the compositor has it, from this device or one removed.
static bool IsDown(int button)
{
    return ((deviceDown | leftDown) >> (button - 1)) & 1u;
}

// The regions libei lets a point into: where it keeps an offset unsigned,
// a negative one is far off to the right or below.
static std::vector<Area> Reachable()
{
    std::vector<Area> reachable;
    for (const Area& area : regions)
        if (area.x >= 0 && area.y >= 0)
            reachable.push_back(area);
    return reachable;
}

// Sends a record to the device; the buttons the compositor holds are made
// those held after it, which carries a drag onto a new device and lets no
// release go missing. True where it pressed or released one.
static bool SendRecord(Held& record)
{
    buttonSent = false;
    const std::vector<Area> reachable = Reachable();
    for (const Input& input : record.inputs) {
        if (LibeiMovedOn())
            return buttonSent;  // sent again once the news is taken
        if (input.isMotion && !reachable.empty()) {
            Landing landing = LandingOf(regions, input.x, input.y);
            if (landing.x < 0 || landing.y < 0) {  // the nearest point EIS reaches
                int32_t left = INT32_MAX, top = INT32_MAX;
                for (const Area& area : reachable) {
                    left = std::min(left, area.x);
                    top = std::min(top, area.y);
                }
                landing = LandingOf(reachable, static_cast<int32_t>(landing.x - left),
                                    static_cast<int32_t>(landing.y - top));
            }
            ei_device_pointer_motion_absolute(device, static_cast<double>(landing.x),
                                              static_cast<double>(landing.y));
        } else if (!input.isMotion && IsDown(input.button) != input.pressed) {
            SendButton(input.button, input.pressed);
        }
    }
    for (int button : {1, 3}) {
        const bool held = (record.heldAfter >> (button - 1)) & 1u;
        if (!LibeiMovedOn() && (held != IsDown(button) || ((leftDown >> (button - 1)) & 1u)))
            SendButton(button, held);
    }
    if (!LibeiMovedOn())
        ei_device_frame(device, ei_now(eis));
    record.downAfter = deviceDown;
    record.leftAfter = leftDown;
    return buttonSent;
}

// A round trip after the last record sent: its answer answers every record
// sent before.
static void PingAfterLast()
{
    Held& record = unanswered[sent - 1];
    if (record.ping != nullptr)
        ei_ping_unref(record.ping);
    record.ping = ei_new_ping(eis);
    ei_ping(record.ping);
    sincePing = 0;
    pingDue = -1;
}

static void HandleEvents();

static void SendReady()
{
    if (eis != nullptr && LibeiMovedOn())
        HandleEvents();
    while (sent < unanswered.size() && CanSend()) {
        const bool buttons = SendRecord(unanswered[sent++]);
        if ((buttons || ++sincePing >= kRecordsPerPing) && CanSend())
            PingAfterLast();
    }
    if (sincePing > 0 && pingDue < 0)
        pingDue = Now() + kPingDelayMillis * kNanosPerMilli;
    holdDeadline = -1;
}

// Every record sent, and a round trip after the last.
static void SendAndPingReady()
{
    SendReady();
    if (sincePing > 0 && CanSend())
        PingAfterLast();
}

// What went to a device that is gone or paused is lost with it: sent again
// to the next one, from the buttons as the compositor had them, the round
// trips of before no longer count.
static void Resend(bool removed)
{
    deviceDown = removed ? 0 : answeredDevice;
    leftDown = removed ? answeredLeft | answeredDevice : answeredLeft;
    answeredDevice = deviceDown;
    answeredLeft = leftDown;
    for (Held& record : unanswered)
        if (record.ping != nullptr)
            record.ping = ei_ping_unref(record.ping);
    sent = 0;
    sincePing = 0;
    pingDue = -1;
}

static void Answered(struct ei_ping* ping)
{
    std::size_t at = 0;
    while (at < sent && unanswered[at].ping != ping)
        ++at;
    if (at == sent)
        return;  // a round trip given up
    answeredDown = unanswered[at].heldAfter;
    answeredDevice = unanswered[at].downAfter;
    answeredLeft = unanswered[at].leftAfter;
    for (std::size_t i = 0; i <= at; ++i) {
        if (unanswered.front().ping != nullptr)
            ei_ping_unref(unanswered.front().ping);
        unanswered.pop_front();
    }
    sent -= at + 1;
}

static void ForgetDevice()
{
    if (device != nullptr)
        ei_device_unref(device);
    device = nullptr;
    regions.clear();
    unreachable = false;
}

static void TakeDevice(ei_device* added)
{
    if (!ei_device_has_capability(added, EI_DEVICE_CAP_POINTER_ABSOLUTE) ||
        !ei_device_has_capability(added, EI_DEVICE_CAP_BUTTON))
        return;
    if (device != nullptr)
        Resend(true);  // KWin holds what the old one pressed, and may drop what it was sent
    ForgetDevice();
    device = ei_device_ref(added);
    state = DeviceState::Added;
    for (std::size_t i = 0;; ++i) {
        ei_region* region = ei_device_get_region(added, i);
        if (region == nullptr)
            break;
        regions.push_back({static_cast<int32_t>(ei_region_get_x(region)),
                           static_cast<int32_t>(ei_region_get_y(region)),
                           static_cast<int32_t>(ei_region_get_width(region)),
                           static_cast<int32_t>(ei_region_get_height(region))});
        unreachable = unreachable || regions.back().x < 0 || regions.back().y < 0;
    }
}

// What libei has read: the seat, its devices coming and going, pauses,
// round trips answered. Taken at once after every dispatch, and nothing
// sent until all are, so that nothing goes to a device past the state
// libei has it in (a batch may remove a device it added or resumed).
static void HandleEvents()
{
    bool start = false;  // emulating, on the device resumed
    while (ei_event* event = ei_get_event(eis)) {
        ei_device* which = ei_event_get_device(event);
        const bool ours = which != nullptr && which == device;
        switch (ei_event_get_type(event)) {
        case EI_EVENT_SEAT_ADDED:
            ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_POINTER_ABSOLUTE,
                                      EI_DEVICE_CAP_BUTTON, nullptr);
            break;
        case EI_EVENT_DEVICE_ADDED:
            TakeDevice(which);
            start = start && which != device;
            break;
        case EI_EVENT_DEVICE_RESUMED:
            if (ours && state != DeviceState::Emulating) {
                state = DeviceState::Resumed;
                start = true;
            }
            break;
        case EI_EVENT_DEVICE_PAUSED:
            if (ours) {
                state = DeviceState::Paused;
                start = false;
                Resend(false);
            }
            break;
        case EI_EVENT_DEVICE_REMOVED:
            if (ours) {
                Resend(true);
                ForgetDevice();
            }
            break;
        case EI_EVENT_PONG:
            Answered(ei_event_pong_get_ping(event));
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
    // Only now is libei's state of the device the one its events told.
    if (start && device != nullptr && state == DeviceState::Resumed) {
        ei_device_start_emulating(device, ++emulating);
        state = DeviceState::Emulating;
        inputTrouble = {};
    }
}

static void Dispatch()
{
    ei_dispatch(eis);
    HandleEvents();
}

// The connection given up; the records not yet answered wait for the
// next one.
static void Disconnect()
{
    Resend(true);
    ForgetDevice();
    // A compositor lets go of what a connection held.
    deviceDown = leftDown = answeredDevice = answeredLeft = 0;
    if (confirmation != nullptr)
        confirmation = ei_ping_unref(confirmation);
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

// Once the compositor answers a ping, it has handled every request before
// it.
static void RoundTrip(long long deadline)
{
    if (LibeiMovedOn())
        HandleEvents();
    if (eisOver)
        return;
    if (confirmation != nullptr)
        ei_ping_unref(confirmation);
    confirmation = ei_new_ping(eis);
    confirmed = false;
    ei_ping(confirmation);
    while (!confirmed && !eisOver && AwaitSocket(ei_get_fd(eis), POLLIN, deadline))
        Dispatch();
}

// At a stop: every record sent and answered, on a device that may come
// meanwhile; then the emulation ended and a last round trip.
static void Confirm(long long deadline)
{
    if (handedTo != nullptr) {
        handedTo->confirm(deadline);
        return;
    }
    if (eis == nullptr)
        return;
    SendAndPingReady();
    while (!unanswered.empty() && !eisOver && AwaitSocket(ei_get_fd(eis), POLLIN, deadline)) {
        Dispatch();
        SendAndPingReady();
    }
    if (CanSend()) {
        ei_device_stop_emulating(device);
        state = DeviceState::Resumed;
    }
    RoundTrip(deadline);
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
    while (!CanSend() && !eisOver) {
        if (!AwaitSocket(ei_get_fd(eis), POLLIN, desktop.callDeadline)) {
            reason = EisName() + " offers no absolute pointer";
            openUnanswered = true;
            return false;
        }
        Dispatch();
    }
    if (eisOver) {
        reason = EisName() + " ended the connection";
        return false;
    }
    barrierTrouble = OnKwin() ? KwinBarrierTrouble() : "";
    return true;
}

// The seat gains a pointer with the EIS device where it had none, and its
// clients bind it a little later: records before that reach no window (on
// a headless seat, 15 to 31 of 300 on KWin 6.3, 28 to 104 on mutter 48).
// So the seat is watched on the Wayland socket, from before the device to
// its clients' taking it up, bounded; where the socket can't be had,
// nothing waits.
static bool ConnectForSeatsClients(std::string& reason, bool& absent)
{
    std::string noSocket;
    bool offered = false;
    const bool watching = OpenWayland(noSocket, offered);
    const bool connected = Connect(reason, absent);
    if (connected && watching)
        AwaitWaylandClients();
    if (watching)
        CloseWayland();
    return connected;
}

// A monitor where KWin's EIS can't reach it: the input goes to KWin's fake
// input from now on, which reaches every monitor wherever it lies, with
// the buttons held pressed there and what waited sent there. Without it,
// said once, a point there goes to the nearest monitor EIS reaches.
static void HandOverIfUnreachable()
{
    if (!unreachable || handedTo != nullptr || !OnKwin())
        return;
    const std::string why = "KWin's EIS can't reach a monitor left of or above KWin's (0, 0): "
                            "libei drops a point there";
    std::string reason;
    bool offered = false;
    if (!kKwinFakeInput.open(reason, offered)) {
        unreachable = false;  // tried again with the next device
        Complain(reachTrouble,
                 why + ", and " + reason + ": records there go to the nearest monitor it reaches");
        return;
    }
    if (CanSend()) {
        for (int button : {1, 3})
            if ((deviceDown >> (button - 1)) & 1u)
                SendButton(button, false);
        ei_device_frame(device, ei_now(eis));
        ei_device_stop_emulating(device);
        state = DeviceState::Resumed;
        RoundTrip(Now() + kServerWaitMillis * kNanosPerMilli);
    }
    // What waits goes to the fake input, from the buttons held before it.
    const unsigned held = sent > 0 ? unanswered[sent - 1].heldAfter : answeredDown;
    std::vector<Held> waiting(unanswered.begin() + static_cast<std::ptrdiff_t>(sent),
                              unanswered.end());
    Disconnect();
    unanswered.clear();
    CloseDesktopBus(desktop);
    handedTo = &kKwinFakeInput;
    Say(why + ": pointer input goes to " + handedTo->route());
    for (int button : {1, 3})
        if ((held >> (button - 1)) & 1u)
            handedTo->button(button, true);
    waiting.push_back({std::move(queued), queuedDown, 0, 0, nullptr});  // a record under way
    queued.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        for (const Input& input : waiting[i].inputs)
            if (input.isMotion)
                handedTo->motion(input.x, input.y);
            else
                handedTo->button(input.button, input.pressed);
        if (i + 1 < waiting.size())
            handedTo->endRecord();
    }
}

static bool Open(const BusDesktop& which, std::string& reason, bool& offeredHere)
{
    desktop.desktop = &which;
    if (!OpenDesktopBus(desktop, reason, offeredHere))
        return false;
    bool absent = false;
    if (!ConnectForSeatsClients(reason, absent)) {
        offeredHere = !absent;
        if (!absent)
            reason = EisName() + ": " + reason;
        Disconnect();
        CloseDesktopBus(desktop);
        return false;
    }
    HandOverIfUnreachable();
    return true;
}

static void Close()
{
    if (handedTo != nullptr)  // its compositor went too: the next open chooses afresh
        handedTo->close();
    handedTo = nullptr;
    Disconnect();
    CloseDesktopBus(desktop);
    // What waited for an answer was for the compositor that went; the one
    // that takes its place holds no button.
    for (Held& record : unanswered)
        if (record.ping != nullptr)
            ei_ping_unref(record.ping);
    unanswered.clear();
    queued.clear();
    sent = 0;
    queuedDown = answeredDown = 0;
    holdDeadline = -1;
}

static bool OpenMutter(std::string& reason, bool& offeredHere)
{
    return Open(kMutterDesktop, reason, offeredHere);
}

static bool OpenKwin(std::string& reason, bool& offeredHere)
{
    return Open(kKwinDesktop, reason, offeredHere);
}

// A connection for the input, made anew after the compositor ended the
// last one or mutter's layout changed. False, said once, while none can be
// had: the records then wait for the next.
static bool HaveConnection()
{
    if (eis != nullptr && !eisOver && !MutterSessionOver(desktop))
        return true;
    Disconnect();
    std::string trouble;
    bool absent = false;
    if (ConnectForSeatsClients(trouble, absent)) {
        inputTrouble = {};
        return true;
    }
    Disconnect();
    Complain(inputTrouble, EisName() + ": " + trouble);
    return false;
}

static void Motion(int32_t x, int32_t y)
{
    if (handedTo != nullptr) {
        handedTo->motion(x, y);
        return;
    }
    if (KwinBarriersMatter(regions.size()) && !barrierTrouble.empty() && !barrierSaid) {
        Say(barrierTrouble);
        barrierSaid = true;
    }
    queued.push_back({true, x, y, 0, false});
}

static void Button(int button, bool pressed)
{
    if (handedTo != nullptr) {
        handedTo->button(button, pressed);
        return;
    }
    queued.push_back({false, 0, 0, button, pressed});
    const unsigned bit = 1u << (button - 1);
    queuedDown = pressed ? queuedDown | bit : queuedDown & ~bit;
}

// Records wait this long for a device that may be sent input: KWin
// replaces its own within milliseconds of a relayout.
constexpr int kDeviceWaitMillis = kServerWaitMillis;

// Sends what waits, once there is a device to send it to: the record waits
// for one, bounded, unless the last wait was in vain (until a device takes
// input again); then what waits is lost, said once.
static void SendWaiting()
{
    if (handedTo != nullptr || unanswered.size() == sent)
        return;
    if (HaveConnection())
        SendReady();
    else
        holdDeadline = Now();  // no connection: nothing to wait for
    if (sent < unanswered.size() && holdDeadline < 0)
        holdDeadline = Now() + kDeviceWaitMillis * kNanosPerMilli;
    while (sent < unanswered.size()) {
        if (eis == nullptr || eisOver) {  // ended meanwhile: a new connection, within the wait
            if (Now() >= holdDeadline || !HaveConnection())
                break;
            SendReady();
            continue;
        }
        if (!AwaitSocket(ei_get_fd(eis), POLLIN, holdDeadline))
            break;
        Dispatch();
        HandOverIfUnreachable();
        if (handedTo != nullptr)
            return;
        SendReady();
    }
    if (sent == unanswered.size())
        return;
    if (eis != nullptr)
        Complain(inputTrouble, (state == DeviceState::Paused && device != nullptr
                                    ? Compositor() + " has paused the pointer"
                                    : EisName() + " has no pointer to send to") +
                                   ": input is lost until it resumes one");
    while (unanswered.size() > sent) {
        if (unanswered.back().ping != nullptr)
            ei_ping_unref(unanswered.back().ping);
        unanswered.pop_back();
    }
}

// The record ends: it is sent with a frame and a round trip after it, or
// waits for a device.
static void EndRecord()
{
    if (handedTo != nullptr) {
        handedTo->endRecord();
        return;
    }
    unanswered.push_back({std::move(queued), queuedDown, 0, 0, nullptr});
    queued.clear();
    SendWaiting();
}

// What the compositor sent is taken at once, as it may be waiting on an
// answer.
static bool Process()
{
    if (handedTo != nullptr)
        return handedTo->takeIncoming();
    if (!ProcessDesktopBus(desktop))
        return false;
    if (eis != nullptr) {
        Dispatch();
        HandOverIfUnreachable();
        if (handedTo != nullptr)
            return true;
        SendReady();
        if (pingDue >= 0 && Now() >= pingDue) {
            if (CanSend())
                PingAfterLast();
            pingDue = -1;
        }
    }
    if (eisOver)
        Disconnect();  // its socket would keep the wait awake; the next record connects anew
    return !QueuedOnDesktopBus(desktop) || ProcessDesktopBus(desktop);
}

// libei has written each request as it was made; what comes back is
// taken when it comes, and what the bus calls of a record left queued, now.
static bool SendWhatFits()
{
    if (handedTo != nullptr)
        return handedTo->sendWhatFits();
    return !QueuedOnDesktopBus(desktop) || ProcessDesktopBus(desktop);
}

static short BlockedOn()
{
    if (handedTo != nullptr)
        return handedTo->blockedOn();
    return eis != nullptr && unanswered.size() >= kRecordsInFlight ? POLLIN : 0;
}

static long long DueAt()
{
    return handedTo != nullptr ? -1 : pingDue;
}

static std::string GoneLine()
{
    return handedTo != nullptr ? handedTo->goneLine() : DesktopGoneLine(desktop);
}

static std::string Route()
{
    return handedTo != nullptr ? handedTo->route()
                               : Compositor() + " on the session bus through its EIS";
}

static int Connection()
{
    return handedTo != nullptr      ? handedTo->connection()
           : eis != nullptr         ? ei_get_fd(eis)
           : desktop.bus != nullptr ? sd_bus_get_fd(desktop.bus)
                                    : -1;
}

static int SideConnection()
{
    return handedTo != nullptr                        ? handedTo->sideConnection()
           : eis != nullptr && desktop.bus != nullptr ? sd_bus_get_fd(desktop.bus)
                                                      : -1;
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
        .dueAt = DueAt,
        .atMouseRate = true,
    };
}

const Injector kMutterEis = EisRoute(OpenMutter, "mutter's EIS");
const Injector kKwinEis = EisRoute(OpenKwin, "KWin's EIS");
