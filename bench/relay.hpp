// What the relays share: the daemon's read pattern, one record per read(2)
// from the FIFO, blocking, and the motion it maps to.
#pragma once

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "config.hpp"
#include "record.hpp"

struct Motion {
    int16_t x, y;
};

inline int OpenThePipe()
{
    return open(kPipePath, O_RDONLY);
}

// The next record's motion; waits while the pipe has no writer.
inline Motion NextMotion(int pipe)
{
    RecordBytes buffer;
    while (read(pipe, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size()))
        usleep(20000);
    const PointerRecord r = DecodeRecord(buffer);
    return {static_cast<int16_t>(MapToScreen(r.areaLeft, r.areaWidth, r.x)),
            static_cast<int16_t>(MapToScreen(r.areaTop, r.areaHeight, r.y))};
}

// The daemon's rule: 64 records at once, then one a millisecond.
inline void AwaitMouseRate()
{
    static long long due = 0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long at = now.tv_sec * 1000000000LL + now.tv_nsec;
    due = due > at ? due : at;
    const long long turn = due - (kMouseBurstRecords - 1) * kMouseReportNanos;
    if (turn > at) {
        const timespec until = {static_cast<time_t>(turn / 1000000000),
                                static_cast<long>(turn % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
    due += kMouseReportNanos;
}
