// The positions every contender is driven to, and the pacing of the
// latency run (on CLOCK_MONOTONIC, the clock the observer stamps with).
#pragma once

#include <time.h>

struct Position {
    int x, y;
};

constexpr Position kWarmUp{900, 700};
constexpr long long kLatencyIntervalNanos = 1000000;

// Alternating, so that every record is a real motion.
constexpr Position ThroughputPosition(long i)
{
    return i % 2 == 0 ? Position{100, 100} : Position{200, 200};
}

// Unique for each of the latency samples, so each event names its record.
constexpr Position LatencyPosition(long i)
{
    return {static_cast<int>(10 + i % 1000), static_cast<int>(10 + 10 * (i / 1000))};
}

constexpr long LatencyIndex(int x, int y)
{
    return (y - 10) / 10 * 1000 + (x - 10);
}

inline void SleepUntil(long long nanos)
{
    const timespec at{static_cast<time_t>(nanos / 1000000000),
                      static_cast<long>(nanos % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
}
