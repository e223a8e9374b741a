// Watching what pointer input an X server generates: every motion, press and
// release, whatever windows exist and whoever else selects pointer events.
// XInput 2 raw events on the root window give that: core events go to the
// window under the pointer, and only one client may select ButtonPress on a
// window. (XRecord was tried and found to deliver late and drop events under
// load.)
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

enum class PointerEventKind { Motion, Press, Release };

struct PointerEvent {
    int64_t monotonicNanos;  // CLOCK_MONOTONIC when the event was taken in
    PointerEventKind kind;
    int x, y;         // the pointer's root position after it
    unsigned button;  // for presses and releases
};

int64_t MonotonicNanos();

// Connects and selects raw pointer events on the root window; when it
// returns, the server is already reporting. Null when the display can't be
// opened or has no XInput 2.
Display* OpenObserver(const char* displayName);

// Waits up to timeoutMillis (negative: for ever) for the next pointer event.
// False on timeout or when the connection is gone.
bool NextPointerEvent(Display* display, int timeoutMillis, PointerEvent& event);

// "motion 511 383", "press 1", "release 3".
const char* DescribeEvent(const PointerEvent& event, char* text, int size);
