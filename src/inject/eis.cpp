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
#include "desktop_bus.hpp"
#include "inject.hpp"
#include "kwin.hpp"
#include "layout.hpp"
#include "wayland.hpp"

// The absolute pointer with buttons, in libei's states: added, resumed or
// paused by the compositor, emulating once the daemon starts it while
// resumed; removed (then forgotten).
enum class DeviceState { Added, Resumed, Emulating, Paused };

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

// One compositor's EIS route: mutter's or KWin's, as `desktop` names it.
struct EisRoute : Route {
    DesktopBus desktop;  // the bus, the compositor's end, the lock
    ei* eis = nullptr;   // libei, while the EIS connection is open
    int kwinCookie = 0;  // KWin's name for that connection

    ei_device* device = nullptr;
    DeviceState state = DeviceState::Added;
    std::vector<Monitor> regions;  // its regions: the monitors
    uint32_t emulating = 0;        // the sequence of the last start of emulation
    unsigned deviceDown = 0;       // buttons it holds down, as 1 << (button - 1)
    // Buttons a removed device left down: KWin holds them, and takes a
    // release only from a device that pressed them; a second press it
    // doesn't pass on.
    unsigned leftDown = 0;
    // The two as the compositor has them for certain: after the last
    // record answered.
    unsigned answeredDevice = 0, answeredLeft = 0;
    bool buttonSent = false;  // since SendRecord began

    std::size_t sincePing = 0;    // records sent after the last round trip
    long long pingDue = -1;       // when they get one
    std::vector<Input> queued;    // the record being queued
    unsigned queuedDown = 0;      // the buttons held once every record queued is done
    std::deque<Held> unanswered;  // in order; the first `sent` went to the device
    std::size_t sent = 0;
    unsigned answeredDown = 0;               // the buttons held after the last record answered
    long long holdDeadline = -1;             // records wait for a device until then; -1: none waits
    struct ei_ping* confirmation = nullptr;  // a stop's round trip
    bool confirmed = false;
    bool eisOver = false;           // the compositor ended the connection
    Trouble inputTrouble;           // no pointer to send to
    BarrierTrouble barrierTrouble;  // KWin's barriers, as the settings say
    bool barrierSaid = false;       // once an instance: the daemon makes one
    // KWin's fake input, once a monitor lies where KWin's EIS can't reach
    // it: an instance of that route, made the first time and kept, so that
    // what it says once it says once a daemon.
    Route* fakeInput = nullptr;
    Route* handedTo = nullptr;  // the fake input, while the input goes there
    bool unreachable = false;   // a region libei refuses, on the device now, not yet handed over
    Trouble reachTrouble;       // no fake input to hand over to
};

static EisRoute& Own(Route& route)
{
    return static_cast<EisRoute&>(route);
}

static bool OnKwin(const EisRoute& e)
{
    return e.desktop.compositor == &kKwinOnBus;
}

static std::string Compositor(const EisRoute& e)  // "mutter"
{
    return e.desktop.compositor->name;
}

static std::string EisName(const EisRoute& e)
{
    return Compositor(e) + "'s EIS";
}

// Whether libei has queued news since its events were last taken: a
// request whose write fails makes libei end the connection there and then,
// its devices with it, and a request after that may crash it (a ping
// does). Nothing is sent then until the news is taken.
static bool LibeiMovedOn(EisRoute& e)
{
    ei_event* news = ei_peek_event(e.eis);
    if (news == nullptr)
        return false;
    ei_event_unref(news);
    return true;
}

static bool CanSend(EisRoute& e)
{
    return e.device != nullptr && e.state == DeviceState::Emulating && !e.regions.empty() &&
           !e.eisOver && !LibeiMovedOn(e);
}

static void SendButton(EisRoute& e, int button, bool pressed)
{
    e.buttonSent = true;
    const unsigned bit = 1u << (button - 1);
    if (!pressed && (e.leftDown & bit) && !(e.deviceDown & bit))
        SendButton(e, button, true);  // the release is taken from this device then
    ei_device_button_button(e.device, button == 1 ? BTN_LEFT : BTN_RIGHT, pressed);
    e.deviceDown = pressed ? e.deviceDown | bit : e.deviceDown & ~bit;
    e.leftDown &= ~bit;
}

// As the compositor has it, from this device or one removed.
static bool IsDown(const EisRoute& e, int button)
{
    return ((e.deviceDown | e.leftDown) >> (button - 1)) & 1u;
}

// The regions libei lets a point into: where it keeps an offset unsigned,
// a negative one is far off to the right or below.
static std::vector<Monitor> Reachable(const EisRoute& e)
{
    std::vector<Monitor> reachable;
    for (const Monitor& region : e.regions)
        if (region.x >= 0 && region.y >= 0)
            reachable.push_back(region);
    return reachable;
}

// Sends a record to the device; the buttons the compositor holds are made
// those held after it, which carries a drag onto a new device and lets no
// release go missing. True where it pressed or released one.
static bool SendRecord(EisRoute& e, Held& record)
{
    e.buttonSent = false;
    const std::vector<Monitor> reachable = Reachable(e);
    for (const Input& input : record.inputs) {
        if (LibeiMovedOn(e))
            return e.buttonSent;  // sent again once the news is taken
        if (input.isMotion && !reachable.empty()) {
            Landing landing = LandingOf(e.regions, input.x, input.y);
            if (landing.x < 0 || landing.y < 0) {  // the nearest point EIS reaches
                int32_t left = INT32_MAX, top = INT32_MAX;
                for (const Monitor& region : reachable) {
                    left = std::min(left, region.x);
                    top = std::min(top, region.y);
                }
                landing = LandingOf(reachable, static_cast<int32_t>(landing.x - left),
                                    static_cast<int32_t>(landing.y - top));
            }
            ei_device_pointer_motion_absolute(e.device, static_cast<double>(landing.x),
                                              static_cast<double>(landing.y));
        } else if (!input.isMotion && IsDown(e, input.button) != input.pressed) {
            SendButton(e, input.button, input.pressed);
        }
    }
    for (int button : {1, 3}) {
        const bool held = (record.heldAfter >> (button - 1)) & 1u;
        if (!LibeiMovedOn(e) && (held != IsDown(e, button) || ((e.leftDown >> (button - 1)) & 1u)))
            SendButton(e, button, held);
    }
    if (!LibeiMovedOn(e))
        ei_device_frame(e.device, ei_now(e.eis));
    record.downAfter = e.deviceDown;
    record.leftAfter = e.leftDown;
    return e.buttonSent;
}

// A round trip after the last record sent: its answer answers every record
// sent before.
static void PingAfterLast(EisRoute& e)
{
    Held& record = e.unanswered[e.sent - 1];
    if (record.ping != nullptr)
        ei_ping_unref(record.ping);
    record.ping = ei_new_ping(e.eis);
    ei_ping(record.ping);
    e.sincePing = 0;
    e.pingDue = -1;
}

static void HandleEvents(EisRoute& e);

static void SendReady(EisRoute& e)
{
    if (e.eis != nullptr && LibeiMovedOn(e))
        HandleEvents(e);
    while (e.sent < e.unanswered.size() && CanSend(e)) {
        const bool buttons = SendRecord(e, e.unanswered[e.sent++]);
        if ((buttons || ++e.sincePing >= kRecordsPerPing) && CanSend(e))
            PingAfterLast(e);
    }
    if (e.sincePing > 0 && e.pingDue < 0)
        e.pingDue = Now() + kPingDelayMillis * kNanosPerMilli;
    if (CanSend(e))  // a device takes input: the next record may wait for one again
        e.holdDeadline = -1;
}

// Every record sent, and a round trip after the last.
static void SendAndPingReady(EisRoute& e)
{
    SendReady(e);
    if (e.sincePing > 0 && CanSend(e))
        PingAfterLast(e);
}

// What went to a device that is gone or paused is lost with it: sent again
// to the next one, from the buttons as the compositor had them, the round
// trips of before no longer count.
static void Resend(EisRoute& e, bool removed)
{
    e.deviceDown = removed ? 0 : e.answeredDevice;
    e.leftDown = removed ? e.answeredLeft | e.answeredDevice : e.answeredLeft;
    e.answeredDevice = e.deviceDown;
    e.answeredLeft = e.leftDown;
    for (Held& record : e.unanswered)
        if (record.ping != nullptr)
            record.ping = ei_ping_unref(record.ping);
    e.sent = 0;
    e.sincePing = 0;
    e.pingDue = -1;
}

static void Answered(EisRoute& e, struct ei_ping* ping)
{
    std::size_t at = 0;
    while (at < e.sent && e.unanswered[at].ping != ping)
        ++at;
    if (at == e.sent)
        return;  // a round trip given up
    e.answeredDown = e.unanswered[at].heldAfter;
    e.answeredDevice = e.unanswered[at].downAfter;
    e.answeredLeft = e.unanswered[at].leftAfter;
    for (std::size_t i = 0; i <= at; ++i) {
        if (e.unanswered.front().ping != nullptr)
            ei_ping_unref(e.unanswered.front().ping);
        e.unanswered.pop_front();
    }
    e.sent -= at + 1;
}

static void ForgetDevice(EisRoute& e)
{
    if (e.device != nullptr)
        ei_device_unref(e.device);
    e.device = nullptr;
    e.regions.clear();
    e.unreachable = false;
}

static void TakeDevice(EisRoute& e, ei_device* added)
{
    if (!ei_device_has_capability(added, EI_DEVICE_CAP_POINTER_ABSOLUTE) ||
        !ei_device_has_capability(added, EI_DEVICE_CAP_BUTTON))
        return;
    if (e.device != nullptr)
        Resend(e, true);  // KWin holds what the old one pressed, and may drop what it was sent
    ForgetDevice(e);
    e.device = ei_device_ref(added);
    e.state = DeviceState::Added;
    for (std::size_t i = 0;; ++i) {
        ei_region* region = ei_device_get_region(added, i);
        if (region == nullptr)
            break;
        e.regions.push_back({static_cast<int32_t>(ei_region_get_x(region)),
                             static_cast<int32_t>(ei_region_get_y(region)),
                             static_cast<int32_t>(ei_region_get_width(region)),
                             static_cast<int32_t>(ei_region_get_height(region))});
        e.unreachable = e.unreachable || e.regions.back().x < 0 || e.regions.back().y < 0;
    }
}

// What libei has read: the seat, its devices coming and going, pauses,
// round trips answered. Taken at once after every dispatch, and nothing
// sent until all are, so that nothing goes to a device past the state
// libei has it in (a batch may remove a device it added or resumed).
static void HandleEvents(EisRoute& e)
{
    bool start = false;  // emulating, on the device resumed
    while (ei_event* event = ei_get_event(e.eis)) {
        ei_device* which = ei_event_get_device(event);
        const bool ours = which != nullptr && which == e.device;
        switch (ei_event_get_type(event)) {
        case EI_EVENT_SEAT_ADDED:
            ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_POINTER_ABSOLUTE,
                                      EI_DEVICE_CAP_BUTTON, nullptr);
            break;
        case EI_EVENT_DEVICE_ADDED:
            TakeDevice(e, which);
            start = start && which != e.device;
            break;
        case EI_EVENT_DEVICE_RESUMED:
            if (ours && e.state != DeviceState::Emulating) {
                e.state = DeviceState::Resumed;
                start = true;
            }
            break;
        case EI_EVENT_DEVICE_PAUSED:
            if (ours) {
                e.state = DeviceState::Paused;
                start = false;
                Resend(e, false);
            }
            break;
        case EI_EVENT_DEVICE_REMOVED:
            if (ours) {
                Resend(e, true);
                ForgetDevice(e);
            }
            break;
        case EI_EVENT_PONG:
            Answered(e, ei_event_pong_get_ping(event));
            e.confirmed = e.confirmed || ei_event_pong_get_ping(event) == e.confirmation;
            break;
        case EI_EVENT_DISCONNECT:
            e.eisOver = true;
            break;
        default:
            break;
        }
        ei_event_unref(event);  // a SYNC is answered so
    }
    // Only now is libei's state of the device the one its events told.
    if (start && e.device != nullptr && e.state == DeviceState::Resumed) {
        ei_device_start_emulating(e.device, ++e.emulating);
        e.state = DeviceState::Emulating;
        e.inputTrouble = {};
    }
}

static void Dispatch(EisRoute& e)
{
    ei_dispatch(e.eis);
    HandleEvents(e);
}

// The connection given up; the records not yet answered wait for the
// next one.
static void Disconnect(EisRoute& e)
{
    Resend(e, true);
    ForgetDevice(e);
    // A compositor lets go of what a connection held.
    e.deviceDown = e.leftDown = e.answeredDevice = e.answeredLeft = 0;
    if (e.confirmation != nullptr)
        e.confirmation = ei_ping_unref(e.confirmation);
    if (e.eis != nullptr)
        ei_unref(e.eis);
    e.eis = nullptr;
    if (e.kwinCookie != 0 && !e.desktop.gone) {  // else KWin keeps it until the bus name goes
        e.desktop.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
        std::string ignored;
        sd_bus_message* reply = nullptr;
        CallDesktop(e.desktop, e.desktop.name.c_str(), "/org/kde/KWin/EIS/RemoteDesktop",
                    "org.kde.KWin.EIS.RemoteDesktop", "disconnect", &reply, ignored, "i",
                    e.kwinCookie);
        DropReply(reply);
    }
    e.kwinCookie = 0;
    StopMutterSession(e.desktop);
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
static void RoundTrip(EisRoute& e, long long deadline)
{
    if (LibeiMovedOn(e))
        HandleEvents(e);
    if (e.eisOver)
        return;
    if (e.confirmation != nullptr)
        ei_ping_unref(e.confirmation);
    e.confirmation = ei_new_ping(e.eis);
    e.confirmed = false;
    ei_ping(e.confirmation);
    while (!e.confirmed && !e.eisOver && AwaitSocket(ei_get_fd(e.eis), POLLIN, deadline))
        Dispatch(e);
}

// At a stop: every record sent and answered, on a device that may come
// meanwhile; then the emulation ended and a last round trip.
static void Confirm(Route& route, long long deadline)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr) {
        e.handedTo->ops->confirm(*e.handedTo, deadline);
        return;
    }
    if (e.eis == nullptr)
        return;
    SendAndPingReady(e);
    while (!e.unanswered.empty() && !e.eisOver && AwaitSocket(ei_get_fd(e.eis), POLLIN, deadline)) {
        Dispatch(e);
        SendAndPingReady(e);
    }
    if (CanSend(e)) {
        ei_device_stop_emulating(e.device);
        e.state = DeviceState::Resumed;
    }
    RoundTrip(e, deadline);
}

// The EIS connection's socket: from a remote desktop session of mutter's,
// or from KWin, for a pointer (KWin's capability 2). -1 with why not;
// `absent` where this compositor has no EIS for input.
static int EisSocket(EisRoute& e, std::string& reason, bool& absent)
{
    sd_bus_message* reply = nullptr;
    int r = 0;
    if (OnKwin(e)) {
        r = CallDesktop(e.desktop, e.desktop.name.c_str(), "/org/kde/KWin/EIS/RemoteDesktop",
                        "org.kde.KWin.EIS.RemoteDesktop", "connectToEIS", &reply, reason, "i", 2);
    } else {
        if (!CreateMutterSession(e.desktop, reason))
            return -1;
        r = CallOnSession(e.desktop, "ConnectToEIS", &reply, reason, "a{sv}", 0);
    }
    if (r == -EBADR) {  // no such object or method
        absent = true;
        reason = Compositor(e) + " " + reason;
    }
    int fd = -1;
    if (r >= 0 && sd_bus_message_read(reply, "h", &fd) >= 0) {
        fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the reply owns its own
        if (OnKwin(e))
            sd_bus_message_read(reply, "i", &e.kwinCookie);
    }
    DropReply(reply);
    if (r >= 0 && fd < 0)
        reason = std::string("can't take its socket: ") + std::strerror(errno);
    return fd;
}

// The EIS connection, with the pointer resumed (mutter's session started):
// all by the deadline.
static bool Connect(EisRoute& e, std::string& reason, bool& absent)
{
    absent = false;
    e.eisOver = false;
    e.desktop.callDeadline = Now() + kServerWaitMillis * kNanosPerMilli;
    const int fd = EisSocket(e, reason, absent);
    if (fd < 0)
        return false;
    e.eis = ei_new_sender(nullptr);
    ei_log_set_handler(e.eis, OnLibeiLog);
    ei_log_set_priority(e.eis, EI_LOG_PRIORITY_ERROR);
    ei_configure_name(e.eis, "pointerpipe");
    if (const int r = ei_setup_backend_fd(e.eis, fd); r < 0) {
        reason = "can't speak to " + EisName(e) + ": " + std::strerror(-r);
        return false;
    }

    sd_bus_message* reply = nullptr;
    if (!OnKwin(e) && CallOnSession(e.desktop, "Start", &reply, reason) < 0)
        return false;
    DropReply(reply);
    while (!CanSend(e) && !e.eisOver) {
        if (!AwaitSocket(ei_get_fd(e.eis), POLLIN, e.desktop.callDeadline)) {
            reason = EisName(e) + " offers no absolute pointer";
            e.desktop.unanswered = true;
            return false;
        }
        Dispatch(e);
    }
    if (e.eisOver) {
        reason = EisName(e) + " ended the connection";
        return false;
    }
    e.barrierTrouble = OnKwin(e) ? KwinBarrierTrouble() : BarrierTrouble{};
    return true;
}

// The seat gains a pointer with the EIS device where it had none, and its
// clients bind it a little later: records before that reach no window (on
// a headless seat, 15 to 31 of 300 on KWin 6.3, 28 to 104 on mutter 48).
// So the seat is watched on the Wayland socket, from before the device to
// its clients' taking it up, bounded; where the socket can't be had,
// nothing waits.
static bool ConnectForSeatsClients(EisRoute& e, std::string& reason, bool& absent)
{
    WaylandClient seatWatch;
    std::string noSocket;
    bool offered = false;
    const bool watching = OpenWayland(seatWatch, noSocket, offered);
    const bool connected = Connect(e, reason, absent);
    if (connected && watching)
        AwaitWaylandClients(seatWatch);
    if (watching)
        CloseWayland(seatWatch);
    return connected;
}

// A monitor where KWin's EIS can't reach it: the input goes to KWin's fake
// input from now on, which reaches every monitor wherever it lies, with
// the buttons held pressed there and what waited sent there. Without it,
// said once, a point there goes to the nearest monitor EIS reaches.
static void HandOverIfUnreachable(EisRoute& e)
{
    if (!e.unreachable || e.handedTo != nullptr || !OnKwin(e))
        return;
    const std::string why = "KWin's EIS can't reach a monitor left of or above KWin's (0, 0): "
                            "libei drops a point there";
    if (e.fakeInput == nullptr)
        e.fakeInput = CreateRoute(kKwinFakeInput);
    Route& to = *e.fakeInput;
    const OpenResult opened = to.ops->open(to);
    if (opened.outcome != Opening::Opened) {
        e.unreachable = false;  // tried again with the next device
        Complain(e.reachTrouble, why + ", and " + opened.reason +
                                     ": records there go to the nearest monitor it reaches");
        return;
    }
    if (CanSend(e)) {
        for (int button : {1, 3})
            if ((e.deviceDown >> (button - 1)) & 1u)
                SendButton(e, button, false);
        ei_device_frame(e.device, ei_now(e.eis));
        ei_device_stop_emulating(e.device);
        e.state = DeviceState::Resumed;
        RoundTrip(e, Now() + kServerWaitMillis * kNanosPerMilli);
    }
    // What waits goes to the fake input, from the buttons held before it.
    const unsigned held = e.sent > 0 ? e.unanswered[e.sent - 1].heldAfter : e.answeredDown;
    std::vector<Held> waiting(e.unanswered.begin() + static_cast<std::ptrdiff_t>(e.sent),
                              e.unanswered.end());
    Disconnect(e);
    e.unanswered.clear();
    CloseDesktopBus(e.desktop);
    e.handedTo = &to;
    Say(why + ": pointer input goes to " + to.ops->where(to));
    for (int button : {1, 3})
        if ((held >> (button - 1)) & 1u)
            to.ops->button(to, button, true);
    waiting.push_back({std::move(e.queued), e.queuedDown, 0, 0, nullptr});  // a record under way
    e.queued.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        for (const Input& input : waiting[i].inputs)
            if (input.isMotion)
                to.ops->motion(to, input.x, input.y);
            else
                to.ops->button(to, input.button, input.pressed);
        if (i + 1 < waiting.size())
            to.ops->endRecord(to);
    }
}

static void Close(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr)  // its compositor went too: the next open chooses afresh
        e.handedTo->ops->close(*e.handedTo);
    e.handedTo = nullptr;
    Disconnect(e);
    CloseDesktopBus(e.desktop);
    // What waited for an answer was for the compositor that went; the one
    // that takes its place holds no button.
    for (Held& record : e.unanswered)
        if (record.ping != nullptr)
            ei_ping_unref(record.ping);
    e.unanswered.clear();
    e.queued.clear();
    e.sent = 0;
    e.queuedDown = e.answeredDown = 0;
    e.holdDeadline = -1;
}

static OpenResult Open(Route& route)
{
    EisRoute& e = Own(route);
    OpenResult result;
    bool offered = false;
    if (!OpenDesktopBus(e.desktop, result.reason, offered)) {
        result.outcome = offered ? Opening::Refused : Opening::NotOffered;
        return result;
    }
    result.compositor = Compositor(e);
    bool absent = false;
    if (!ConnectForSeatsClients(e, result.reason, absent)) {
        result.outcome = absent                 ? Opening::NotOffered
                         : e.desktop.unanswered ? Opening::Unanswered
                                                : Opening::Refused;
        if (!absent)
            result.reason = EisName(e) + ": " + result.reason;
        Disconnect(e);
        CloseDesktopBus(e.desktop);
        return result;
    }
    HandOverIfUnreachable(e);
    result.outcome = Opening::Opened;
    return result;
}

// A connection for the input, made anew after the compositor ended the
// last one or mutter's layout changed. False, said once, while none can be
// had: the records then wait for the next.
static bool HaveConnection(EisRoute& e)
{
    if (e.eis != nullptr && !e.eisOver && !MutterSessionOver(e.desktop))
        return true;
    Disconnect(e);
    // mutter ends the session at the lock and holds a new one asked for
    // under it until the unlock, when the record that asked would reach a
    // window. Under the lock no window takes a record anyway.
    if (!OnKwin(e) && e.desktop.locked)
        return false;
    std::string trouble;
    bool absent = false;
    if (ConnectForSeatsClients(e, trouble, absent)) {
        e.inputTrouble = {};
        return true;
    }
    Disconnect(e);
    Complain(e.inputTrouble, EisName(e) + ": " + trouble);
    return false;
}

static void Motion(Route& route, int32_t x, int32_t y)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr) {
        e.handedTo->ops->motion(*e.handedTo, x, y);
        return;
    }
    if (KwinBarriersMatter(e.regions.size()) && !e.barrierTrouble.what.empty() && !e.barrierSaid) {
        Say(e.barrierTrouble.Line());
        e.barrierSaid = true;
    }
    e.queued.push_back({true, x, y, 0, false});
}

static void Button(Route& route, int button, bool pressed)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr) {
        e.handedTo->ops->button(*e.handedTo, button, pressed);
        return;
    }
    e.queued.push_back({false, 0, 0, button, pressed});
    const unsigned bit = 1u << (button - 1);
    e.queuedDown = pressed ? e.queuedDown | bit : e.queuedDown & ~bit;
}

// Records wait this long for a device that may be sent input: KWin
// replaces its own within milliseconds of a relayout.
constexpr int kDeviceWaitMillis = kServerWaitMillis;

// Sends what waits, once there is a device to send it to: the record waits
// for one, bounded, unless the last wait was in vain (until a device takes
// input again); then what waits is lost, said once.
static void SendWaiting(EisRoute& e)
{
    if (e.handedTo != nullptr || e.unanswered.size() == e.sent)
        return;
    if (HaveConnection(e))
        SendReady(e);
    else
        e.holdDeadline = Now();  // no connection: nothing to wait for
    if (e.sent < e.unanswered.size() && e.holdDeadline < 0)
        e.holdDeadline = Now() + kDeviceWaitMillis * kNanosPerMilli;
    // One bound for the whole wait: KWin's messages meanwhile (a device
    // removed, or added but not yet resumed, a round trip answered) don't
    // end it, and a device that comes and goes in it doesn't lengthen it.
    const long long until = e.holdDeadline;
    while (e.sent < e.unanswered.size()) {
        if (e.eis == nullptr || e.eisOver) {  // ended meanwhile: a new connection, within the wait
            if (Now() >= until || !HaveConnection(e))
                break;
            SendReady(e);
            continue;
        }
        if (!AwaitSocket(ei_get_fd(e.eis), POLLIN, until))
            break;
        Dispatch(e);
        HandOverIfUnreachable(e);
        if (e.handedTo != nullptr)
            return;
        SendReady(e);
    }
    if (e.sent == e.unanswered.size())
        return;
    e.holdDeadline = until;  // in vain: what comes next doesn't wait until a device takes input
    if (e.eis != nullptr)
        Complain(e.inputTrouble, (e.state == DeviceState::Paused && e.device != nullptr
                                      ? Compositor(e) + " has paused the pointer"
                                      : EisName(e) + " has no pointer to send to") +
                                     ": input is lost until it resumes one");
    while (e.unanswered.size() > e.sent) {
        if (e.unanswered.back().ping != nullptr)
            ei_ping_unref(e.unanswered.back().ping);
        e.unanswered.pop_back();
    }
}

// The record ends: it is sent with a frame and a round trip after it, or
// waits for a device.
static void EndRecord(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr) {
        e.handedTo->ops->endRecord(*e.handedTo);
        return;
    }
    e.unanswered.push_back({std::move(e.queued), e.queuedDown, 0, 0, nullptr});
    e.queued.clear();
    SendWaiting(e);
}

// What the compositor sent is taken at once, as it may be waiting on an
// answer.
static bool TakeIncoming(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr)
        return e.handedTo->ops->takeIncoming(*e.handedTo);
    if (!ProcessDesktopBus(e.desktop))
        return false;
    if (e.eis != nullptr) {
        Dispatch(e);
        HandOverIfUnreachable(e);
        if (e.handedTo != nullptr)
            return true;
        SendReady(e);
        if (e.pingDue >= 0 && Now() >= e.pingDue) {
            if (CanSend(e))
                PingAfterLast(e);
            e.pingDue = -1;
        }
    }
    if (e.eisOver)
        Disconnect(e);  // its socket would keep the wait awake; the next record connects anew
    return !QueuedOnDesktopBus(e.desktop) || ProcessDesktopBus(e.desktop);
}

// libei has written each request as it was made; what comes back is
// taken when it comes, and what the bus calls of a record left queued, now.
static bool SendWhatFits(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr)
        return e.handedTo->ops->sendWhatFits(*e.handedTo);
    return !QueuedOnDesktopBus(e.desktop) || ProcessDesktopBus(e.desktop);
}

static short BlockedOn(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr)
        return e.handedTo->ops->blockedOn(*e.handedTo);
    return e.eis != nullptr && e.unanswered.size() >= kRecordsInFlight ? POLLIN : 0;
}

static long long DueAt(Route& route)
{
    EisRoute& e = Own(route);
    return e.handedTo != nullptr ? -1 : e.pingDue;
}

static std::string GoneLine(Route& route)
{
    EisRoute& e = Own(route);
    return e.handedTo != nullptr ? e.handedTo->ops->goneLine(*e.handedTo)
                                 : DesktopGoneLine(e.desktop);
}

static std::string Where(Route& route)
{
    EisRoute& e = Own(route);
    return e.handedTo != nullptr ? e.handedTo->ops->where(*e.handedTo)
                                 : Compositor(e) + " on the session bus through its EIS";
}

static int Connection(Route& route)
{
    EisRoute& e = Own(route);
    return e.handedTo != nullptr      ? e.handedTo->ops->connection(*e.handedTo)
           : e.eis != nullptr         ? ei_get_fd(e.eis)
           : e.desktop.bus != nullptr ? sd_bus_get_fd(e.desktop.bus)
                                      : -1;
}

static int SideConnection(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr)
        return e.handedTo->ops->sideConnection(*e.handedTo);
    return e.eis != nullptr && e.desktop.bus != nullptr ? sd_bus_get_fd(e.desktop.bus) : -1;
}

static bool SessionGoesOn(Route&)
{
    return WaylandSocketListens();
}

// KWin's screens, as its outputs on a Wayland connection of the facts' own
// (EIS has its regions only while a device lives); unknown, as if two.
static RouteFacts Facts(Route& route)
{
    EisRoute& e = Own(route);
    if (e.handedTo != nullptr && e.handedTo->ops->facts != nullptr)
        return e.handedTo->ops->facts(*e.handedTo);
    const BusCompositor& bus = *e.desktop.compositor;
    RouteFacts facts{
        bus.process, e.regions.size(), {}, {bus.lockService, bus.lockQueryPath, bus.lockInterface}};
    if (!OnKwin(e))
        return facts;
    WaylandClient outputs;
    std::string reason;
    bool offered = false;
    const bool counted = OpenWayland(outputs, reason, offered);
    const std::size_t screens = counted ? WaylandOutputs(outputs).size() : 2;
    if (counted)
        CloseWayland(outputs);
    facts.barriers = KwinBarriersMatter(screens) ? e.barrierTrouble : BarrierTrouble{};
    return facts;
}

static Route* CreateOn(const RouteOps& ops, const BusCompositor& compositor)
{
    auto* e = new EisRoute();
    e->ops = &ops;
    e->desktop.compositor = &compositor;
    return e;
}

static Route* CreateMutter()
{
    return CreateOn(kMutterEis, kMutterOnBus);
}

static Route* CreateKwin()
{
    return CreateOn(kKwinEis, kKwinOnBus);
}

static void Destroy(Route* route)
{
    Close(*route);
    DestroyRoute(Own(*route).fakeInput);
    delete &Own(*route);
}

// Both compositors' tables: one implementation, whose instances differ in
// the compositor they are made for.
static constexpr RouteOps EisOps(const RouteDescription& description, Route* (*create)())
{
    return {
        .description = &description,
        .create = create,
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
        .sideConnection = SideConnection,
        .dueAt = DueAt,
        .facts = Facts,
    };
}

const RouteOps kMutterEis = EisOps(kMutterEisRoute, CreateMutter);
const RouteOps kKwinEis = EisOps(kKwinEisRoute, CreateKwin);
