// The real daemon, end to end: records into the FIFO, input observed at the
// X server. Each test runs in a sandbox of its own (scripts/sandbox).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "daemon_fixture.hpp"

namespace {

// --- Opening the pipe -------------------------------------------------------

// What stands at the pipe's path before the FIFO is put there. Only a FIFO
// is ever read: a regular file would replay stale records.
struct AtThePath {
    const char* name;
    void (*make)();
    void (*remove)();
};

void PrintTo(const AtThePath& at, std::ostream* out)
{
    *out << at.name;
}

class OpenPhase : public DaemonTest, public testing::WithParamInterface<AtThePath> {};

TEST_P(OpenPhase, SaysSoOncePerSecondUntilAFifoIsThereThenUsesIt)
{
    StartX();
    mkdir("/opt/kavrenot", 0755);
    GetParam().make();
    StartDaemon(DaemonOutput::Pty);  // on a terminal each line shows at once

    std::vector<long long> times;
    TimedLine line;
    while (ReadLine(daemon.output, 3500, line) && times.size() < 4) {
        EXPECT_EQ(line.text, "Can't open pipe!!!");
        times.push_back(line.monotonicNanos);
    }
    ASSERT_GE(times.size(), 3u);
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 950 * kMillis);
        EXPECT_LE(times[i] - times[i - 1], 1200 * kMillis);
    }

    GetParam().remove();
    MakeFifo();
    Writer();  // returns once the daemon's next attempt has opened the pipe
    const long long opened = MonotonicNanos();
    Send(MotionTo(300, 200));
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200") << "something moved before the FIFO came";
    EXPECT_GE(event.monotonicNanos - opened, 990 * kMillis);
    EXPECT_FALSE(ReadLine(daemon.output, 100, line)) << "unexpected output: " << line.text;
}

INSTANTIATE_TEST_SUITE_P(WhatIsThere, OpenPhase,
                         testing::Values(AtThePath{"Nothing", [] {}, [] {}},
                                         // Records that would move and press if they were replayed.
                                         AtThePath{"ARegularFileOfRecords",
                                                   [] {
                                                       const int fd = open(
                                                           kPipePath, O_WRONLY | O_CREAT, 0600);
                                                       for (int i = 0; i < 3; ++i)
                                                           WriteRecord(fd, MotionTo(5 + i, 5, 0x1));
                                                       close(fd);
                                                   },
                                                   [] { unlink(kPipePath); }},
                                         AtThePath{"ADirectory", [] { mkdir(kPipePath, 0755); },
                                                   [] { rmdir(kPipePath); }}),
                         [](const testing::TestParamInfo<AtThePath>& info) {
                             return info.param.name;
                         });

using OpenPhaseWithAFifo = DaemonTest;

TEST_F(OpenPhaseWithAFifo, WaitsSilentlyForAWriterThenReadsOneSecondAfterTheOpen)
{
    StartX();
    MakeFifo();
    StartDaemon(DaemonOutput::Pty);
    ASSERT_TRUE(AwaitDaemon(BlockedInOpen));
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
    ASSERT_TRUE(AwaitDaemon(Sleeping));

    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));
}

// --- Writers coming and going -----------------------------------------------

using Writers = DaemonTest;

TEST_F(Writers, ANewWritersRecordsArriveWithinThePoll)
{
    StartAll();
    Send(MotionTo(1, 1));
    Send(MotionTo(2, 2));
    Send(MotionTo(3, 3));
    CloseWriter();
    EXPECT_EQ(EventsUntilMotionTo(3, 3), (Events{"motion 1 1", "motion 2 2", "motion 3 3"}));

    // With no writer the daemon looks again every 20 ms.
    ASSERT_TRUE(AwaitDaemon(Sleeping));
    PointerEvent event;
    const long long sent = Send(MotionTo(4, 4));
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 4 4");
    EXPECT_LE(event.monotonicNanos - sent, 45 * kMillis);

    // While the writer stays, nothing waits.
    for (int i = 5; i < 10; ++i) {
        const long long again = Send(MotionTo(i, i));
        ASSERT_TRUE(Next(event));
        EXPECT_EQ(Describe(event), "motion " + std::to_string(i) + " " + std::to_string(i));
        EXPECT_LE(event.monotonicNanos - again, 10 * kMillis);
    }
}

TEST_F(Writers, APipeMadeAnewIsOpenedOnceTheOldOnesWriterLeaves)
{
    StartAll();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));

    // As `rm` and `mkfifo`, or a purge and a new install, do.
    ASSERT_EQ(unlink(kPipePath), 0);
    MakeFifo();
    EXPECT_EQ(EventsThroughMarker(601, 601), (Events{"motion 601 601"}))
        << "a writer still on the old pipe is read until it leaves";
    CloseWriter();

    const long long made = MonotonicNanos();
    Send(MotionTo(300, 200));  // opens the new pipe: waits for the daemon
    PointerEvent event;
    ASSERT_TRUE(Next(event));
    EXPECT_EQ(Describe(event), "motion 300 200");
    EXPECT_LE(event.monotonicNanos - made, 1300 * kMillis);
}

// --- A second instance ------------------------------------------------------

using Instances = DaemonTest;

TEST_F(Instances, ASecondOneReadsNothingWhileTheFirstHoldsThePipeThenTakesOver)
{
    StartAll();
    Writer();
    ASSERT_TRUE(AwaitDaemon(Sleeping));  // the first has the pipe, past its open
    ChildProcess second = ::StartDaemon(DaemonOutput::Pty);

    TimedLine line;
    ASSERT_TRUE(ReadLine(second.output, 2500, line)) << "the second said nothing";
    EXPECT_EQ(line.text, "Can't open pipe!!!");

    // Every record once and in order, buttons included: a second reader would
    // take some of them and leave button 1 held.
    Events expected;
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

class Stopping : public DaemonTest, public testing::WithParamInterface<int> {};

TEST_P(Stopping, ReleasesTheButtonsItHoldsAndEndsByTheSignal)
{
    StartAll();
    Send(ButtonsOnly(0x5));
    EXPECT_EQ(NextEvents(2), (Events{"press 1", "press 3"}));

    kill(daemon.pid, GetParam());  // at once: the daemon may still be flushing
    EXPECT_EQ(NextEvents(2, 1000), (Events{"release 1", "release 3"}));
    const std::optional<int> status = WaitForExit(daemon.pid, 1000);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam())
        << "wait status " << *status;
    daemon.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Signals, Stopping, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

// Wherever it waits, a stop ends it within well under a second.
struct Wait {
    const char* name;
    void (*reach)(DaemonTest&);
};

void PrintTo(const Wait& wait, std::ostream* out)
{
    *out << wait.name;
}

class StopWhileWaiting : public DaemonTest, public testing::WithParamInterface<Wait> {};

TEST_P(StopWhileWaiting, EndsAtOnce)
{
    GetParam().reach(*this);

    const long long asked = MonotonicNanos();
    kill(daemon.pid, SIGTERM);
    const std::optional<int> status = WaitForExit(daemon.pid, 2000);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_LE(MonotonicNanos() - asked, 300 * kMillis);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    daemon.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWhileWaiting,
                         testing::Values(Wait{"TheOneSecondPauseWithoutAPipe",
                                              [](DaemonTest& t) {
                                                  t.StartX();
                                                  t.StartDaemon();
                                                  ASSERT_TRUE(t.AwaitDaemon(Sleeping));
                                              }},
                                         Wait{"TheOpenWaitingForAWriter",
                                              [](DaemonTest& t) {
                                                  t.StartAll();
                                                  ASSERT_TRUE(t.AwaitDaemon(BlockedInOpen));
                                              }},
                                         Wait{"TheOneSecondPauseAfterTheOpen",
                                              [](DaemonTest& t) {
                                                  t.StartAll();
                                                  t.Writer();
                                                  ASSERT_TRUE(t.AwaitDaemon(Sleeping));
                                              }},
                                         Wait{"AReadWithAWriterConnected",
                                              [](DaemonTest& t) {
                                                  t.StartAll();
                                                  t.EventsThroughMarker(600, 600);
                                                  ASSERT_TRUE(t.AwaitDrained());
                                              }},
                                         Wait{"TheTwentyMillisecondPoll",
                                              [](DaemonTest& t) {
                                                  t.StartAll();
                                                  t.EventsThroughMarker(600, 600);
                                                  t.CloseWriter();
                                                  ASSERT_TRUE(t.AwaitDaemon(Sleeping));
                                              }},
                                         Wait{"AButtonPause",
                                              [](DaemonTest& t) {
                                                  t.StartAll();
                                                  t.EventsThroughMarker(600, 600);
                                                  t.Send(ButtonsOnly(0x5));
                                                  ASSERT_TRUE(t.AwaitDaemon(Sleeping));
                                              }}),
                         [](const testing::TestParamInfo<Wait>& info) { return info.param.name; });

// --- Motion -----------------------------------------------------------------

using Motion = DaemonTest;

TEST_F(Motion, MapsEachRecordIntoItsOwnArea)
{
    struct Case {
        int32_t x, y, left, top, width, height;
        const char* expected;
    };
    const Case cases[] = {
        {65535, 65535, 0, 0, 1024, 768, "motion 1023 767"},
        {32768, 32768, 0, 0, 1024, 768, "motion 511 383"},
        {1, 1, 100, 200, 1024, 768, "motion 100 200"},
        {65535, 65535, 100, 200, 400, 300, "motion 499 499"},
        {1, 1, 300, 100, 1, 1, "motion 300 100"},
        {65535, 65535, 300, 100, 1, 1, "motion 300 100"},
        // Too wide for 32 bits: saturated to the right edge, not wrapped left.
        {65535, 65535, 0, 0, 100000, 768, "motion 1023 767"},
        {INT32_MIN, INT32_MIN, 0, 0, 1024, 768, "motion 0 0"},
    };
    StartAll();
    for (const Case& c : cases) {
        Send(MotionTo(700, 500));  // a known place to move away from
        EventsUntilMotionTo(700, 500);
        Send(MotionRecord(c.x, c.y, c.left, c.top, c.width, c.height));
        EXPECT_EQ(EventsThroughMarker(701, 501), (Events{c.expected, "motion 701 501"}))
            << c.x << "," << c.y << " into " << c.left << "," << c.top << " " << c.width << "x"
            << c.height;
    }
}

TEST_F(Motion, NoneForAZeroCoordinateOrWithoutMoveWhileButtonsStillApply)
{
    StartAll();
    Send(EncodeRecord({0x1, 0, 40000, 1, 0, 0, 1024, 768}));        // x = 0
    Send(EncodeRecord({0x2, 40000, 0, 1, 0, 0, 1024, 768}));        // y = 0
    Send(EncodeRecord({0x4, 40000, 40000, 0, 0, 0, 1024, 768}));    // move = 0
    Send(EncodeRecord({0x6, 40000, 40000, 256, 0, 0, 1024, 768}));  // move = 256
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"press 1", "release 1", "press 3", "motion 624 468", "motion 600 600"}));
}

// --- Buttons ----------------------------------------------------------------

struct ButtonStep {
    uint16_t buttons;
    Events events;  // what the server generates for it
    int pauses;     // 50 ms pauses it costs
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
        EXPECT_GE(took, step.pauses * 50 * kMillis - kMillis);
        EXPECT_LE(took, step.pauses * 50 * kMillis + 40 * kMillis);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Buttons,
    testing::Values(ButtonSequence{"Press1", {{0x1, {"press 1"}, 1}}},
                    ButtonSequence{"SameStateTwice", {{0x1, {"press 1"}, 1}, {0x1, {}, 0}}},
                    ButtonSequence{"ZeroReleasesNothing",
                                   {{0x1, {"press 1"}, 1}, {0x0, {}, 0}, {0x2, {"release 1"}, 1}}},
                    ButtonSequence{"Release1", {{0x1, {"press 1"}, 1}, {0x2, {"release 1"}, 1}}},
                    ButtonSequence{"Release1Press3",
                                   {{0x1, {"press 1"}, 1}, {0x4, {"release 1", "press 3"}, 2}}},
                    ButtonSequence{"Press1And3", {{0x5, {"press 1", "press 3"}, 2}}},
                    ButtonSequence{"OtherBitsDriveNothing",
                                   {{0x2, {}, 0}, {0x8, {}, 0}, {0x1, {"press 1"}, 1}}},
                    ButtonSequence{"UnchangedDrivingBits", {{0x3, {"press 1"}, 1}, {0x1, {}, 0}}},
                    ButtonSequence{"AllBits",
                                   {{0xffff, {"press 1", "press 3"}, 2},
                                    {0xfffa, {"release 1", "release 3"}, 2}}}),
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

TEST_F(XServer, RecordsWithoutAServerAreDroppedThenTheFirstWithOneIsHandledInFull)
{
    MakeFifo();
    StartDaemon();
    // Would move and press button 1 if it were kept for later.
    Send(MotionTo(100, 100, 0x1));
    ASSERT_TRUE(AwaitDrained()) << "the daemon never took the record";

    StartX();
    Send(MotionTo(200, 200, 0x1));
    EXPECT_EQ(EventsThroughMarker(600, 600),
              (Events{"motion 200 200", "press 1", "motion 600 600"}));
    ASSERT_FALSE(WaitForExit(daemon.pid, 0).has_value()) << "the daemon ended";
}

TEST_F(XServer, ItsGoingAwayEndsTheProcessAtTheNextRecord)
{
    StartAll();
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 600 600"}));

    StopX();
    EXPECT_TRUE(AwaitDaemon(BlockedInRead)) << "it should wait for the next record";
    Send(MotionTo(10, 10));
    const std::optional<int> status = WaitForExit(daemon.pid, 5000);
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << "wait status " << *status;
    daemon.pid = -1;

    TimedLine line;
    std::string output;
    while (ReadLine(daemon.output, 500, line))
        output += line.text + "\n";
    EXPECT_NE(output.find("X connection to :0.0 broken"), std::string::npos)
        << "no word from the X library about :0.0: " << output;
}

// --- The README's writer examples --------------------------------------------

struct Example {
    const char* name;
    std::vector<const char*> argv;
};

void PrintTo(const Example& example, std::ostream* out)
{
    *out << example.name;
}

class WriterExamples : public DaemonTest, public testing::WithParamInterface<Example> {
  public:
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
    ASSERT_TRUE(Await(example.pid, BlockedInOpen)) << "the example did not reopen the pipe";
    StartDaemon();
    ExpectSuccess(example.pid);
    // The record that met no daemon is sent again, and carries the state.
    EXPECT_EQ(EventsThroughMarker(600, 600), (Events{"motion 479 269", "press 1", "motion 479 269",
                                                     "release 1", "motion 600 600"}));
}

INSTANTIATE_TEST_SUITE_P(Languages, WriterExamples,
                         testing::Values(Example{"C", {WRITER_EXAMPLE_C}},
                                         Example{"Python", {"python3", WRITER_EXAMPLE_PY}}),
                         [](const testing::TestParamInfo<Example>& info) {
                             return info.param.name;
                         });

}  // namespace
