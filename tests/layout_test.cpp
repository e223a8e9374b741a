// Where a desktop pixel lands among mutter's monitors: the one that holds
// it, or the nearest edge of the nearest one.

#include <gtest/gtest.h>

#include <cstdint>

#include "layout.hpp"

TEST(LandingOf, HoldsOrClampsToTheNearestMonitor)
{
    // 1024x768 at (0, 0), and 800x600 to its right, 100 lower.
    const std::vector<Monitor> side = {{0, 0, 1024, 768}, {1024, 100, 800, 600}};
    // Monitors at negative coordinates: the desktop's (0, 0) is their top left.
    const std::vector<Monitor> left = {{-800, 0, 800, 600}, {0, 0, 1024, 768}};
    // Two with a gap between them whose middle is as far from either.
    const std::vector<Monitor> gap = {{0, 0, 100, 100}, {201, 0, 100, 100}};
    struct Case {
        const std::vector<Monitor>* areas;
        int32_t x, y;
        std::size_t area;
        int64_t landedX, landedY;
    } const cases[] = {
        {&side, 0, 0, 0, 0, 0},
        {&side, 1023, 767, 0, 1023, 767},
        {&side, 1024, 100, 1, 1024, 100},
        {&side, 1823, 699, 1, 1823, 699},
        {&side, 1500, 20, 1, 1500, 100},   // above the second: its top edge
        {&side, 1900, 750, 1, 1823, 699},  // past both: the second's corner
        {&side, -50, 3000, 0, 0, 767},     // below and left of the first
        {&left, 0, 0, 0, -800, 0},
        {&left, 800, 700, 1, 0, 700},
        {&side, INT32_MAX, INT32_MAX, 1, 1823, 699},  // far out: no overflow
        {&side, INT32_MIN, INT32_MIN, 0, 0, 0},
        {&gap, 150, 50, 0, 99, 50},  // a tie: the one listed first
    };
    for (const Case& c : cases) {
        const Landing landing = LandingOf(*c.areas, c.x, c.y);
        EXPECT_EQ(landing.monitor, c.area) << c.x << "," << c.y;
        EXPECT_EQ(landing.x, c.landedX) << c.x << "," << c.y;
        EXPECT_EQ(landing.y, c.landedY) << c.x << "," << c.y;
    }
}
