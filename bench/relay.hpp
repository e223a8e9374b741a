// What the relays share: the daemon's read pattern, one record per read(2)
// from the FIFO, blocking, and the motion it maps to.
#pragma once

#include <fcntl.h>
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
