#include "observe.hpp"

#include <X11/extensions/XInput2.h>

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

// Per connection: XInput's opcode, where the pointer is, and which source
// devices are XTEST's. Their raw motion carries the position asked for
// (XTestFakeMotionEvent, as pointerpipe sends); any other device's carries
// deltas or device units, so the server is asked where the pointer went.
struct Observed {
    int opcode = 0;
    int x = 0, y = 0;
    std::map<int, bool> xtest;
};
static std::map<Display*, Observed> observed;

int64_t MonotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

static void QueryPointer(Display* display, Observed& state)
{
    Window root, child;
    int winX, winY;
    unsigned mask;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &state.x, &state.y, &winX,
                  &winY, &mask);
}

Display* OpenObserver(const char* displayName, Watching how)
{
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr)
        return nullptr;
    Observed& state = observed[display] = Observed{};  // a new connection may reuse the address
    if (how == Watching::RootWindow) {
        XSelectInput(display, DefaultRootWindow(display),
                     PointerMotionMask | ButtonPressMask | ButtonReleaseMask);
        XSync(display, False);
        return display;
    }
    // 2.1 or later: raw events come also while a client holds a grab.
    int opcode, event, error, major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success || minor < 1) {
        observed.erase(display);
        XCloseDisplay(display);
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    state.opcode = opcode;
    QueryPointer(display, state);  // also waits until the selection holds
    return display;
}

static bool IsXtest(Display* display, Observed& state, int device)
{
    const auto known = state.xtest.find(device);
    if (known != state.xtest.end())
        return known->second;
    bool xtest = false;
    int count = 0;
    if (XIDeviceInfo* info = XIQueryDevice(display, device, &count)) {
        xtest = std::strstr(info->name, "XTEST") != nullptr;
        XIFreeDeviceInfo(info);
    }
    return state.xtest[device] = xtest;
}

// Where the pointer went. An XTEST position is confined to the screen, as the
// server confines the pointer.
static void FollowMotion(Display* display, Observed& state, const XIRawEvent& raw)
{
    if (!IsXtest(display, state, raw.sourceid)) {
        QueryPointer(display, state);
        return;
    }
    const int limit[2] = {DisplayWidth(display, DefaultScreen(display)) - 1,
                          DisplayHeight(display, DefaultScreen(display)) - 1};
    const double* value = raw.valuators.values;
    for (int axis = 0; axis < 2 && axis < raw.valuators.mask_len * 8; ++axis)
        if (XIMaskIsSet(raw.valuators.mask, axis)) {
            const int at = std::clamp(static_cast<int>(*value++), 0, limit[axis]);
            (axis == 0 ? state.x : state.y) = at;
        }
}

static bool WaitReadable(Display* display, int64_t deadline)
{
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    const int64_t left = deadline < 0 ? -1 : (deadline - MonotonicNanos()) / 1000000;
    if (deadline >= 0 && left < 0)
        return false;
    return poll(&fd, 1, static_cast<int>(left)) > 0 && !(fd.revents & (POLLERR | POLLHUP));
}

// An XInput 2 raw motion, press or release, as a pointer event.
static bool RawPointerEvent(Display* display, Observed& state, XGenericEventCookie& cookie,
                            PointerEvent& event)
{
    if (cookie.extension != state.opcode || !XGetEventData(display, &cookie))
        return false;
    const XIRawEvent& raw = *static_cast<XIRawEvent*>(cookie.data);
    bool pointerEvent = true;
    switch (cookie.evtype) {
    case XI_RawMotion:
        FollowMotion(display, state, raw);
        event.kind = PointerEventKind::Motion;
        event.button = 0;
        break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease:
        event.kind = cookie.evtype == XI_RawButtonPress ? PointerEventKind::Press
                                                        : PointerEventKind::Release;
        event.button = static_cast<unsigned>(raw.detail);
        break;
    default:
        pointerEvent = false;
    }
    XFreeEventData(display, &cookie);
    event.x = state.x;
    event.y = state.y;
    return pointerEvent;
}

bool NextPointerEvent(Display* display, int timeoutMillis, PointerEvent& event)
{
    Observed& state = observed[display];
    const int64_t deadline =
        timeoutMillis < 0 ? -1 : MonotonicNanos() + int64_t{timeoutMillis} * 1000000;
    for (;;) {
        if (XPending(display) == 0) {
            if (!WaitReadable(display, deadline))
                return false;
            continue;
        }
        XEvent xevent;
        XNextEvent(display, &xevent);
        event.monotonicNanos = MonotonicNanos();
        switch (xevent.type) {
        case MotionNotify:
            event.kind = PointerEventKind::Motion;
            event.x = xevent.xmotion.x_root;
            event.y = xevent.xmotion.y_root;
            event.button = 0;
            return true;
        case ButtonPress:
        case ButtonRelease:
            event.kind =
                xevent.type == ButtonPress ? PointerEventKind::Press : PointerEventKind::Release;
            event.x = xevent.xbutton.x_root;
            event.y = xevent.xbutton.y_root;
            event.button = xevent.xbutton.button;
            return true;
        case GenericEvent:
            if (RawPointerEvent(display, state, xevent.xcookie, event))
                return true;
            break;
        default:
            break;
        }
    }
}

const char* DescribeEvent(const PointerEvent& event, char* text, std::size_t size)
{
    if (event.kind == PointerEventKind::Motion)
        std::snprintf(text, size, "motion %d %d", event.x, event.y);
    else
        std::snprintf(text, size, "%s %u",
                      event.kind == PointerEventKind::Press ? "press" : "release", event.button);
    return text;
}
