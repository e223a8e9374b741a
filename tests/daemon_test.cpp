// The real daemon, end to end: records into the FIFO, input observed at the
// X server. Each test runs in a sandbox of its own (scripts/sandbox).

#include <fcntl.h>
#include <poll.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <dirent.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "process.hpp"
#include "version.hpp"

#include "cases.hpp"
#include "daemon_fixture.hpp"

namespace {

// --- Opening the pipe -------------------------------------------------------

// Lines until none comes for `quietMillis`: the daemon's stdout and stderr.
std::vector<std::string> LinesOf(int fd, int quietMillis)
{
    std::vector<std::string> lines;
    TimedLine line;
    while (ReadLine(fd, quietMillis, line))
        lines.push_back(line.text);
    return lines;
}

std::size_t CountStarting(const std::vector<std::string>& lines, const std::string& start)
{
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

// What stands at the pipe's path before the FIFO is put there. Only a FIFO
// is ever read: a regular file would replay stale records.
struct AtThePath {
    const char* name;
    void (*make)();
    void (*remove)();
    const char* reason;  // said once on stderr
};

void PrintTo(const AtThePath& at, std::ostream* out)
{
    *out << at.name;
}

void MakeNothing() {}

// Records that would move and press if they were replayed.
void MakeARegularFileOfRecords()
{
    const int fd = open(kPipePath, O_WRONLY | O_CREAT, 0600);
    for (int i = 0; i < 3; ++i)
        WriteRecord(fd, MotionTo(5 + i, 5, 0x1));
    close(fd);
}

void RemoveTheFile()
{
    unlink(kPipePath);
}

void MakeADirectory()
{
    mkdir(kPipePath, 0755);
}

void RemoveTheDirectory()
{
    rmdir(kPipePath);
}

class OpenPhase : public DaemonTest, public testing::WithParamInterface<AtThePath> {};

TEST_P(OpenPhase, SaysSoOncePerSecondWithTheReasonOnceUntilAFifoIsThereThenUsesIt)
{
    StartX();
    mkdir(kPipeFolder, 0755);
    GetParam().make();
    StartDaemon(DaemonOutput::Pty);  // on a terminal each line shows at once

    std::vector<long long> times;
    std::vector<std::string> reasons;
    TimedLine line;
    while (ReadLine(daemon.output, 3500, line) && times.size() < 4) {
        if (line.text.rfind("pointerpipe: ", 0) == 0) {
            reasons.push_back(line.text);
            continue;
        }
        EXPECT_EQ(line.text, "Can't open pipe!!!");
        times.push_back(line.monotonicNanos);
    }
    ASSERT_GE(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 950 * kMillis);
        EXPECT_LE(times[i] - times[i - 1], 1300 * kMillis);
    }
    ASSERT_EQ(reasons.size(), 1u) << "the reason, once for the streak";
    EXPECT_NE(reasons[0].find(GetParam().reason), std::string::npos) << reasons[0];

    GetParam().remove();
    MakeFifo();
    Writer();  // returns once the daemon's next attempt has opened the pipe
    const long long opened = MonotonicNanos();
    Send(MotionTo(300, 200));
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200") << "something moved before the FIFO came";
    EXPECT_GE(event.monotonicNanos - opened, 990 * kMillis);
    for (const std::string& more : LinesOf(daemon.output, 100))
        EXPECT_EQ(more.rfind("pointerpipe: pointer input goes to", 0), 0u) << more;
}

INSTANTIATE_TEST_SUITE_P(
    WhatIsThere, OpenPhase,
    testing::Values(AtThePath{"Nothing", MakeNothing, MakeNothing, "No such file or directory"},
                    AtThePath{"ARegularFileOfRecords", MakeARegularFileOfRecords, RemoveTheFile,
                              "is a regular file, not a FIFO"},
                    AtThePath{"ADirectory", MakeADirectory, RemoveTheDirectory,
                              "is a directory, not a FIFO"}),
    [](const testing::TestParamInfo<AtThePath>& info) { return info.param.name; });

using OpenPhaseWithAFifo = DaemonTest;

TEST_F(OpenPhaseWithAFifo, WaitsSilentlyForAWriterThenReadsOneSecondAfterItCame)
{
    StartX();
    MakeFifo();
    StartDaemon(DaemonOutput::Pty);
    ASSERT_TRUE(AwaitDaemon(WaitingForever));
    EXPECT_EQ(Drain(daemon.output), "");

    Writer();
    const long long opened = MonotonicNanos();
    Send(MotionTo(10, 10));
    Send(MotionTo(20, 20));
    Send(MotionTo(30, 30));
    std::vector<PointerEvent> events;
    EXPECT_EQ(EventsUntilMotionTo(30, 30, &events),
              (Events{"motion 10 10", "motion 20 20", "motion 30 30"}));
    ASSERT_FALSE(events.empty());
    EXPECT_GE(events.front().monotonicNanos - opened, 990 * kMillis);
    EXPECT_LE(events.front().monotonicNanos - opened, 1300 * kMillis);
}

// --- Framing ----------------------------------------------------------------

using Framing = DaemonTest;

TEST_F(Framing, FourRecordsInOneWriteAreFourRecordsInOrder)
{
    StartAll();
    unsigned char four[4 * kRecordSize];
    for (int i = 0; i < 4; ++i)
        std::memcpy(four + i * kRecordSize, MotionTo(100 + i, 50 + i).data(), kRecordSize);
    WriteAll(Writer(), four, sizeof four);
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 100 50", "motion 101 51", "motion 102 52", "motion 103 53",
                      "motion 600 600"}));
}

TEST_F(Framing, ARecordInTwoPiecesIsHandledOnceWhenComplete)
{
    StartAll();
    const RecordBytes record = MotionTo(444, 333, 0x1);
    WriteAll(Writer(), record.data(), 16);
    ASSERT_TRUE(AwaitDrained()) << "the daemon never took the first piece";
    PointerEvent event;
    EXPECT_FALSE(Next(event, 100)) << "handled before complete: " << Describe(event);
    WriteAll(Writer(), record.data() + 16, 16);
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 444 333", "press 1", "motion 600 600"}));
}

TEST_F(Framing, AWriterLeavingMidRecordLeavesNoFragmentBehind)
{
    StartAll();
    // 40 bytes: a full record, then the first 8 bytes of one that would press
    // both buttons and move to the right edge if spliced onto the first.
    const RecordBytes first = MotionRecord(32768, 32768, 0, 0, 1024, 768);
    const RecordBytes second = MotionRecord(65535, 65535, 0, 0, 1024, 768, 0x5);
    unsigned char forty[40];
    std::memcpy(forty, first.data(), 32);
    std::memcpy(forty + 32, second.data(), 8);
    WriteAll(Writer(), forty, sizeof forty);
    CloseWriter();
    EXPECT_EQ(EventsUntilMotionTo(511, 383), (Events{"motion 511 383"}));
    // The next writer comes once the daemon has seen this one leave; had it
    // come sooner, the pipe itself would have joined their bytes.
    ASSERT_TRUE(AwaitDaemon(WaitingForever));

    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
}

// --- Writers coming and going -----------------------------------------------

using Writers = DaemonTest;

TEST_F(Writers, ANewWritersFirstRecordIsHandledAtOnceAndWaitingCostsNothing)
{
    StartAll();
    EventsThroughMarker(600, 600);
    CloseWriter();

    // Many fresh connections, each after the daemon saw the last one leave.
    std::vector<long long> delays;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(AwaitDaemon(WaitingForever));
        const long long sent = Send(MotionTo(10 + i, 10));
        PointerEvent event;
        ASSERT_TRUE(Next(event));
        EXPECT_EQ(Describe(event), "motion " + std::to_string(10 + i) + " 10");
        delays.push_back(event.monotonicNanos - sent);
        CloseWriter();
    }
    // A median, so a loaded machine's stray delays don't count; looking
    // every 20 ms would put it near 10 ms.
    std::sort(delays.begin(), delays.end());
    EXPECT_LE(delays[delays.size() / 2], 4 * kMillis);

    // With no writer, it sleeps until one comes: no wake-ups, no CPU.
    ASSERT_TRUE(AwaitDaemon(WaitingForever));
    const long long switches = ProcessWakeUps(daemon.pid);
    const long long cpu = ProcessCpuNanos(daemon.pid);
    usleep(500000);
    EXPECT_EQ(ProcessWakeUps(daemon.pid) - switches, 0);
    EXPECT_LE(ProcessCpuNanos(daemon.pid) - cpu, kMillis);
}

TEST_F(Writers, RecordsAStoppedDaemonLeftInThePipeReachTheNextOne)
{
    StartAll();
    EventsThroughMarker(600, 600);
    // The press holds the daemon 50 ms; the stop comes meanwhile, so it ends
    // with the motions after it still in the pipe, and the writer still on.
    Send(ButtonsOnly(0x1));
    for (int i = 0; i < 200; ++i)
        Send(MotionTo(PixelOf(i).x, PixelOf(i).y));
    ASSERT_TRUE(AwaitDaemon(Pausing));
    kill(daemon.pid, SIGTERM);
    EXPECT_EQ(NextEvents(2), (Events{"press 1", "release 1"}));
    ASSERT_TRUE(WaitForExit(daemon.pid, 2000).has_value());

    // Until the next reader comes, the writer's next write would fail.
    StartDaemon();
    ASSERT_TRUE(AwaitDaemon(Pausing));
    Events expected;
    for (int i = 0; i < 200; ++i)
        expected.push_back("motion " + std::to_string(PixelOf(i).x) + " " +
                           std::to_string(PixelOf(i).y));
    expected.push_back("motion 600 601");
    EXPECT_EQ(EventsThroughMarker(600, 601), expected);
}

// --- The pipe made anew -------------------------------------------------------

// As `rm` and `mkfifo` do, or a purge and a new install, or tmpfiles, in
// each state the daemon may be in.
struct Remaking {
    const char* name;
    void (*reach)(DaemonTest&);
    bool writerStays;  // a writer is attached to the old pipe throughout
};

void PrintTo(const Remaking& remaking, std::ostream* out)
{
    *out << remaking.name;
}

void WaitingForTheFirstWriter(DaemonTest& t)
{
    t.StartAll();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

void WithAnIdleWriterAttached(DaemonTest& t)
{
    t.StartAll();
    t.EventsThroughMarker(600, 600);
    ASSERT_TRUE(t.AwaitDrained());
}

void BetweenWriters(DaemonTest& t)
{
    WithAnIdleWriterAttached(t);
    t.CloseWriter();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

class PipeMadeAnew : public DaemonTest, public testing::WithParamInterface<Remaking> {};

TEST_P(PipeMadeAnew, IsOpenedAtOnceAndTheOldPipesWriterIsToldToReopen)
{
    GetParam().reach(*this);
    ASSERT_EQ(unlink(kPipePath), 0);
    MakeFifo();
    const long long made = MonotonicNanos();
    const int old = GetParam().writerStays ? writer : -1;
    writer = -1;

    Send(MotionTo(300, 200));  // opens the new pipe once the daemon has it
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200");
    // Noticed at once, then the usual second after a writer came.
    EXPECT_LE(event.monotonicNanos - made, 1300 * kMillis);
    if (old >= 0) {
        const RecordBytes record = MotionTo(1, 1);
        EXPECT_EQ(write(old, record.data(), record.size()), -1);
        EXPECT_EQ(errno, EPIPE) << "a writer of the old pipe should learn that no one reads it";
        close(old);
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, PipeMadeAnew,
    testing::Values(Remaking{"WaitingForTheFirstWriter", WaitingForTheFirstWriter, false},
                    Remaking{"WithAnIdleWriterAttached", WithAnIdleWriterAttached, true},
                    Remaking{"BetweenWriters", BetweenWriters, false}),
    [](const testing::TestParamInfo<Remaking>& info) { return info.param.name; });

using PipeMadeAnewWithRecordsInTheOld = DaemonTest;

TEST_F(PipeMadeAnewWithRecordsInTheOld, HandlesThemFirst)
{
    StartAll();
    EventsThroughMarker(600, 600);
    Send(ButtonsOnly(0x1));  // 50 ms in which the rest waits in the pipe
    for (int i = 0; i < 20; ++i)
        Send(MotionTo(100 + i, 100));
    ASSERT_TRUE(AwaitDaemon(Pausing));
    ASSERT_EQ(unlink(kPipePath), 0);
    MakeFifo();

    Events expected{"press 1"};
    for (int i = 0; i < 20; ++i)
        expected.push_back("motion " + std::to_string(100 + i) + " 100");
    EXPECT_EQ(NextEvents(21), expected);
    CloseWriter();
    EXPECT_EQ(EventsThroughMarker(601, 601), (Events{"motion 601 601"}));
}

// The path may name a FIFO elsewhere through a symlink: one made anew there
// is noticed as at the path itself.
using PipeBehindASymlink = DaemonTest;

TEST_F(PipeBehindASymlink, AFifoMadeAnewWhereItPointsIsOpened)
{
    StartX();
    const char* target = "/tmp/writer/comReadPipe";
    ASSERT_EQ(mkdir("/tmp/writer", 0755), 0);
    ASSERT_EQ(mkfifo(target, 0600), 0);
    ASSERT_EQ(mkdir(kPipeFolder, 0755), 0);
    ASSERT_EQ(symlink(target, kPipePath), 0);
    StartDaemon();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    ASSERT_TRUE(AwaitDrained());
    CloseWriter();
    ASSERT_EQ(unlink(target), 0);
    ASSERT_EQ(mkfifo(target, 0600), 0);
    const long long made = MonotonicNanos();

    Send(MotionTo(300, 200));  // once the daemon has the new one open
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200");
    EXPECT_LE(event.monotonicNanos - made, 1300 * kMillis);
}

// A FIFO that takes the path's place in other ways, and where no watch
// reaches: a folder on the way that the daemon may search but not read
// (inotify needs that right) leaves the path to the look once a second.
// Each with the daemon as another user than the folders' owner, and no
// writer attached meanwhile.
struct PathChange {
    const char* name;
    const char* fifo;                 // the FIFO the path names, made first
    const char* link;                 // the path, a link to it; null: the path is the FIFO
    const char* unreadable;           // a folder made mode 0311 before the daemon starts
    int (*remake)(const char* fifo);  // a FIFO takes the FIFO's place; 0 on success
    int withinMillis;                 // from the change to the first record's motion
};

void PrintTo(const PathChange& change, std::ostream* out)
{
    *out << change.name;
}

int MakeAnew(const char* fifo)
{
    return unlink(fifo) != 0 || mkfifo(fifo, 0666) != 0 || chmod(fifo, 0666) != 0;
}

int RenameFromAnotherFolder(const char* fifo)
{
    const char* other = "/opt/other/comReadPipe";
    if ((mkdir("/opt/other", 0755) != 0 && errno != EEXIST) || mkfifo(other, 0666) != 0 ||
        chmod(other, 0666) != 0)
        return -1;
    return rename(other, fifo);
}

class PathChanges : public DaemonTest, public testing::WithParamInterface<PathChange> {};

TEST_P(PathChanges, TheNewFifoIsOpened)
{
    const PathChange& change = GetParam();
    if (const std::string why = WhyNotAs(kNobody, DaemonBinary()); !why.empty())
        GTEST_SKIP() << why;
    StartX();
    for (const char* folder : {"/opt/kavrenot", "/opt/writer"})
        ASSERT_EQ(mkdir(folder, 0755), 0);
    ASSERT_EQ(mkfifo(change.fifo, 0666), 0);
    ASSERT_EQ(chmod(change.fifo, 0666), 0);
    if (change.link != nullptr) {
        ASSERT_EQ(symlink(change.fifo, change.link), 0);
    }
    if (change.unreadable != nullptr) {
        ASSERT_EQ(chmod(change.unreadable, 0311), 0);
    }
    StartDaemon(DaemonOutput::Pipe, kNobody);
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    // Taken: once the pipe is empty, a record reaches the server at once.
    ASSERT_TRUE(AwaitDaemon([this](pid_t) { return UnreadBytes(writer) == 0; }));
    CloseWriter();

    ASSERT_EQ(change.remake(change.fifo), 0) << std::strerror(errno);
    const long long changed = MonotonicNanos();
    Send(MotionTo(300, 200));  // once the daemon has the new one open
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200");
    // Noticed (at once, or within the look's second), then the usual
    // second after a writer came.
    EXPECT_LE(event.monotonicNanos - changed, change.withinMillis * kMillis);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, PathChanges,
    testing::Values(PathChange{"RenamedOverFromAnotherFolder", kPipePath, nullptr, nullptr,
                               RenameFromAnotherFolder, 1300},
                    PathChange{"MadeAnewInAnUnreadableFolder", kPipePath, nullptr, kPipeFolder,
                               MakeAnew, 2300},
                    PathChange{"MadeAnewBehindALinkInAnUnreadableFolder", "/opt/writer/comReadPipe",
                               kPipePath, "/opt/writer", MakeAnew, 2300}),
    [](const testing::TestParamInfo<PathChange>& info) { return info.param.name; });

// --- A second instance ------------------------------------------------------

using Instances = DaemonTest;

TEST_F(Instances, ASecondOneReadsNothingWhileTheFirstHoldsThePipeThenTakesOver)
{
    StartAll();
    Send(MotionTo(601, 601));
    ASSERT_TRUE(AwaitDaemon(Pausing));  // the first has the pipe, past its open
    ChildProcess second = ::StartDaemon(DaemonOutput::Pty);

    TimedLine line;
    ASSERT_TRUE(ReadLine(second.output, 2500, line)) << "the second said nothing";
    EXPECT_EQ(line.text, "Can't open pipe!!!");
    ASSERT_TRUE(ReadLine(second.output, 2500, line));
    EXPECT_EQ(line.text, "pointerpipe: " + std::string(kPipePath) + " is locked by PID " +
                             std::to_string(daemon.pid) +
                             " (pointerpipe): a second reader, or a writer that locks or reads it");

    // Every record once and in order, buttons included: a second reader would
    // take some of them and leave button 1 held.
    Events expected{"motion 601 601"};
    for (int i = 0; i < 50; ++i) {
        Send(MotionTo(100 + i, 100, i % 2 ? 0x2 : 0x1));
        expected.push_back("motion " + std::to_string(100 + i) + " 100");
        expected.push_back(i % 2 ? "release 1" : "press 1");
    }
    expected.push_back("motion 600 600");
    EXPECT_EQ(EventsThroughMarker(600, 600), expected);

    kill(daemon.pid, SIGKILL);
    waitpid(daemon.pid, nullptr, 0);
    daemon = second;
    CloseWriter();
    Send(MotionTo(300, 200));  // opens the pipe once the second has it
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200");
}

// --- Stopping ---------------------------------------------------------------

// A count of the process's I/O: "syscw" (write calls completed), "rchar"
// (bytes read).
long long IoCount(pid_t pid, const std::string& name)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string word; io >> word;)
        if (word == name + ":") {
            long long count = 0;
            io >> count;
            return count;
        }
    return -1;
}

long long WritesDone(pid_t pid)
{
    return IoCount(pid, "syscw");
}

void ExpectEndedBy(ChildProcess& daemon, int signal, int withinMillis)
{
    const std::optional<int> status = WaitForExit(daemon.pid, withinMillis);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal) << "wait status " << *status;
    daemon.pid = -1;
}

class Stopping : public DaemonTest, public testing::WithParamInterface<int> {};

TEST_P(Stopping, ReleasesTheButtonsItHoldsAndEndsByTheSignal)
{
    StartAll();
    Send(ButtonsOnly(0x5));
    EXPECT_EQ(NextEvents(2), (Events{"press 1", "press 3"}));

    kill(daemon.pid, GetParam());  // at once: the daemon may still be flushing
    EXPECT_EQ(NextEvents(2, 1000), (Events{"release 1", "release 3"}));
    ExpectEndedBy(daemon, GetParam(), 1000);
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopping,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2,
                                         SIGALRM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

// Whatever it holds, one button or both, and however it came to: a stop
// right after the last press, or during its pause, releases it.
struct Holding {
    const char* name;
    std::vector<uint16_t> buttons;  // the records' states, in turn
    Events pressed;                 // what the server shows of them
    Events released;                // then what the stop releases
    // The stop comes in the last record's pauses, once the server shows
    // this many events of the records before it; -1: once it shows all.
    int stopInThePauseAfter;
};

void PrintTo(const Holding& holding, std::ostream* out)
{
    *out << holding.name;
}

class StopWhileHolding : public DaemonTest, public testing::WithParamInterface<Holding> {};

TEST_P(StopWhileHolding, ReleasesItAndEndsByTheSignal)
{
    const Holding& holding = GetParam();
    StartAll();
    EventsThroughMarker(600, 600);
    for (const uint16_t buttons : holding.buttons)
        Send(ButtonsOnly(buttons));
    Events seen;
    if (holding.stopInThePauseAfter >= 0) {
        seen = NextEvents(static_cast<std::size_t>(holding.stopInThePauseAfter));
        ASSERT_TRUE(AwaitDaemon(Pausing));
    }
    const Events last = NextEvents(holding.pressed.size() - seen.size());
    seen.insert(seen.end(), last.begin(), last.end());
    EXPECT_EQ(seen, holding.pressed);
    kill(daemon.pid, SIGTERM);
    EXPECT_EQ(NextEvents(holding.released.size() + 1, 1000), holding.released);
    ExpectEndedBy(daemon, SIGTERM, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    States, StopWhileHolding,
    testing::Values(
        Holding{"Button1", {0x1}, {"press 1"}, {"release 1"}, -1},
        Holding{"Button3", {0x4}, {"press 3"}, {"release 3"}, -1},
        Holding{"Button3AfterButton1",
                {0x1, 0x4},
                {"press 1", "release 1", "press 3"},
                {"release 3"},
                -1},
        Holding{
            "Button3OfBoth", {0x5, 0x4}, {"press 1", "press 3", "release 1"}, {"release 3"}, -1},
        Holding{"Button3InItsPause", {0x4}, {"press 3"}, {"release 3"}, 0},
        Holding{"Button3AfterButton1InItsPauses",
                {0x1, 0x4},
                {"press 1", "release 1", "press 3"},
                {"release 3"},
                1}),
    [](const testing::TestParamInfo<Holding>& info) { return info.param.name; });

// The releases must be read by the server before the daemon's end. A client
// that ends with something of the server's still unread (here the
// MappingNotify every client gets) resets its connection, and the server then
// drops what it sent last: a daemon that only sends its releases, without
// waiting for the server to answer, loses them.
TEST_F(Stopping, RightAfterThePressStillReleases)
{
    StartX();
    MakeFifo();
    unsigned char map[32];
    const int buttons = XGetPointerMapping(observer, map, sizeof map);
    for (int round = 0; round < 10; ++round) {
        StartDaemon();
        Send(ButtonsOnly(0x1));
        EXPECT_EQ(NextEvents(1), (Events{"press 1"})) << "round " << round;
        XSetPointerMapping(observer, map, buttons);
        XFlush(observer);
        kill(daemon.pid, SIGTERM);
        EXPECT_EQ(NextEvents(1, 1000), (Events{"release 1"})) << "round " << round;
        ExpectEndedBy(daemon, SIGTERM, 1000);
        CloseWriter();
    }
}

// Linux keeps no order among signals pending together (it hands out the
// lowest first); the daemon ends by the stop a service manager sends.
TEST_F(Stopping, TwoSignalsTogetherEndItByTheServiceManagersStop)
{
    StartAll();
    EventsThroughMarker(600, 600);
    kill(daemon.pid, SIGSTOP);  // so that both are pending when it reads them
    kill(daemon.pid, SIGTERM);
    kill(daemon.pid, SIGUSR1);
    kill(daemon.pid, SIGCONT);
    ExpectEndedBy(daemon, SIGTERM, 1000);
}

// An X server busy at its session's start (stopped here, longer than a
// second, across the daemon's first open) has taken the connection: the
// first record is kept until it answers, and lands.
using ABusyServer = DaemonTest;

TEST_F(ABusyServer, GetsTheFirstRecordOnceItAnswers)
{
    StartAll();
    Writer();
    kill(xvfb, SIGSTOP);
    Send(MotionTo(300, 200));
    // The daemon opens within a second of its first writer: the open
    // waits 1.5 s at least, and no more than 2.5 s.
    pollfd none{-1, 0, 0};
    poll(&none, 1, 2500);
    kill(xvfb, SIGCONT);
    PointerEvent event;
    ASSERT_TRUE(Next(event)) << Drain(daemon.output);
    EXPECT_EQ(Describe(event), "motion 300 200");
    TimedLine said;
    ASSERT_TRUE(ReadLine(daemon.output, 1000, said));
    EXPECT_EQ(said.text, "pointerpipe: pointer input goes to :0.0 through XTEST");
}

// A stop that meets a frozen server (stopped, or stuck in a driver) with a
// full socket can't have its releases read within its second: the next
// daemon releases what XTEST still holds, before its first record. Each
// button held, and both, under the usual pointer mapping and a left-handed
// one, where the pointer's state names button 1 for XTEST's button 3.
struct Held {
    const char* name;
    uint16_t buttons;
    bool leftHanded;
};

void PrintTo(const Held& held, std::ostream* out)
{
    *out << held.name;
}

class StoppedAtAFrozenServer : public DaemonTest, public testing::WithParamInterface<Held> {};

TEST_P(StoppedAtAFrozenServer, WhatItHeldIsReleasedByTheNextDaemon)
{
    StartAll();
    unsigned char map[32];
    const int buttons = XGetPointerMapping(observer, map, sizeof map);
    if (GetParam().leftHanded) {
        std::swap(map[0], map[2]);
        ASSERT_EQ(XSetPointerMapping(observer, map, buttons), MappingSuccess);
    }
    EventsThroughMarker(600, 600);
    Send(ButtonsOnly(GetParam().buttons));
    const std::size_t presses = GetParam().buttons == 0x5 ? 2 : 1;
    EXPECT_EQ(NextEvents(presses).size(), presses);
    kill(xvfb, SIGSTOP);
    for (int i = 0; i < 300; ++i)  // more than the X socket takes
        Send(MotionTo(100 + i, 100));
    const bool waiting = AwaitDaemon(WaitingForever);
    kill(daemon.pid, SIGTERM);
    const std::optional<int> status = WaitForExit(daemon.pid, 3000);
    kill(xvfb, SIGCONT);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(status.has_value()) << "still running";
    daemon.pid = -1;
    CloseWriter();

    StartDaemon();
    const std::vector<std::string> seen = EventsThroughMarker(650, 650);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& e) { return e.rfind("release", 0) == 0; }),
              static_cast<long>(presses))
        << testing::PrintToString(seen);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                            [](const std::string& e) { return e.rfind("press", 0) == 0; }),
              0)
        << testing::PrintToString(seen);
    Window root, child;
    int rootX, rootY, x, y;
    unsigned mask = 0;
    XQueryPointer(observer, DefaultRootWindow(observer), &root, &child, &rootX, &rootY, &x, &y,
                  &mask);
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
}

INSTANTIATE_TEST_SUITE_P(Buttons, StoppedAtAFrozenServer,
                         testing::Values(Held{"Button1", 0x1, false}, Held{"Button3", 0x4, false},
                                         Held{"Both", 0x5, false},
                                         Held{"Button1LeftHanded", 0x1, true},
                                         Held{"Button3LeftHanded", 0x4, true},
                                         Held{"BothLeftHanded", 0x5, true}),
                         [](const testing::TestParamInfo<Held>& info) { return info.param.name; });

// A writer that keeps the pipe full, and no server for the records to wait
// on (as with one that always keeps up): the daemon never has to wait, and
// still looks for a stop every few records.
TEST_F(Stopping, DuringABurstThatNeverLetsUp)
{
    MakeFifo();
    StartDaemon();
    const int fd = Writer();
    const pid_t flood = fork();
    if (flood == 0) {
        std::string burst;
        for (int i = 0; i < 1000; ++i) {
            const RecordBytes record = MotionTo(100 + i % 500, 100);
            burst.append(reinterpret_cast<const char*>(record.data()), record.size());
        }
        for (;;)
            WriteAll(fd, burst.data(), burst.size());
    }
    // Past its second after the writer came: reading, the pipe full.
    ASSERT_TRUE(AwaitDaemon([fd](pid_t pid) {
        return IoCount(pid, "rchar") > 256 * 1024 && UnreadBytes(fd) > 32 * 1024;
    }));
    const long long asked = MonotonicNanos();
    kill(daemon.pid, SIGTERM);
    const std::optional<int> status = WaitForExit(daemon.pid, 3000);
    const long long took = MonotonicNanos() - asked;
    kill(flood, SIGKILL);
    waitpid(flood, nullptr, 0);
    ASSERT_TRUE(status.has_value()) << "still running";
    daemon.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_LE(took, 300 * kMillis);
}

TEST_F(Stopping, SigpipeIsNoStop)
{
    StartAll();
    EventsThroughMarker(600, 600);
    kill(daemon.pid, SIGPIPE);
    EXPECT_EQ(EventsThroughMarker(601, 601), (Events{"motion 601 601"}));
    EXPECT_FALSE(WaitForExit(daemon.pid, 0).has_value());
}

// Wherever it waits, a stop ends it within well under a second.
struct Wait {
    const char* name;
    void (*reach)(DaemonTest&);
};

void PrintTo(const Wait& wait, std::ostream* out)
{
    *out << wait.name;
}

void TheSecondBetweenAttemptsToOpen(DaemonTest& t)
{
    t.StartX();
    t.StartDaemon();
    ASSERT_TRUE(t.AwaitDaemon(Pausing));
}

void TheSecondAfterTheFirstWriterCame(DaemonTest& t)
{
    t.StartAll();
    t.Send(MotionTo(600, 600));
    ASSERT_TRUE(t.AwaitDaemon(Pausing));
}

void AButtonPause(DaemonTest& t)
{
    t.StartAll();
    t.EventsThroughMarker(600, 600);
    t.Send(ButtonsOnly(0x5));
    ASSERT_TRUE(t.AwaitDaemon(Pausing));
}

// Its stdout and stderr, full: nothing reads them (a paused pager, a
// terminal under Ctrl-S, a stalled journal). Filled through a description
// of our own, so that the daemon's stays as it has it.
void FillTheDaemonsOutput(DaemonTest& t, DaemonOutput output)
{
    t.StartX();
    t.StartDaemon(output);  // no pipe: a line a second
    const std::string page(4096, 'x');
    if (output == DaemonOutput::Socket) {
        // The daemon's end, as the harness kept it (taking the daemon's own
        // fd would need a tracer's rights, which a user may not have).
        const int end = t.daemon.outputEnd;
        ASSERT_GE(end, 0);
        for (std::size_t size : {page.size(), std::size_t{1}})
            while (send(end, page.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
            }
        close(end);
        t.daemon.outputEnd = -1;
    } else {
        const std::string end = "/proc/" + std::to_string(t.daemon.pid) + "/fd/2";
        const int fd = open(end.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        for (std::size_t size : {page.size(), std::size_t{1}})
            while (write(fd, page.data(), size) > 0) {
            }
        close(fd);
    }
    // It has tried to say something since, and waits for its next try. A
    // send(2) to a socket counts as no write: there, past its next try.
    const long long before = WritesDone(t.daemon.pid);
    if (output == DaemonOutput::Socket)
        usleep(1500 * 1000);
    ASSERT_TRUE(t.AwaitDaemon(
        [&](pid_t pid) {
            return (output == DaemonOutput::Socket || WritesDone(pid) > before) && Pausing(pid);
        },
        3000))
        << "its writes block";
}

void AFullPipeForItsLines(DaemonTest& t)
{
    FillTheDaemonsOutput(t, DaemonOutput::Pipe);
}

void AFullSocketForItsLines(DaemonTest& t)
{
    FillTheDaemonsOutput(t, DaemonOutput::Socket);
}

class StopWhileWaiting : public DaemonTest, public testing::WithParamInterface<Wait> {};

TEST_P(StopWhileWaiting, EndsAtOnce)
{
    GetParam().reach(*this);

    const long long asked = MonotonicNanos();
    kill(daemon.pid, SIGTERM);
    ExpectEndedBy(daemon, SIGTERM, 2000);
    // A button pause finishes its record first: 100 ms at most.
    EXPECT_LE(MonotonicNanos() - asked, 300 * kMillis);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, StopWhileWaiting,
    testing::Values(Wait{"TheSecondBetweenAttemptsToOpen", TheSecondBetweenAttemptsToOpen},
                    Wait{"WaitingForTheFirstWriter", WaitingForTheFirstWriter},
                    Wait{"TheSecondAfterTheFirstWriterCame", TheSecondAfterTheFirstWriterCame},
                    Wait{"AnIdleWriterAttached", WithAnIdleWriterAttached},
                    Wait{"BetweenWriters", BetweenWriters}, Wait{"AButtonPause", AButtonPause},
                    Wait{"AFullPipeForItsLines", AFullPipeForItsLines},
                    Wait{"AFullSocketForItsLines", AFullSocketForItsLines}),
    [](const testing::TestParamInfo<Wait>& info) { return info.param.name; });

// A server that reads nothing: another client's grab, or a stopped server.
struct Stall {
    const char* name;
    void (*start)(DaemonTest&, Display*);
    void (*end)(DaemonTest&, Display*);
};

void PrintTo(const Stall& stall, std::ostream* out)
{
    *out << stall.name;
}

void Grab(DaemonTest&, Display* other)
{
    XGrabServer(other);
    XSync(other, False);
}

void Ungrab(DaemonTest&, Display* other)
{
    XUngrabServer(other);
    XSync(other, False);
}

void StopTheServer(DaemonTest& t, Display*)
{
    kill(t.xvfb, SIGSTOP);
}

void ContinueTheServer(DaemonTest& t, Display*)
{
    kill(t.xvfb, SIGCONT);
}

class StopWhileTheServerStalls : public DaemonTest, public testing::WithParamInterface<Stall> {};

TEST_P(StopWhileTheServerStalls, EndsWithinAboutASecond)
{
    StartAll();
    EventsThroughMarker(600, 600);
    Display* other = XOpenDisplay(":0");
    ASSERT_NE(other, nullptr);
    GetParam().start(*this, other);
    // More than the X socket takes: the daemon ends up waiting for room.
    Send(ButtonsOnly(0x1));
    for (int i = 0; i < 300; ++i)
        Send(MotionTo(100 + i, 100));
    const bool waiting = AwaitDaemon(WaitingForever);

    const long long asked = MonotonicNanos();
    kill(daemon.pid, SIGTERM);
    const std::optional<int> status = WaitForExit(daemon.pid, 3000);
    const long long took = MonotonicNanos() - asked;
    GetParam().end(*this, other);  // before any assertion: the server must go on
    XCloseDisplay(other);
    ASSERT_TRUE(waiting);
    ASSERT_TRUE(status.has_value()) << "still running";
    daemon.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    EXPECT_LE(took, 1500 * kMillis);
}

INSTANTIATE_TEST_SUITE_P(Stalls, StopWhileTheServerStalls,
                         testing::Values(Stall{"AGrab", Grab, Ungrab},
                                         Stall{"AStoppedServer", StopTheServer, ContinueTheServer}),
                         [](const testing::TestParamInfo<Stall>& info) { return info.param.name; });

// Once the server reads again, a record's every request reaches it, with
// no record after it: here a button that the full socket left queued at the
// end of the last record. First the socket's room, in motions; then, near
// it, records that press and release one at a time, until the daemon waits
// for room with every record taken.
class TheServerStalls : public DaemonTest, public testing::WithParamInterface<Stall> {};

TEST_P(TheServerStalls, TheLastRecordReachesItOnceItReadsAgain)
{
    StartAll();
    EventsThroughMarker(600, 600);
    Display* other = XOpenDisplay(":0");
    ASSERT_NE(other, nullptr);
    const auto taken = [this](pid_t pid) {
        return UnreadBytes(writer) == 0 && (WaitingForever(pid) || WaitingForRoom(pid));
    };
    GetParam().start(*this, other);
    int room = 0;
    for (; room < 2000 && !WaitingForRoom(daemon.pid); ++room) {
        Send(MotionTo(100 + room % 500, 100 + room / 500));
        ASSERT_TRUE(AwaitDaemon(taken)) << "after " << room << " motions";
    }
    GetParam().end(*this, other);
    ASSERT_LT(room, 2000) << "the socket took every motion";
    EventsThroughMarker(650, 650);

    GetParam().start(*this, other);
    for (int i = 0; i < room - 10; ++i)
        Send(MotionTo(100 + i % 500, 100 + i / 500));
    ASSERT_TRUE(AwaitDaemon(taken));
    std::string last = "none";
    for (int i = 0; i < 40 && !WaitingForRoom(daemon.pid); ++i) {
        Send(ButtonsOnly(i % 2 ? 0x2 : 0x1));
        last = i % 2 ? "release 1" : "press 1";
        ASSERT_TRUE(AwaitDaemon(taken));
    }
    const bool full = WaitingForRoom(daemon.pid);
    GetParam().end(*this, other);
    XCloseDisplay(other);
    ASSERT_TRUE(full) << "the socket took every record";
    Events seen;
    PointerEvent event;
    while (Next(event, 2000))
        seen.push_back(Describe(event));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), last) << seen.size() << " events";
}

INSTANTIATE_TEST_SUITE_P(Stalls, TheServerStalls,
                         testing::Values(Stall{"AGrab", Grab, Ungrab},
                                         Stall{"AStoppedServer", StopTheServer, ContinueTheServer}),
                         [](const testing::TestParamInfo<Stall>& info) { return info.param.name; });

// --- Cases from files -----------------------------------------------------

class Cases : public DaemonTest, public testing::WithParamInterface<Case> {};

TEST_P(Cases, TheServerSeesWhatTheFileSays)
{
    StartAll();
    Writer();  // the daemon has the pipe: the script's records all reach it
    const ChildProcess send = StartWriter({POINTERPIPE_SEND});
    WriteAll(send.input, GetParam().script.data(), GetParam().script.size());
    close(send.input);
    const std::optional<int> status = WaitForExit(send.pid, 10000);
    ASSERT_TRUE(status.has_value() && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "pointerpipe-send failed on the script";
    Events expected = GetParam().expected;
    expected.push_back("motion 1013 757");
    EXPECT_EQ(EventsThroughMarker(1013, 757), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, Cases, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// --- Buttons ----------------------------------------------------------------

struct ButtonStep {
    uint16_t buttons;
    Events events;  // what the server generates for it, each after 50 ms
};

struct ButtonSequence {
    const char* name;
    std::vector<ButtonStep> steps;
};

void PrintTo(const ButtonSequence& sequence, std::ostream* out)
{
    *out << sequence.name;
}

class Buttons : public DaemonTest, public testing::WithParamInterface<ButtonSequence> {};

TEST_P(Buttons, ChangeOnlyWhereTheStateDiffersAfterTheirPauses)
{
    StartAll();
    EventsThroughMarker(600, 600);  // a known start

    int marker = 0;
    for (const ButtonStep& step : GetParam().steps) {
        const long long sent = Send(ButtonsOnly(step.buttons));
        std::vector<PointerEvent> events;
        Events expected = step.events;
        expected.push_back("motion 600 " + std::to_string(601 + marker));
        EXPECT_EQ(EventsThroughMarker(600, 601 + marker++, &events), expected)
            << "buttons 0x" << std::hex << step.buttons;
        ASSERT_FALSE(events.empty());
        const long long took = events.front().monotonicNanos - sent;
        const auto pauses = static_cast<long long>(step.events.size());
        EXPECT_GE(took, pauses * 50 * kMillis - kMillis);
        EXPECT_LE(took, pauses * 50 * kMillis + 40 * kMillis);
    }
}

// What the server sees for more sequences: tests/cases/buttons-*.t.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Buttons,
    testing::Values(ButtonSequence{"Press1", {{0x1, {"press 1"}}}},
                    ButtonSequence{"ZeroReleasesNothing",
                                   {{0x1, {"press 1"}}, {0x0, {}}, {0x2, {"release 1"}}}},
                    ButtonSequence{"Release1Press3",
                                   {{0x1, {"press 1"}}, {0x4, {"release 1", "press 3"}}}},
                    ButtonSequence{"Press1And3", {{0x5, {"press 1", "press 3"}}}},
                    ButtonSequence{"UnchangedDrivingBits", {{0x3, {"press 1"}}, {0x1, {}}}}),
    [](const testing::TestParamInfo<ButtonSequence>& info) { return info.param.name; });

using ButtonOrder = DaemonTest;

TEST_F(ButtonOrder, MotionAndPressArriveTogetherAfterThePauseMotionFirst)
{
    StartAll();
    EventsThroughMarker(600, 600);  // a known start

    const long long sent = Send(MotionTo(321, 123, 0x1));
    PointerEvent motion, press;
    ASSERT_TRUE(Next(motion));
    ASSERT_TRUE(Next(press));
    EXPECT_EQ(Describe(motion), "motion 321 123");
    EXPECT_EQ(Describe(press), "press 1");
    EXPECT_GE(motion.monotonicNanos - sent, 49 * kMillis);
    EXPECT_LE(press.monotonicNanos - motion.monotonicNanos, 5 * kMillis);
}

// --- The X server -----------------------------------------------------------

using XServer = DaemonTest;

TEST_F(XServer, RecordsWithoutAServerAreDroppedWithOneLineThenTheFirstWithOneIsHandledInFull)
{
    MakeFifo();
    StartDaemon();
    // Would move and press button 1 if they were kept for later.
    for (int i = 0; i < 20; ++i)
        Send(MotionTo(100, 100 + i, 0x1));
    ASSERT_TRUE(AwaitDrained()) << "the daemon never took the records";
    const std::vector<std::string> said = LinesOf(daemon.output, 100);
    EXPECT_EQ(said, (std::vector<std::string>{"pointerpipe: no X server on :0.0"}));

    StartX();
    Send(MotionTo(200, 200, 0x1));
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 200 200", "press 1", "motion 600 600"}));
    ASSERT_FALSE(WaitForExit(daemon.pid, 0).has_value()) << "the daemon ended";
}

TEST_F(XServer, ItsEndEndsTheDaemonAtOnceWithOneLine)
{
    StartAll();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    ASSERT_TRUE(AwaitDrained());

    StopX();  // while the daemon waits for a record
    const std::optional<int> status = WaitForExit(daemon.pid, 1000);
    ASSERT_TRUE(status.has_value()) << "still running";
    daemon.pid = -1;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    const std::vector<std::string> said = LinesOf(daemon.output, 100);
    EXPECT_EQ(CountStarting(said, "pointerpipe: X server :0.0 went away"), 1u)
        << testing::PrintToString(said);
}

// The sandbox's own loopback, up; "" or why it can't be: root in a
// container that withholds CAP_NET_ADMIN (systemd-nspawn, docker).
std::string BringUpLoopback()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    ioctl(fd, SIOCGIFFLAGS, &request);
    request.ifr_flags |= IFF_UP;
    const int up = ioctl(fd, SIOCSIFFLAGS, &request);
    const int error = errno;
    close(fd);
    if (up == 0)
        return "";
    return std::string("the sandbox's loopback can't be brought up here: ") + std::strerror(error) +
           (error == EPERM ? " (no CAP_NET_ADMIN, as root in a container)" : "");
}

// Where the local socket is missing, Xlib would try TCP on 127.0.0.1:6000,
// where any local user may listen and would get the cookie and the records.
TEST_F(XServer, IsNeverReachedOverTcp)
{
    if (const std::string why = BringUpLoopback(); !why.empty())
        GTEST_SKIP() << why;
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    MakeFifo();
    StartDaemon();
    for (int i = 0; i < 5; ++i)
        Send(MotionTo(100, 100 + i));
    ASSERT_TRUE(AwaitDrained());
    EXPECT_EQ(accept(listener, nullptr, nullptr), -1) << "the daemon connected over TCP";
    close(listener);
}

// A server's abstract socket name can be taken by anyone while no server
// runs: the daemon sends its cookie only to a server of root's or its own.
TEST_F(XServer, OneRunByAnotherUserIsNotTrusted)
{
    if (const std::string why = WhyNotAs(kNobody, "/"); !why.empty())
        GTEST_SKIP() << why;
    int heard[2];
    ASSERT_EQ(pipe(heard), 0);
    const pid_t squatter = StartSquatter(heard[1]);
    close(heard[1]);
    ASSERT_GT(squatter, 0);

    MakeFifo();
    StartDaemon();
    for (int i = 0; i < 5; ++i)
        Send(MotionTo(100, 100 + i));
    ASSERT_TRUE(AwaitDrained());
    kill(squatter, SIGKILL);
    waitpid(squatter, nullptr, 0);
    EXPECT_EQ(Drain(heard[0]), "") << "the daemon sent the squatter its setup";
    close(heard[0]);
    const std::vector<std::string> said = LinesOf(daemon.output, 100);
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_EQ(said[0], "pointerpipe: :0.0 is served by uid " + std::to_string(kNobody) +
                           ", neither root nor this user: not trusted with the cookie");
}

// An Xauthority file with one cookie for display 0 on any host.
void WriteCookie(const std::string& path, const std::string& cookie)
{
    std::string file;
    const auto counted = [&file](const std::string& field) {
        file += static_cast<char>(field.size() >> 8);
        file += static_cast<char>(field.size() & 0xff);
        file += field;
    };
    file += "\xff\xff";  // FamilyWild
    counted("");
    counted("0");
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
    std::ofstream(path, std::ios::binary) << file;
}

TEST_F(XServer, ARefusedCookieCostsALineNotAFloodThenTheRightOneWorks)
{
    WriteCookie("/tmp/server-cookie", "0123456789abcdef");
    WriteCookie("/tmp/daemon-cookie", "fedcba9876543210");
    setenv("XAUTHORITY", "/tmp/server-cookie", 1);  // for the observer
    StartX({"-auth", "/tmp/server-cookie"});
    setenv("XAUTHORITY", "/tmp/daemon-cookie", 1);
    MakeFifo();
    StartDaemon();
    setenv("XAUTHORITY", "/tmp/server-cookie", 1);
    for (int i = 0; i < 100; ++i)
        Send(MotionTo(100, 100 + i % 50, 0x1));
    ASSERT_TRUE(AwaitDrained());
    const std::vector<std::string> said = LinesOf(daemon.output, 100);
    ASSERT_EQ(said.size(), 1u) << testing::PrintToString(said);
    EXPECT_EQ(said[0].rfind("pointerpipe: :0.0 refused the connection: ", 0), 0u) << said[0];

    WriteCookie("/tmp/daemon-cookie", "0123456789abcdef");
    Send(MotionTo(200, 200, 0x1));
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 200 200", "press 1", "motion 600 600"}));
}

// Read to its end, a device there would hold the daemon for ever.
TEST_F(XServer, ACookieFileThatNeverEndsCostsALineNotAStop)
{
    StartX();
    MakeFifo();
    setenv("XAUTHORITY", "/dev/zero", 1);
    StartDaemon();
    unsetenv("XAUTHORITY");
    Send(MotionTo(100, 100));
    ASSERT_TRUE(AwaitDrained());
    EXPECT_EQ(LinesOf(daemon.output, 100),
              (std::vector<std::string>{"pointerpipe: the cookie file /dev/zero is not a regular "
                                        "file, so no cookie is read from it"}));
    kill(daemon.pid, SIGTERM);
    ExpectEndedBy(daemon, SIGTERM, 1000);
}

TEST_F(XServer, WithoutXtestCostsALine)
{
    StartX({"-extension", "XTEST"});
    MakeFifo();
    StartDaemon();
    for (int i = 0; i < 20; ++i)
        Send(MotionTo(100, 100 + i));
    ASSERT_TRUE(AwaitDrained());
    EXPECT_EQ(LinesOf(daemon.output, 100),
              (std::vector<std::string>{"pointerpipe: :0.0 has no XTEST extension"}));
}

// --- Its service manager ----------------------------------------------------

// A service manager's end of $NOTIFY_SOCKET, as systemd listens for a
// Type=notify service: a datagram socket, each datagram one notice.
class ServiceManager : public DaemonTest {
  public:
    static constexpr const char* kSocket = "/tmp/notify";

    void SetUp() override
    {
        listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, kSocket);
        unlink(kSocket);
        ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }

    void TearDown() override
    {
        DaemonTest::TearDown();
        close(listener);
        unlink(kSocket);
    }

    // The daemon, told where its service manager listens.
    void StartNotifyingDaemon()
    {
        setenv("NOTIFY_SOCKET", kSocket, 1);
        StartDaemon();
        unsetenv("NOTIFY_SOCKET");
    }

    // The next notice, or "(none)" if none comes in time.
    std::string NextNotice(int timeoutMillis = 5000)
    {
        pollfd ready{listener, POLLIN, 0};
        char notice[4096];
        if (poll(&ready, 1, timeoutMillis) != 1)
            return "(none)";
        const ssize_t size = recv(listener, notice, sizeof notice, 0);
        return size < 0 ? "(none)" : std::string(notice, static_cast<std::size_t>(size));
    }

    // Every notice that is already there.
    std::vector<std::string> NoticesSoFar()
    {
        std::vector<std::string> notices;
        for (std::string notice; (notice = NextNotice(0)) != "(none)";)
            notices.push_back(notice);
        return notices;
    }

    int listener = -1;
};

const std::string kWaiting = std::string("STATUS=waiting for a writer on ") + kPipePath;
const std::string kReading = std::string("STATUS=reading records from ") + kPipePath;
const std::string kRoute = "; pointer input goes to :0.0 through XTEST";

// Ready once the pipe is open; its status line says what it does now, and
// changes with it, never with each record; stopping when it stops.
TEST_F(ServiceManager, HearsReadyOnceThePipeIsOpenThenEachStateOfTheDaemonThenItsStop)
{
    mkdir(kPipeFolder, 0755);
    StartNotifyingDaemon();
    EXPECT_EQ(NextNotice(), std::string("STATUS=Can't open pipe!!! ") + kPipePath +
                                ": No such file or directory; trying again each second");
    // The open tried again: no second notice for it.
    int tries = 0;
    for (TimedLine line; tries < 2 && ReadLine(daemon.output, 3500, line);)
        tries += line.text == "Can't open pipe!!!";
    ASSERT_EQ(tries, 2);
    MakeFifo();
    EXPECT_EQ(NextNotice(), kWaiting);
    ASSERT_EQ(NextNotice(), "READY=1");

    // No display: what stands in the way.
    Send(MotionTo(100, 100));
    EXPECT_EQ(NextNotice(), kReading);
    EXPECT_EQ(NextNotice(), kReading + "; no X server on :0.0");

    StartX();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    EXPECT_EQ(NextNotice(), kReading + kRoute);
    CloseWriter();
    EXPECT_EQ(NextNotice(), kWaiting + kRoute);

    // A writer's stay is one notice, however many records it writes.
    for (int i = 0; i < 200; ++i)
        Send(MotionTo(i, 1));
    EXPECT_EQ(EventsThroughMarker(601, 601).size(), 201u);
    ASSERT_TRUE(AwaitDrained());
    EXPECT_EQ(NoticesSoFar(), (std::vector<std::string>{kReading + kRoute}));
    CloseWriter();
    EXPECT_EQ(NextNotice(), kWaiting + kRoute);

    kill(daemon.pid, SIGTERM);
    EXPECT_EQ(NextNotice(), "STOPPING=1\nSTATUS=stopping on SIGTERM");
}

TEST_F(ServiceManager, HearsTheXServersEndAsTheStop)
{
    StartX();
    MakeFifo();
    StartNotifyingDaemon();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    ASSERT_TRUE(AwaitDrained());
    NoticesSoFar();
    StopX();
    EXPECT_EQ(NextNotice(), "STOPPING=1\nSTATUS=X server :0.0 went away");
}

// --- Its start ----------------------------------------------------------------

using Start = DaemonTest;

// Started with them closed, the pipe or the X socket would take fd 0 or 1,
// and a message would go into it.
TEST_F(Start, WithStdinAndStdoutClosedTheyAreNullAndRecordsStillMove)
{
    StartX();
    MakeFifo();
    StartDaemon(DaemonOutput::StdinAndStdoutClosed);
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
    for (const char* fd : {"0", "1"}) {
        char target[64] = "";
        readlink(("/proc/" + std::to_string(daemon.pid) + "/fd/" + fd).c_str(), target,
                 sizeof target - 1);
        EXPECT_STREQ(target, "/dev/null") << "fd " << fd;
    }
    // Its message on stdout, between two pipes, goes nowhere harmful.
    CloseWriter();
    ASSERT_EQ(unlink(kPipePath), 0);
    ASSERT_TRUE(AwaitDaemon(Pausing));
    MakeFifo();
    EXPECT_EQ(EventsThroughMarker(601, 601), (Events{"motion 601 601"}));
}

// Into a file or the journal (a pipe here), each line as it is said, not
// when a buffer fills.
TEST_F(Start, ItsLinesReachAPipeAsTheyAreSaid)
{
    StartDaemon(DaemonOutput::Pipe);
    TimedLine line;
    bool heard = false;
    const long long deadline = MonotonicNanos() + 2500 * kMillis;
    while (!heard && MonotonicNanos() < deadline &&
           ReadLine(daemon.output, static_cast<int>((deadline - MonotonicNanos()) / kMillis), line))
        heard = line.text == "Can't open pipe!!!";
    EXPECT_TRUE(heard) << "no \"Can't open pipe!!!\" within 2.5 s";
}

struct Arguments {
    const char* name;
    std::vector<const char*> argv;
    int status;
    std::string firstLine;
};

void PrintTo(const Arguments& arguments, std::ostream* out)
{
    *out << arguments.name;
}

class CommandLine : public testing::TestWithParam<Arguments> {};

TEST_P(CommandLine, AnswersAndEndsWithoutTouchingThePipe)
{
    std::vector<const char*> argv{POINTERPIPE_DAEMON};
    argv.insert(argv.end(), GetParam().argv.begin(), GetParam().argv.end());
    ChildProcess child = StartProgram(argv);
    const std::optional<int> status = WaitForExit(child.pid, 2000);
    ASSERT_TRUE(status.has_value()) << "it went on running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == GetParam().status)
        << "wait status " << *status;
    TimedLine line;
    ASSERT_TRUE(ReadLine(child.output, 100, line));
    EXPECT_EQ(line.text, GetParam().firstLine);
    close(child.output);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(
        Arguments{"Help", {"--help"}, 0, "Usage: pointerpipe"},
        Arguments{"Version", {"--version"}, 0, std::string("pointerpipe ") + kVersion},
        Arguments{"AnUnknownOption", {"--verbose"}, 2, "pointerpipe: unknown option '--verbose'"},
        Arguments{"AnArgument", {"now"}, 2, "pointerpipe: unexpected argument 'now'"}),
    [](const testing::TestParamInfo<Arguments>& info) { return info.param.name; });

// --- The README's writer examples --------------------------------------------

struct Example {
    const char* name;
    std::vector<const char*> argv;
    bool (*waitingForAReader)(pid_t);  // the library polls; a raw writer blocks in open
    bool pythonOnTheLibrary;           // which python3 can't load where it has sanitizers
};

void PrintTo(const Example& example, std::ostream* out)
{
    *out << example.name;
}

class WriterExamples : public DaemonTest, public testing::WithParamInterface<Example> {
  public:
    void SetUp() override
    {
        if (GetParam().pythonOnTheLibrary && POINTERPIPE_SANITIZED)
            GTEST_SKIP() << "the library is built with sanitizers, which python3 can't load";
    }

    void ExpectSuccess(pid_t pid)
    {
        const std::optional<int> status = WaitForExit(pid, 10000);
        ASSERT_TRUE(status.has_value()) << "the example still runs";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }
};

// Its records, in 1920x1080: move to the centre, press, drag to a quarter of
// the way with button 1 still down, release.
TEST_P(WriterExamples, DragWithButton1)
{
    StartAll();
    const ChildProcess example = StartWriter(GetParam().argv);
    close(example.input);  // no hold: drag at once
    ExpectSuccess(example.pid);
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 959 539", "motion 959 539", "press 1", "motion 479 269",
                      "motion 479 269", "release 1", "motion 600 600"}));
}

TEST_P(WriterExamples, OutliveADaemonRestartWhileHoldingTheButton)
{
    StartAll();
    const ChildProcess example = StartWriter(GetParam().argv);
    EXPECT_EQ(NextEvents(3), (Events{"motion 959 539", "motion 959 539", "press 1"}));

    kill(daemon.pid, SIGTERM);
    EXPECT_EQ(NextEvents(1), (Events{"release 1"})) << "the daemon's stop lifts what it pressed";
    ASSERT_TRUE(WaitForExit(daemon.pid, 2000).has_value());

    // Its next write meets no reader: EPIPE, and it waits for a new daemon.
    WriteAll(example.input, "\n", 1);
    close(example.input);
    ASSERT_TRUE(Await(example.pid, GetParam().waitingForAReader))
        << "the example did not reopen the pipe";
    StartDaemon();
    ExpectSuccess(example.pid);
    // The record that met no daemon is sent again, and carries the state.
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 479 269", "press 1", "motion 479 269",
                                                     "release 1", "motion 600 600"}));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, WriterExamples,
    testing::Values(Example{"C", {WRITER_EXAMPLE_C}, Sleeping, false},
                    Example{"Python",
                            {"env", "PYTHONPATH=" POINTERPIPE_PYTHON_DIR,
                             "LD_LIBRARY_PATH=" POINTERPIPE_LIBRARY_DIR, "python3",
                             WRITER_EXAMPLE_PY},
                            Sleeping,
                            true},
                    Example{"RawPython", {"python3", WRITER_EXAMPLE_RAW}, BlockedInOpen, false}),
    [](const testing::TestParamInfo<Example>& info) { return info.param.name; });

// --- Why a row as another user skips ------------------------------------------

// What stands between uid 65534 and a program: the reason such a row
// skips with names it.
struct InTheWay {
    const char* name;
    const char* closedFolder;  // mode 0700, or nullptr
    const char* program;
    mode_t mode;
    const char* said;
};

void PrintTo(const InTheWay& way, std::ostream* out)
{
    *out << way.name;
}

class ReasonToSkip : public testing::TestWithParam<InTheWay> {};

TEST_P(ReasonToSkip, NamesWhatStandsInTheWay)
{
    if (const std::string why = WhyNotAs(kNobody, "/"); !why.empty())
        GTEST_SKIP() << why;
    const InTheWay& way = GetParam();
    const std::string program = way.program;
    std::filesystem::create_directories(program.substr(0, program.rfind('/')));
    std::ofstream(program) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(way.program, way.mode), 0);
    if (way.closedFolder != nullptr) {
        ASSERT_EQ(chmod(way.closedFolder, 0700), 0);
    }
    EXPECT_EQ(WhyNotAs(kNobody, way.program), way.said);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReasonToSkip,
    testing::Values(
        InTheWay{"AFolderItMayNotEnter", "/tmp/closed", "/tmp/closed/build/tool", 0755,
                 "uid 65534 may not enter /tmp/closed, on the way to /tmp/closed/build/tool "
                 "(these tests need a checkout and build it can reach, not under /tmp/closed)"},
        InTheWay{"AProgramItMayNotRun", nullptr, "/tmp/open/tool", 0744,
                 "uid 65534 may not run /tmp/open/tool (these tests need a build it may run)"},
        InTheWay{"Nothing", nullptr, "/tmp/open/tool", 0755, ""}),
    [](const testing::TestParamInfo<InTheWay>& info) { return info.param.name; });

}  // namespace
