#include "observe.hpp"

#include <poll.h>
#include <time.h>

#include <cstdio>

int64_t MonotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

Display* OpenObserver(const char* displayName)
{
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr)
        return nullptr;
    XSelectInput(display, DefaultRootWindow(display),
                 PointerMotionMask | ButtonPressMask | ButtonReleaseMask);
    XSync(display, False);
    return display;
}

static bool WaitReadable(Display* display, int64_t deadline)
{
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    const int64_t left = deadline < 0 ? -1 : (deadline - MonotonicNanos()) / 1000000;
    if (deadline >= 0 && left < 0)
        return false;
    return poll(&fd, 1, static_cast<int>(left)) > 0 && !(fd.revents & (POLLERR | POLLHUP));
}

bool NextPointerEvent(Display* display, int timeoutMillis, PointerEvent& event)
{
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
        default:
            break;
        }
    }
}

const char* DescribeEvent(const PointerEvent& event, char* text, int size)
{
    if (event.kind == PointerEventKind::Motion)
        std::snprintf(text, size, "motion %d %d", event.x, event.y);
    else
        std::snprintf(text, size, "%s %u",
                      event.kind == PointerEventKind::Press ? "press" : "release", event.button);
    return text;
}
