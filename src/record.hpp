// The pure half of pointerpipe: what the 32 bytes of a record mean, where a
// record puts the pointer and which buttons it changes, and how a writer
// lays a record out. No I/O here, so the daemon, its tools, tests and fuzzer
// share exactly the same rules.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "config.hpp"

// One pointer report as the writer lays it out: little-endian, no framing
// but the fixed size. Bytes 2-3 are reserved; here they are the padding
// before `x`, so nothing ever reads them.
struct PointerRecord {
    uint16_t buttons;  // bit 0: X button 1, bit 2: X button 3; 0: no report
    int32_t x;         // 0..65535 spans the target area's width
    int32_t y;         // 0..65535 spans its height
    int32_t move;      // non-zero asks for a motion
    int32_t areaLeft;
    int32_t areaTop;
    int32_t areaWidth;
    int32_t areaHeight;
};

constexpr std::size_t kRecordSize = 32;
using RecordBytes = std::array<unsigned char, kRecordSize>;

static_assert(sizeof(PointerRecord) == kRecordSize);
static_assert(std::is_trivially_copyable_v<PointerRecord>);
static_assert(offsetof(PointerRecord, buttons) == 0);
static_assert(offsetof(PointerRecord, x) == 4);
static_assert(offsetof(PointerRecord, y) == 8);
static_assert(offsetof(PointerRecord, move) == 12);
static_assert(offsetof(PointerRecord, areaLeft) == 16);
static_assert(offsetof(PointerRecord, areaTop) == 20);
static_assert(offsetof(PointerRecord, areaWidth) == 24);
static_assert(offsetof(PointerRecord, areaHeight) == 28);
static_assert(std::endian::native == std::endian::little,
              "records are copied as they lie in the pipe: little-endian only");

constexpr int32_t kButton1Mask = 0x0001;
constexpr int32_t kButton3Mask = 0x0004;

inline PointerRecord DecodeRecord(const RecordBytes& bytes)
{
    PointerRecord record;
    std::memcpy(&record, bytes.data(), kRecordSize);
    return record;
}

// The writing half, for the tools and the tests; the daemon only reads.
inline RecordBytes EncodeRecord(const PointerRecord& record, uint16_t reserved = 0)
{
    RecordBytes bytes;
    std::memcpy(bytes.data(), &record, kRecordSize);
    std::memcpy(bytes.data() + 2, &reserved, sizeof reserved);
    return bytes;
}

// Maps a position on the 0..65535 scale into [origin, origin + size - 1].
// Worked in 64 bits so no input overflows, then saturated to the X
// protocol's 16-bit coordinates: Xlib would keep only the low 16 bits and
// send a far-right position to the left edge.
constexpr int64_t MappedPosition(int32_t origin, int32_t size, int32_t position)
{
    return origin + (int64_t{size} - 1) * position / 65535;
}

constexpr int32_t MapToScreen(int32_t origin, int32_t size, int32_t position)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(MappedPosition(origin, size, position), INT16_MIN, INT16_MAX));
}

// The inverse, for writers: the smallest position whose motion lands on
// pixel `offset` of an area `size` pixels long, or 0 where none does (0
// itself asks for no motion). Every pixel of an area up to 65535 pixels
// long is reached; a longer area has more pixels than the scale has
// positions, and a pixel outside the X protocol's coordinates is never
// reached, only saturated to.
constexpr int32_t PositionForPixel(int32_t origin, int32_t size, int32_t offset)
{
    if (size < 1 || offset < 0 || offset >= size)
        return 0;
    const int64_t target = int64_t{origin} + offset;
    if (target < INT16_MIN || target > INT16_MAX)
        return 0;
    // The mapping never falls, so the first position at or past the pixel
    // is the only candidate: ceil(offset * 65535 / (size - 1)), at least 1.
    const int64_t below = size == 1 ? 0 : (int64_t{offset} * 65535 + size - 2) / (size - 1);
    const auto position = static_cast<int32_t>(std::max<int64_t>(below, 1));
    return MappedPosition(origin, size, position) == target ? position : 0;
}

// Any non-zero `move` asks for a motion: 256 and INT32_MIN as much as 1.
constexpr bool AsksForMotion(int32_t move)
{
    return move != 0;
}

// A motion is made only when asked for and both coordinates are non-zero.
constexpr bool WantsMotion(bool move, int32_t x, int32_t y)
{
    return move && x != 0 && y != 0;
}

// The driving bits (button 1, button 3) that applying `buttons` over the
// last applied state changes. A zero state carries no report.
constexpr int32_t ChangedButtons(int32_t applied, int32_t buttons)
{
    if (buttons == 0)
        return 0;
    return (applied ^ buttons) & (kButton1Mask | kButton3Mask);
}

// The state to remember after a record: the whole non-zero state.
constexpr int32_t NextButtonState(int32_t applied, int32_t buttons)
{
    return buttons != 0 ? buttons : applied;
}

// What one record does, in the order the daemon does it: a motion to a
// desktop pixel, where it asks for one; then each button whose state
// changed, button 1 before button 3, each after its pause; then the end of
// the record, when its input goes out together. The daemon carries it out,
// the decoder tells it, the fuzzer and the tests check it.
struct ButtonChange {
    int button = 0;  // 1 or 3
    bool pressed = false;
    int pauseMillis = 0;  // waited before it
};

struct RecordPlan {
    bool moves = false;
    int32_t x = 0, y = 0;  // the desktop pixel, where it moves
    std::array<ButtonChange, 2> changes{};
    std::size_t changeCount = 0;
    int32_t applied = 0;  // the button state after the record
};

constexpr RecordPlan PlanRecord(int32_t applied, const PointerRecord& r)
{
    RecordPlan plan;
    plan.moves = WantsMotion(AsksForMotion(r.move), r.x, r.y);
    if (plan.moves) {
        plan.x = MapToScreen(r.areaLeft, r.areaWidth, r.x);
        plan.y = MapToScreen(r.areaTop, r.areaHeight, r.y);
    }
    const int32_t changed = ChangedButtons(applied, r.buttons);
    for (const auto& [button, mask] : {std::pair{1, kButton1Mask}, std::pair{3, kButton3Mask}})
        if (changed & mask)
            plan.changes[plan.changeCount++] = {button, (r.buttons & mask) != 0,
                                                kButtonPauseMillis};
    plan.applied = NextButtonState(applied, r.buttons);
    return plan;
}

// A mouse's pace, for a compositor that takes records no faster than a
// mouse gives reports: `burst` records pass at once, then one each
// `interval`. `due` is when the next record would go had every one come at
// that pace; returns when the record that comes `now` may go.
constexpr long long TurnAtMouseRate(long long& due, long long now, int burst, long long interval)
{
    due = std::max(due, now);
    const long long turn = std::max(now, due - (burst - 1) * interval);
    due += interval;
    return turn;
}
