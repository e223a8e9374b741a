// Watching what pointer input an X server generates: motion, press and
// release events selected on the root window from our own connection.
// (XRecord was tried and found to deliver late and drop events under load.)
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

enum class PointerEventKind { Motion, Press, Release };

struct PointerEvent {
    int64_t monotonicNanos;  // CLOCK_MONOTONIC when the event was taken in
    PointerEventKind kind;
    int x, y;         // root position
    unsigned button;  // for presses and releases
};

int64_t MonotonicNanos();

// Connects and selects pointer events on the root window; when it returns,
// the server is already reporting. Null when the display can't be opened.
Display* OpenObserver(const char* displayName);

// Waits up to timeoutMillis (negative: for ever) for the next pointer event.
// False on timeout or when the connection is gone.
bool NextPointerEvent(Display* display, int timeoutMillis, PointerEvent& event);

// "motion 511 383", "press 1", "release 3".
const char* DescribeEvent(const PointerEvent& event, char* text, int size);
