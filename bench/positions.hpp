// The positions every contender is driven to, and the pacing of the
// latency run (on CLOCK_MONOTONIC, the clock the observer stamps with).
#pragma once

#include <time.h>

#include "records.hpp"

constexpr Pixel kWarmUp{900, 700};
constexpr long long kLatencyIntervalNanos = 1000000;

// Alternating, so that every record is a real motion.
constexpr Pixel ThroughputPosition(long i)
{
    return i % 2 == 0 ? Pixel{100, 100} : Pixel{200, 200};
}

// Latency samples go to PixelOf(i), so each event names its record.

inline void SleepUntil(long long nanos)
{
    const timespec at{static_cast<time_t>(nanos / 1000000000),
                      static_cast<long>(nanos % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}
