// pointerpipe's fixed values, each with why. None comes from the command
// line, a file or the environment: writers and sessions rely on them as they
// stand.
#pragma once

#include <unistd.h>

// Where record writers write. The daemon never creates it.
constexpr const char* kPipePath = "/opt/kavrenot/comReadPipe";

// The local display, whatever $DISPLAY says: the records drive the screen
// in front of the user, not the display of whoever started the daemon.
constexpr const char* kDisplayName = ":0.0";

// A pipe that can't be opened is tried again, and reported, once a second,
// and every open is followed by this pause before the first read.
constexpr unsigned kOpenRetrySeconds = 1;

// With no writer connected, how often the pipe is looked at again: a new
// writer's first record waits at most this long.
constexpr useconds_t kIdlePollMicros = 20000;

// Before each button request: presses and releases are paced like a hand's,
// 20 a second at most, whatever a writer sends.
constexpr useconds_t kButtonPauseMicros = 50000;

// After a stop signal, how often waits are interrupted until the loop
// notices: a signal that lands just before a blocking call can't end it.
constexpr long kStopWakeNanos = 10000000;
