// Faults and load against the real daemon: writers that churn, crowd,
// send garbage or never stop, X servers that vanish, pipes that are wrong.
// Labelled "stress"; each test runs in a sandbox of its own.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <bit>
#include <random>
#include <set>
#include <thread>

#include "daemon_fixture.hpp"
#include "process.hpp"

namespace {

using Stress = DaemonTest;

void Report(const char* figure, double value)
{
    std::printf("figure %s = %.0f\n", figure, value);
    testing::Test::RecordProperty(figure, std::to_string(static_cast<long long>(value)));
}

class Flood : public Stress {
  protected:
    // The motions the server generates until `count` are seen or the daemon
    // goes quiet; `progress` follows how many have been seen.
    std::vector<long> Motions(long count, std::atomic<long>* progress = nullptr)
    {
        std::vector<long> seen;
        PointerEvent e;
        while (static_cast<long>(seen.size()) < count && Next(e, 10000))
            if (e.kind == PointerEventKind::Motion) {
                seen.push_back(IndexOf(e.x, e.y));
                if (progress != nullptr)
                    *progress = static_cast<long>(seen.size());
            }
        return seen;
    }

    void Begin()
    {
        StartAll();
        // Past the one-second pause, the display open.
        ASSERT_EQ(EventsThroughMarker(900, 700).back(), "motion 900 700");
    }
};

TEST_F(Flood, WriterChurnLosesAndRepeatsNothing)
{
    Begin();
    CloseWriter();
    constexpr int kCycles = 1000;
    long total = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle)
        total += 1 + cycle % 5;

    const long long start = MonotonicNanos();
    std::atomic<long> seenSoFar = 0;
    std::thread churn([this, &seenSoFar] {
        long index = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            const int fd = OpenWriter();
            for (int j = 0; j <= cycle % 5; ++j, ++index) {
                const Pixel p = PixelOf(index);
                WriteRecord(fd, MotionTo(p.x, p.y));
            }
            close(fd);
            // Mostly the next writer comes before the daemon sees this one
            // leave; every tenth time it comes only once the daemon, having
            // handled everything, waits for a writer.
            if (cycle % 10 == 9) {
                while (seenSoFar < index)
                    usleep(200);
                AwaitDaemon(WaitingForever);
            }
        }
    });
    const std::vector<long> seen = Motions(total, &seenSoFar);
    churn.join();

    std::vector<long> expected(total);
    for (long i = 0; i < total; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected);
    Report("churn_cycles", kCycles);
    Report("churn_records", total);
    Report("churn_ms", (MonotonicNanos() - start) / 1e6);
}

TEST_F(Flood, ConcurrentWritersNeitherLoseNorTearRecords)
{
    Begin();
    constexpr int kWriters = 8;
    constexpr long kEach = 10000;
    const long long start = MonotonicNanos();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w] {
            const int fd = OpenWriter();
            for (long j = 0; j < kEach; ++j) {
                const Pixel p = PixelOf(w * kEach + j);
                WriteRecord(fd, MotionTo(p.x, p.y));  // one write(2) each
            }
            close(fd);
        });
    const std::vector<long> seen = Motions(kWriters * kEach + 1);  // +1: nothing extra
    for (std::thread& t : writers)
        t.join();

    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kWriters * kEach));
    std::set<long> unique;
    std::vector<long> lastOfWriter(kWriters, -1);
    long foreign = 0, outOfOrder = 0;
    for (long i : seen) {
        if (i < 0 || i >= kWriters * kEach) {
            ++foreign;  // a torn record would land elsewhere
            continue;
        }
        unique.insert(i);
        const long writer = i / kEach;
        if (i <= lastOfWriter[writer])
            ++outOfOrder;
        lastOfWriter[writer] = i;
    }
    EXPECT_EQ(unique.size(), seen.size()) << "duplicates";
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(outOfOrder, 0) << "a writer's records out of its order";
    Report("concurrent_writers", kWriters);
    Report("concurrent_motions_seen", static_cast<double>(seen.size()));
    Report("concurrent_ms", (MonotonicNanos() - start) / 1e6);
}

TEST_F(Flood, GarbageNeverStopsItAndTheNextValidRecordIsExact)
{
    Begin();
    StopWatching();
    std::mt19937_64 random(20261218);
    int32_t last = 0;   // the last non-zero state: the one the daemon must hold
    long requests = 0;  // button requests it issues, each after 50 ms

    // 16 MiB of random records whose driving bits rarely change (each change
    // costs its 50 ms by design), then 1,000 records random through and through.
    constexpr std::size_t kGarbageBytes = 16 << 20;
    std::vector<unsigned char> garbage(kGarbageBytes + 1000 * kRecordSize);
    int32_t driving = 0;
    for (std::size_t at = 0; at < garbage.size(); at += kRecordSize) {
        for (std::size_t i = 0; i < kRecordSize; i += 8) {
            const uint64_t word = random();
            std::memcpy(&garbage[at + i], &word, 8);
        }
        uint16_t buttons;
        std::memcpy(&buttons, &garbage[at], 2);
        if (at < kGarbageBytes) {
            if (random() % 1000 == 0)
                driving ^= std::array{kButton1Mask, kButton3Mask,
                                      kButton1Mask | kButton3Mask}[random() % 3];
            buttons = static_cast<uint16_t>((buttons & ~(kButton1Mask | kButton3Mask)) | driving);
            std::memcpy(&garbage[at], &buttons, 2);
        }
        if (buttons != 0) {  // 0 carries no report
            requests += std::popcount(static_cast<unsigned>((last ^ buttons) & 0x5));
            last = buttons;
        }
    }
    const long long start = MonotonicNanos();
    WriteAll(Writer(), garbage.data(), garbage.size());
    ASSERT_TRUE(AwaitDrained(180000));  // the pipe still holds many button pauses
    ASSERT_FALSE(WaitForExit(daemon.pid, 0).has_value()) << "the daemon ended";

    Watch();
    Events expected{"motion 333 222"};
    if (!(last & 0x1))
        expected.push_back("press 1");
    if (!(last & 0x4))
        expected.push_back("press 3");
    for (const char* event : {"motion 334 223", "release 1", "release 3", "motion 600 600"})
        expected.push_back(event);
    Send(MotionTo(333, 222, 0x5));
    Send(MotionTo(334, 223, 0x2));
    EXPECT_EQ(EventsThroughMarker(600, 600), expected);
    Report("garbage_bytes", static_cast<double>(garbage.size()));
    Report("garbage_button_requests", static_cast<double>(requests));
    Report("garbage_ms", (MonotonicNanos() - start) / 1e6);
}

TEST_F(Flood, SoakOfAMillionRecordsKeepsMemoryFlat)
{
    Begin();
    StopWatching();
    auto write = [this](long from, long to) {
        std::vector<unsigned char> chunk;
        for (long i = from; i < to; ++i) {
            const RecordBytes r = i % 2 ? MotionTo(100, 100) : MotionTo(200, 200);
            chunk.insert(chunk.end(), r.begin(), r.end());
        }
        WriteAll(Writer(), chunk.data(), chunk.size());
    };
    const long long start = MonotonicNanos();
    write(0, 10000);
    ASSERT_TRUE(AwaitDrained(30000));
    const long long peakAfter10k = ProcessPeakKiB(daemon.pid);
    for (long from = 10000; from < 1000000; from += 10000)
        write(from, from + 10000);
    ASSERT_TRUE(AwaitDrained(30000));
    const long long peakAfterAll = ProcessPeakKiB(daemon.pid);

    EXPECT_LE(peakAfterAll - peakAfter10k, 64) << peakAfter10k << " KiB, then " << peakAfterAll;
    Watch();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    Report("soak_records", 1000000);
    Report("soak_peak_kib_after_10k", static_cast<double>(peakAfter10k));
    Report("soak_peak_kib_after_1m", static_cast<double>(peakAfterAll));
    Report("soak_ms", (MonotonicNanos() - start) / 1e6);
}

// --- The X server -----------------------------------------------------------

TEST_F(Stress, AThousandRecordsWithoutAServerAreDroppedThenTheFirstIsExact)
{
    MakeFifo();
    StartDaemon();
    for (int i = 0; i < 1000; ++i)
        Send(MotionTo(100 + i % 100, 100, i % 2 ? 0x1 : 0x4));
    ASSERT_TRUE(AwaitDrained(60000));

    StartX();
    Send(MotionTo(200, 200, 0x1));
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 200 200", "press 1", "motion 600 600"}));
}

TEST_F(Stress, AServerKilledOutrightEndsTheDaemonAtOnceWithStatus0)
{
    StartAll();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    StopWatching();
    kill(xvfb, SIGKILL);
    waitpid(xvfb, nullptr, 0);
    xvfb = -1;

    const std::optional<int> status = WaitForExit(daemon.pid, 1000);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    daemon.pid = -1;
}

// --- A wrong pipe -----------------------------------------------------------

struct WrongPipe {
    const char* name;
    void (*make)();
    bool asNobody;
    const char* reason;  // said once on stderr
};

class WrongPipes : public Stress, public testing::WithParamInterface<WrongPipe> {};

void PrintTo(const WrongPipe& p, std::ostream* out)
{
    *out << p.name;
}

TEST_P(WrongPipes, NeitherCrashNorSpinAndSayWhatTheOpenSays)
{
    const WrongPipe& c = GetParam();
    if (const std::string why = c.asNobody ? WhyNotAs(kNobody, POINTERPIPE_DAEMON) : "";
        !why.empty())
        GTEST_SKIP() << why;
    mkdir(kPipeFolder, 0755);
    c.make();
    StartX();
    StartDaemon(DaemonOutput::Pty, c.asNobody ? kNobody : 0);

    const long long cpuBefore = ProcessCpuNanos(daemon.pid);
    int lines = 0;
    std::vector<std::string> reasons;
    TimedLine line;
    const long long end = MonotonicNanos() + 5000 * kMillis;
    while (MonotonicNanos() < end) {
        if (!ReadLine(daemon.output, static_cast<int>((end - MonotonicNanos()) / kMillis), line))
            continue;
        if (line.text.rfind("pointerpipe: ", 0) == 0) {
            reasons.push_back(line.text);
            continue;
        }
        EXPECT_EQ(line.text, "Can't open pipe!!!");
        ++lines;
    }
    const double cpu = (ProcessCpuNanos(daemon.pid) - cpuBefore) / 1e9;
    EXPECT_FALSE(WaitForExit(daemon.pid, 0).has_value()) << "the daemon ended";
    // One attempt a second.
    EXPECT_GE(lines, 4);
    EXPECT_LE(lines, 6);
    ASSERT_EQ(reasons.size(), 1u) << "the reason once, not once per attempt";
    EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
    EXPECT_LT(cpu, 0.1) << "CPU seconds in 5 s";
    Report("messages_in_5s", lines);
    Report("cpu_ms_in_5s", cpu * 1000);
}

void Nothing() {}

void AFifoOnlyRootMayRead()
{
    mkfifo(kPipePath, 0600);
}

void ADirectory()
{
    mkdir(kPipePath, 0755);
}

void ARegularFile()
{
    close(open(kPipePath, O_WRONLY | O_CREAT, 0600));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrongPipes,
    testing::Values(WrongPipe{"Missing", Nothing, false, "No such file or directory"},
                    WrongPipe{"NotReadableByTheDaemonsUser", AFifoOnlyRootMayRead, true,
                              "Permission denied"},
                    WrongPipe{"ADirectory", ADirectory, false, "is a directory"},
                    WrongPipe{"ARegularFile", ARegularFile, false, "is a regular file"}),
    [](const testing::TestParamInfo<WrongPipe>& info) { return info.param.name; });

}  // namespace
