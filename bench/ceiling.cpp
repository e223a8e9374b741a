// The server's ceiling: no pipe and no per-record write, only motions, 64 to
// a write(2), as fast as the server takes them.
//
//   bench_ceiling throughput|latency COUNT
// Moves to the warm-up position, waits for a byte on stdin, then makes COUNT
// motions (back to back in batches, or one every 1 ms, stamping each on
// stdout).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "observe.hpp"
#include "positions.hpp"
#include "raw_x.hpp"

constexpr int kBatch = 64;

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const bool latency = std::strcmp(argv[1], "latency") == 0;
    const long count = std::atol(argv[2]);
    RawX raw = ConnectRaw();
    const int socket = raw.socket;
    xcb_test_fake_input_request_t motion = raw.motion;
    const auto send = [&](const xcb_test_fake_input_request_t* requests, int n) {
        const auto* bytes = reinterpret_cast<const char*>(requests);
        for (std::size_t left = n * sizeof *requests; left > 0;) {
            const ssize_t done = write(socket, bytes, left);
            if (done <= 0)
                std::exit(1);
            bytes += done;
            left -= static_cast<std::size_t>(done);
        }
    };
    motion.rootX = kWarmUp.x;
    motion.rootY = kWarmUp.y;
    send(&motion, 1);
    char go;
    if (read(STDIN_FILENO, &go, 1) != 1)
        return 1;

    std::vector<long long> stamps;
    stamps.reserve(latency ? count : 0);
    std::vector<xcb_test_fake_input_request_t> batch(kBatch, motion);
    const long long start = MonotonicNanos();
    for (long i = 0; i < count;) {
        int n = 0;
        for (; n < (latency ? 1 : kBatch) && i < count; ++n, ++i) {
            const Pixel p = latency ? PixelOf(i) : ThroughputPosition(i);
            batch[n].rootX = static_cast<int16_t>(p.x);
            batch[n].rootY = static_cast<int16_t>(p.y);
        }
        if (latency) {
            SleepUntil(start + (i - 1) * kLatencyIntervalNanos);
            stamps.push_back(MonotonicNanos());
        }
        send(batch.data(), n);
    }
    std::printf("start %lld\n", start);
    for (long long stamp : stamps)
        std::printf("%lld\n", stamp);
    std::fflush(stdout);
    pause();
}
