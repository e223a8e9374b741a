// Watching what pointer input an X server generates, from a connection of
// our own, in one of two ways. (XRecord was tried and found to deliver late
// and drop events under load.)
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>

enum class PointerEventKind { Motion, Press, Release };

struct PointerEvent {
    int64_t monotonicNanos;  // CLOCK_MONOTONIC when the event was taken in
    PointerEventKind kind;
    int x, y;         // the pointer's root position after it
    unsigned button;  // for presses and releases
};

int64_t MonotonicNanos();

enum class Watching {
    // Core events selected on the root window: every motion, pointer warps
    // included, at its exact position, but only where no window covers the
    // pointer, and only one client may select presses there. For an X
    // server without windows: the tests' and the benchmark's Xvfb.
    RootWindow,
    // XInput 2 raw events: every motion, press and release, over any window
    // and beside any other client, but not pointer warps (XWarpPointer),
    // which make no raw events. For a desktop: pointerpipe-watch.
    AllWindows,
};

// Connects and selects pointer events; when it returns, the server is
// already reporting. Null when the display can't be opened (or, for
// AllWindows, has no XInput 2.1).
Display* OpenObserver(const char* displayName, Watching how);

// Waits up to timeoutMillis (negative: for ever) for the next pointer event.
// False on timeout or when the connection is gone.
bool NextPointerEvent(Display* display, int timeoutMillis, PointerEvent& event);

// "motion 511 383", "press 1", "release 3".
const char* DescribeEvent(const PointerEvent& event, char* text, std::size_t size);
