// Writing side of the record format, for the tools, tests and benchmark.
// The daemon itself only reads records.
#pragma once

#include <cstdint>
#include <cstring>

#include "record.hpp"

inline RecordBytes EncodeRecord(const PointerRecord& record, uint16_t reserved = 0)
{
    RecordBytes bytes;
    std::memcpy(bytes.data(), &record, kRecordSize);
    std::memcpy(bytes.data() + 2, &reserved, sizeof reserved);
    return bytes;
}

// A motion record into an area; the common case for writers.
inline RecordBytes MotionRecord(int32_t x, int32_t y, int32_t left, int32_t top, int32_t width,
                                int32_t height, uint16_t buttons = 0)
{
    return EncodeRecord({buttons, x, y, 1, left, top, width, height});
}
