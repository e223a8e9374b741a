// The writer's side: what a record costs a writer through libpointerpipe,
// against its floor, one write(2) of bytes laid out by hand. A child drains
// the FIFO meanwhile, as a daemon would. Per mode and round: the writer's
// CPU time per record (user + system), the figure a writer pays.
//
//   bench_writer FIFO RECORDS ROUNDS

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pointerpipe.h"
#include "record.hpp"

static double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static pid_t StartDrain(const char* fifo)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(fifo, O_RDONLY);
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        _exit(0);
    }
    return pid;
}

// Nanoseconds of CPU per record, for one mode: 0 raw, 1 the library, 2 the
// library reconnecting.
static double Round(const char* fifo, int records, int mode)
{
    const pid_t drain = StartDrain(fifo);
    const pointerpipe_area screen{0, 0, 1920, 1080};
    double spent = 0;
    if (mode == 0) {
        const int fd = open(fifo, O_WRONLY);
        spent = CpuSeconds();
        for (int i = 0; i < records; ++i) {
            PointerRecord r{};
            r.buttons = 0x2;
            r.x = PositionForPixel(0, 1920, i % 1920);
            r.y = PositionForPixel(0, 1080, i % 1080);
            r.move = 1;
            r.areaWidth = 1920;
            r.areaHeight = 1080;
            const RecordBytes bytes = EncodeRecord(r);
            if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
                std::exit(1);
        }
        spent = CpuSeconds() - spent;
        close(fd);
    } else {
        pointerpipe* pp = pointerpipe_connect(fifo, -1, mode == 2 ? POINTERPIPE_RECONNECT : 0);
        spent = CpuSeconds();
        for (int i = 0; i < records; ++i)
            if (pointerpipe_move(pp, &screen, i % 1920, i % 1080) != 0)
                std::exit(1);
        spent = CpuSeconds() - spent;
        pointerpipe_close(pp);
    }
    waitpid(drain, nullptr, 0);
    return spent / records * 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    signal(SIGPIPE, SIG_IGN);  // the raw floor's own, as a raw writer does
    const int records = std::atoi(argv[2]), rounds = std::atoi(argv[3]);
    const char* names[] = {"raw write(2)", "library", "library, reconnecting"};
    std::vector<double> costs[3];
    for (int round = 0; round < rounds; ++round)
        for (int mode = 0; mode < 3; ++mode)
            costs[mode].push_back(Round(argv[1], records, mode));
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(costs[mode][round] / costs[0][round]);
        std::sort(costs[mode].begin(), costs[mode].end());
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-22s CPU %6.0f ns/record [%.0f..%.0f], vs raw %.2f [%.2f..%.2f]\n",
                    names[mode], costs[mode][rounds / 2], costs[mode].front(), costs[mode].back(),
                    ratios[rounds / 2], ratios.front(), ratios.back());
    }
    return 0;
}
