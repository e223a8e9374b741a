// Drives one contender through one measurement and observes the result at
// the X server:
//
//   bench_driver FEED MODE COUNT SAMPLES-FILE -- COMMAND [ARG...]
//
// FEED: fifo (binary records into the pipe), lines ("mousemove X Y" on the
// contender's stdin) or self (the contender makes its own motions after a
// byte on stdin, and prints its stamps). MODE: throughput, latency, buttons,
// or fresh: COUNT writers one after another, each opening the pipe, writing
// one record and leaving, for the first record's latency; then the wake-ups
// of the contender while no writer is there. Prints one line of name=value
// figures, with the CPU per record of the contender, of the X server and of
// the observer.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config.hpp"
#include "observe.hpp"
#include "positions.hpp"
#include "process.hpp"
#include "spawn.hpp"

namespace {

constexpr int kIdleTimeoutMillis = 10000;

enum class Feed { Fifo, Lines, Self };
enum class Mode { Throughput, Latency, Buttons, Fresh };

struct Contender {
    pid_t pid = -1;
    int input = -1;   // the FIFO or the contender's stdin
    int output = -1;  // its stdout, for the self feed
};

void Die(const char* what)
{
    std::perror(what);
    std::exit(1);
}

Contender Start(Feed feed, char** command)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        Die("pipe");
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<const char*> argv;
    for (char** word = command; *word != nullptr; ++word)
        argv.push_back(*word);
    Contender c;
    c.pid = Spawn({argv, 0, in[0], feed == Feed::Self ? out[1] : quiet});
    close(quiet);
    close(in[0]);
    close(out[1]);
    c.output = out[0];
    c.input = in[1];
    if (feed == Feed::Fifo) {
        close(in[1]);
        c.input = open(kPipePath, O_WRONLY);  // waits until the contender reads
        if (c.input < 0)
            Die(kPipePath);
    }
    return c;
}

void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, std::min<std::size_t>(size, 4096));
        if (n <= 0)
            Die("write");
        data += n;
        size -= n;
    }
}

// What one position looks like to the contender.
std::string Encode(Feed feed, Pixel p, uint16_t buttons = 0)
{
    if (feed == Feed::Lines)
        return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    const RecordBytes r = buttons == 0 ? MotionTo(p.x, p.y) : ButtonsOnly(buttons);
    return std::string(r.begin(), r.end());
}

bool AwaitMotionTo(Display* observer, Pixel p)
{
    PointerEvent e;
    while (NextPointerEvent(observer, kIdleTimeoutMillis, e))
        if (e.kind == PointerEventKind::Motion && e.x == p.x && e.y == p.y)
            return true;
    return false;
}

// The sandbox's X server: the one Xvfb in this PID namespace.
pid_t ServerPid()
{
    for (pid_t pid = 2; pid < 4096; ++pid) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "Xvfb")
            return pid;
    }
    return -1;
}

// First records of fresh writers, one after another, each once the contender
// waits for the next; then its wake-ups while no writer is there.
int Fresh(const Contender& c, Display* observer, long count)
{
    std::vector<long long> latencies;
    close(c.input);
    for (long i = 0; i < count; ++i) {
        usleep(20000);  // the last writer's leaving is long seen
        const int fd = open(kPipePath, O_WRONLY);
        if (fd < 0)
            Die(kPipePath);
        const Pixel p = PixelOf(i);
        const RecordBytes r = MotionTo(p.x, p.y);
        const long long sent = MonotonicNanos();
        WriteAll(fd, reinterpret_cast<const char*>(r.data()), r.size());
        PointerEvent e;
        while (NextPointerEvent(observer, kIdleTimeoutMillis, e))
            if (e.kind == PointerEventKind::Motion && e.x == p.x && e.y == p.y) {
                latencies.push_back(e.monotonicNanos - sent);
                break;
            }
        close(fd);
    }
    usleep(300000);
    const long long before = ProcessWakeUps(c.pid);
    usleep(2000000);
    const double wakeups = (ProcessWakeUps(c.pid) - before) / 2.0;
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double f) {
        return latencies.empty()
                   ? -1.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(f * latencies.size()))] /
                         1000.0;
    };
    std::printf("observed=%zu lost=%zu first_p50_us=%.1f first_max_us=%.1f "
                "idle_wakeups_per_s=%.1f\n",
                latencies.size(), count - latencies.size(), at(0.5), at(1.0), wakeups);
    return 0;
}

long long Percentile(const std::vector<long long>& sorted, double fraction)
{
    if (sorted.empty())
        return -1;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(fraction * sorted.size()))];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::fputs("usage: bench_driver FEED MODE COUNT SAMPLES -- COMMAND...\n", stderr);
        return 2;
    }
    const std::string feedName = argv[1], modeName = argv[2];
    const Feed feed = feedName == "fifo"    ? Feed::Fifo
                      : feedName == "lines" ? Feed::Lines
                                            : Feed::Self;
    const Mode mode = modeName == "throughput" ? Mode::Throughput
                      : modeName == "latency"  ? Mode::Latency
                      : modeName == "fresh"    ? Mode::Fresh
                                               : Mode::Buttons;
    const long count = std::atol(argv[3]);
    const char* samplesPath = argv[4];
    signal(SIGPIPE, SIG_IGN);

    Display* observer = OpenObserver(kDisplayName, Watching::RootWindow);
    if (observer == nullptr)
        Die("observer");
    Contender c = Start(feed, argv + 6);

    // Warm-up: the contender is connected and past any start-up pause.
    if (feed != Feed::Self) {
        const std::string w = Encode(feed, kWarmUp);
        WriteAll(c.input, w.data(), w.size());
    }
    if (!AwaitMotionTo(observer, kWarmUp)) {
        std::fputs("bench_driver: no warm-up motion\n", stderr);
        return 1;
    }

    if (mode == Mode::Fresh)
        return Fresh(c, observer, count);

    // Everything to send, prepared before the clock starts.
    std::vector<std::string> items;
    for (long i = 0; feed != Feed::Self && i < count; ++i)
        items.push_back(mode == Mode::Buttons   ? Encode(feed, {}, i % 2 == 0 ? 0x1 : 0x2)
                        : mode == Mode::Latency ? Encode(feed, PixelOf(i))
                                                : Encode(feed, ThroughputPosition(i)));
    std::string all;
    if (mode != Mode::Latency)
        for (const std::string& item : items)
            all += item;

    const pid_t server = ServerPid();
    const long long cpuBefore = ProcessCpuNanos(c.pid);
    const long long serverBefore = ProcessCpuNanos(server);
    const long long observerBefore = ProcessCpuNanos(getpid());
    std::vector<long long> sent(count, 0);
    long long start = MonotonicNanos();
    std::thread writer([&] {
        if (feed == Feed::Self) {
            WriteAll(c.input, "g", 1);
        } else if (mode == Mode::Latency) {
            for (long i = 0; i < count; ++i) {
                SleepUntil(start + i * kLatencyIntervalNanos);
                sent[i] = MonotonicNanos();
                WriteAll(c.input, items[i].data(), items[i].size());
            }
        } else {
            WriteAll(c.input, all.data(), all.size());
        }
    });

    std::vector<long long> seen(count, 0);
    long observed = 0;
    long long last = start, peakAt10k = -1;
    PointerEvent e;
    while (observed < count && NextPointerEvent(observer, kIdleTimeoutMillis, e)) {
        const bool isButton = e.kind != PointerEventKind::Motion;
        if (isButton != (mode == Mode::Buttons))
            continue;
        if (mode == Mode::Latency) {
            const long i = IndexOf(e.x, e.y);
            if (i < 0 || i >= count || seen[i] != 0)
                continue;
            seen[i] = e.monotonicNanos;
        }
        last = e.monotonicNanos;
        if (++observed == 10000)
            peakAt10k = ProcessPeakKiB(c.pid);
    }
    writer.join();
    const long long cpu = ProcessCpuNanos(c.pid) - cpuBefore;
    const long long serverCpu = ProcessCpuNanos(server) - serverBefore;
    const long long observerCpu = ProcessCpuNanos(getpid()) - observerBefore;
    const long long peak = ProcessPeakKiB(c.pid);

    if (feed == Feed::Self) {  // the contender stamped its own motions
        FILE* stamps = fdopen(c.output, "r");
        long long value;
        if (std::fscanf(stamps, "start %lld", &value) == 1)
            start = value;
        for (long i = 0; mode == Mode::Latency && i < count; ++i)
            if (std::fscanf(stamps, "%lld", &sent[i]) != 1)
                break;
    }
    kill(c.pid, SIGTERM);
    waitpid(c.pid, nullptr, 0);

    std::printf("observed=%ld lost=%ld", observed, count - observed);
    if (mode == Mode::Latency) {
        std::vector<long long> latencies;
        std::ofstream samples(samplesPath);
        for (long i = 0; i < count; ++i)
            if (seen[i] != 0 && sent[i] != 0) {
                latencies.push_back(seen[i] - sent[i]);
                samples << (seen[i] - sent[i]) / 1000.0 << "\n";
            }
        std::sort(latencies.begin(), latencies.end());
        std::printf(" p50_us=%.1f p99_us=%.1f max_us=%.1f", Percentile(latencies, 0.5) / 1000.0,
                    Percentile(latencies, 0.99) / 1000.0, Percentile(latencies, 1.0) / 1000.0);
    } else {
        const double seconds = (last - start) / 1e9;
        std::printf(" seconds=%.4f per_second=%.0f ms_per_record=%.4f", seconds, observed / seconds,
                    seconds * 1000 / std::max(observed, 1L));
    }
    std::printf(" peak_kib=%lld peak_kib_at_10k=%lld cpu_ns_per_record=%.0f "
                "server_cpu_ns_per_record=%.0f observer_cpu_ns_per_record=%.0f\n",
                peak, peakAt10k, static_cast<double>(cpu) / std::max(count, 1L),
                static_cast<double>(serverCpu) / std::max(count, 1L),
                static_cast<double>(observerCpu) / std::max(count, 1L));
    return 0;
}
