// Records and positions that the tests and the benchmark drive the daemon
// with.
#pragma once

#include <cstdint>

#include "record.hpp"

// A motion record into an area.
inline RecordBytes MotionRecord(int32_t x, int32_t y, int32_t left, int32_t top, int32_t width,
                                int32_t height, uint16_t buttons = 0)
{
    return EncodeRecord({buttons, x, y, 1, left, top, width, height});
}

// A record that moves the pointer to exactly (x, y): a one-pixel area.
inline RecordBytes MotionTo(int x, int y, uint16_t buttons = 0)
{
    return MotionRecord(1, 1, x, y, 1, 1, buttons);
}

inline RecordBytes ButtonsOnly(uint16_t buttons)
{
    return EncodeRecord({buttons, 0, 0, 0, 0, 0, 0, 0});
}

struct Pixel {
    int x, y;
};

// A distinct pixel for each of up to 758,000 records, 1000 a row from
// (10, 10), and back: an observed motion tells which record caused it.
constexpr Pixel PixelOf(long index)
{
    return {static_cast<int>(10 + index % 1000), static_cast<int>(10 + index / 1000)};
}

constexpr long IndexOf(int x, int y)
{
    return (y - 10) * 1000L + (x - 10);
}
