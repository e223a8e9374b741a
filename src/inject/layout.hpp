// Monitors on a desktop whose (0, 0) is the top left of their bounding box,
// as the root window's is on X: where a desktop pixel lands.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// A monitor's place, in the compositor's logical pixels.
struct Monitor {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct Landing {
    std::size_t monitor;  // the monitor that holds the pixel, or the nearest one
    int64_t x, y;         // the pixel in the compositor's coordinates, inside it
};

// Needs at least one monitor. A pixel off every monitor goes to the nearest
// edge of the nearest one, as X does; of two as near, the one listed first.
inline Landing LandingOf(const std::vector<Monitor>& monitors, int32_t x, int32_t y)
{
    int32_t left = INT32_MAX, top = INT32_MAX;
    for (const Monitor& monitor : monitors) {
        left = std::min(left, monitor.x);
        top = std::min(top, monitor.y);
    }
    const int64_t px = int64_t{left} + x, py = int64_t{top} + y;
    Landing best{0, 0, 0};
    double distance = HUGE_VAL;  // squared; a double, as it may pass 2^63
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& m = monitors[i];
        const int64_t inX = std::clamp<int64_t>(px, m.x, int64_t{m.x} + m.width - 1);
        const int64_t inY = std::clamp<int64_t>(py, m.y, int64_t{m.y} + m.height - 1);
        const auto dx = static_cast<double>(inX - px), dy = static_cast<double>(inY - py);
        const double away = dx * dx + dy * dy;
        if (away < distance) {
            best = {i, inX, inY};
            distance = away;
        }
    }
    return best;
}
