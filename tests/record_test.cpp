// The record rules as tables of cases: decoding, the position mapping and
// the button decision, without pipe or X server.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "record.hpp"

namespace {

RecordBytes Bytes(std::initializer_list<std::pair<int, unsigned char>> set)
{
    RecordBytes bytes{};
    for (auto [offset, value] : set)
        bytes[offset] = value;
    return bytes;
}

TEST(DecodeRecord, IgnoresReservedBytes)
{
    const PointerRecord record{0x1234, 7, 8, 1, 10, 20, 300, 400};
    for (uint16_t reserved : {0x0000, 0x0001, 0xff00, 0xffff}) {
        const PointerRecord r = DecodeRecord(EncodeRecord(record, reserved));
        EXPECT_EQ(EncodeRecord(r), EncodeRecord(record)) << "reserved " << reserved;
    }
}

TEST(AsksForMotion, AnyNonZeroMoveAsks)
{
    EXPECT_TRUE(AsksForMotion(DecodeRecord(Bytes({{12, 0x01}})).move));  // 1
    EXPECT_TRUE(AsksForMotion(DecodeRecord(Bytes({{13, 0x01}})).move));  // 256
    EXPECT_TRUE(AsksForMotion(DecodeRecord(Bytes({{15, 0x80}})).move));  // INT32_MIN
    EXPECT_TRUE(AsksForMotion(-1));
    EXPECT_FALSE(AsksForMotion(DecodeRecord(Bytes({{0, 0xff}, {2, 0xff}, {4, 0x01}})).move));
}

struct MappingCase {
    int32_t origin, size, position, expected;
};

void PrintTo(const MappingCase& c, std::ostream* out)
{
    *out << "origin " << c.origin << " size " << c.size << " position " << c.position;
}

class MapToScreenTest : public testing::TestWithParam<MappingCase> {};

TEST_P(MapToScreenTest, MapsIntoTheArea)
{
    const MappingCase& c = GetParam();
    EXPECT_EQ(MapToScreen(c.origin, c.size, c.position), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapToScreenTest,
    testing::Values(
        // The scale's ends land on the area's first and last pixel.
        MappingCase{0, 1024, 65535, 1023}, MappingCase{0, 768, 65535, 767},
        MappingCase{0, 1024, 32768, 511}, MappingCase{0, 768, 32768, 383},
        MappingCase{100, 1024, 1, 100}, MappingCase{200, 768, 1, 200},
        MappingCase{100, 1024, 65535, 1123},
        // A one-pixel area: every position is its origin.
        MappingCase{40, 1, 1, 40}, MappingCase{40, 1, 65535, 40},
        // Negative values truncate toward zero, as 32-bit division does.
        MappingCase{0, 1024, -100, -1}, MappingCase{500, 1024, -65535, -523},
        MappingCase{0, -1000, 65535, -1001},
        // The largest area whose product fits 32 bits: exact up to 16 bits.
        MappingCase{0, 32768, 65535, 32767}, MappingCase{0, 32769, 65535, INT16_MAX},
        // Where 32 bits would overflow or 16 bits wrap: saturated, not wrapped.
        MappingCase{0, 100000, 65535, INT16_MAX}, MappingCase{0, 70000, 65535, INT16_MAX},
        MappingCase{0, 1024, INT32_MAX, INT16_MAX}, MappingCase{0, 1024, INT32_MIN, INT16_MIN},
        MappingCase{INT32_MAX, INT32_MAX, INT32_MAX, INT16_MAX},
        MappingCase{INT32_MIN, INT32_MIN, INT32_MAX, INT16_MIN},
        MappingCase{-40000, 1024, 1, INT16_MIN}, MappingCase{32000, 2048, 65535, INT16_MAX}));

TEST(MapToScreen, EqualsTheThirtyTwoBitFormulaWhereThatIsDefined)
{
    for (int32_t size : {1, 2, 640, 1024, 1920, 4096, 32769})
        for (int32_t origin : {-5000, 0, 17, 3000})
            for (int32_t position = -70000; position <= 70000; position += 997) {
                const int64_t product = int64_t{size - 1} * position;
                if (product < INT32_MIN || product > INT32_MAX)
                    continue;
                const int64_t reference = origin + static_cast<int32_t>(product) / 65535;
                if (reference < INT16_MIN || reference > INT16_MAX)
                    continue;
                ASSERT_EQ(MapToScreen(origin, size, position), reference)
                    << origin << " " << size << " " << position;
            }
}

// A writer's pixel, through the daemon's own mapping: every pixel of every
// area 1 to 4096 pixels wide is reached by the position given for it.
TEST(PositionForPixel, ReachesEveryPixelOfAreasUpTo4096Wide)
{
    for (int32_t size = 1; size <= 4096; ++size)
        for (int32_t offset = 0; offset < size; ++offset) {
            const int32_t position = PositionForPixel(-7, size, offset);
            ASSERT_TRUE(position >= 1 && position <= 65535) << size << " " << offset;
            ASSERT_EQ(MapToScreen(-7, size, position), -7 + offset) << size << " " << offset;
        }
}

// In wider areas, some pixels lie between two positions, and pixels past
// the X protocol's coordinates are only saturated to: a position is given
// exactly for the pixels some position reaches, and 0 for the others.
TEST(PositionForPixel, GivesAPositionForExactlyThePixelsThatOneReaches)
{
    struct Area {
        int32_t origin, size;
    };
    for (const Area area : {Area{0, 65535}, Area{-32768, 65536}, Area{-32768, 65537},
                            Area{-50000, 100000}, Area{-40000, 1 << 20}, Area{32000, 2048},
                            Area{-33000, 1024}, Area{INT32_MIN / 2, INT32_MAX}}) {
        std::vector<bool> reached(static_cast<std::size_t>(std::min(area.size, 1 << 21)));
        for (int32_t position = 1; position <= 65535; ++position) {
            const int64_t offset = MappedPosition(area.origin, area.size, position) - area.origin;
            const int64_t pixel = area.origin + offset;
            if (offset < std::ssize(reached) && pixel >= INT16_MIN && pixel <= INT16_MAX)
                reached[static_cast<std::size_t>(offset)] = true;
        }
        for (int32_t offset = 0; offset < std::ssize(reached); ++offset) {
            const int32_t position = PositionForPixel(area.origin, area.size, offset);
            ASSERT_EQ(position != 0, reached[static_cast<std::size_t>(offset)])
                << area.origin << " " << area.size << " " << offset;
            if (position != 0) {
                ASSERT_EQ(MapToScreen(area.origin, area.size, position), area.origin + offset);
            }
        }
    }
    EXPECT_EQ(PositionForPixel(0, 10, -1), 0) << "left of the area";
    EXPECT_EQ(PositionForPixel(0, 10, 10), 0) << "right of the area";
    EXPECT_EQ(PositionForPixel(0, 0, 0), 0) << "an empty area has no pixel";
}

TEST(WantsMotion, OnlyWhenAskedAndBothCoordinatesAreNonZero)
{
    EXPECT_TRUE(WantsMotion(true, 1, 1));
    EXPECT_TRUE(WantsMotion(true, -5, 70000));
    EXPECT_FALSE(WantsMotion(true, 0, 40000));
    EXPECT_FALSE(WantsMotion(true, 40000, 0));
    EXPECT_FALSE(WantsMotion(false, 100, 100));
}

struct ButtonCase {
    int32_t applied, buttons, changed, next;
};

void PrintTo(const ButtonCase& c, std::ostream* out)
{
    *out << std::hex << "0x" << c.applied << " then 0x" << c.buttons;
}

class ButtonsTest : public testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonsTest, ChangesOnlyDifferingDrivingBits)
{
    const ButtonCase& c = GetParam();
    EXPECT_EQ(ChangedButtons(c.applied, c.buttons), c.changed);
    EXPECT_EQ(NextButtonState(c.applied, c.buttons), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonsTest,
    testing::Values(ButtonCase{0x0, 0x1, kButton1Mask, 0x1},  // press 1
                    ButtonCase{0x1, 0x1, 0, 0x1},             // same state: nothing
                    ButtonCase{0x1, 0x0, 0, 0x1},             // zero: no report, no release
                    ButtonCase{0x1, 0x2, kButton1Mask, 0x2},  // release 1
                    ButtonCase{0x1, 0x4, kButton1Mask | kButton3Mask, 0x4},
                    ButtonCase{0x0, 0x5, kButton1Mask | kButton3Mask, 0x5},
                    ButtonCase{0x2, 0x8, 0, 0x8},        // other bits: stored, drive nothing
                    ButtonCase{0x3, 0x1, 0, 0x1},        // bits 0, 2 unchanged
                    ButtonCase{0x0, 0xfffa, 0, 0xfffa},  // every bit but 0 and 2
                    ButtonCase{0xfffa, 0xffff, kButton1Mask | kButton3Mask, 0xffff},
                    ButtonCase{0x5, 0x2, kButton1Mask | kButton3Mask, 0x2}));

// 64 at once, then one a millisecond; a record after a pause goes at once.
TEST(TurnAtMouseRate, ABurstPassesThenOneAReportsTime)
{
    constexpr long long kMs = 1000000;
    long long due = 0;
    const long long start = 5000 * kMs;
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(TurnAtMouseRate(due, start, 64, kMs), start) << "record " << i;
    EXPECT_EQ(TurnAtMouseRate(due, start, 64, kMs), start + kMs);
    EXPECT_EQ(TurnAtMouseRate(due, start, 64, kMs), start + 2 * kMs);
    // Once the backlog has gone, a writer at the mouse's rate never waits.
    for (long long at = start + 100 * kMs; at < start + 200 * kMs; at += kMs)
        EXPECT_EQ(TurnAtMouseRate(due, at, 64, kMs), at);
    const long long later = start + 10000 * kMs;
    EXPECT_EQ(TurnAtMouseRate(due, later, 64, kMs), later);
}

}  // namespace
