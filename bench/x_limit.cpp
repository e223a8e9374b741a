// The X limit: the daemon's request pattern with no pipe at all. One motion
// and one flush per position, on one connection.
//
//   bench_x_limit throughput|latency COUNT
// Moves to the warm-up position, waits for a byte on stdin, then makes COUNT
// motions (back to back, or 1 ms apart, stamping each on stdout).

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config.hpp"
#include "observe.hpp"
#include "positions.hpp"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const bool latency = std::strcmp(argv[1], "latency") == 0;
    const long count = std::atol(argv[2]);
    Display* display = XOpenDisplay(kDisplayName);
    if (display == nullptr)
        return 1;
    XTestFakeMotionEvent(display, -1, kWarmUp.x, kWarmUp.y, 0);
    XFlush(display);
    char go;
    if (read(STDIN_FILENO, &go, 1) != 1)
        return 1;

    std::vector<long long> stamps;
    stamps.reserve(latency ? count : 0);
    const long long start = MonotonicNanos();
    for (long i = 0; i < count; ++i) {
        const Pixel p = latency ? PixelOf(i) : ThroughputPosition(i);
        if (latency) {
            SleepUntil(start + i * kLatencyIntervalNanos);
            stamps.push_back(MonotonicNanos());
        }
        XTestFakeMotionEvent(display, -1, p.x, p.y, 0);
        XFlush(display);
    }
    std::printf("start %lld\n", start);
    for (long long stamp : stamps)
        std::printf("%lld\n", stamp);
    std::fflush(stdout);
    pause();
}
