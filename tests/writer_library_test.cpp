// libpointerpipe and the Python module against the real daemon: the pixel
// a writer asks for is the pixel the server sees, and a connected writer
// loses nothing through a restart of the daemon or a pipe made anew, and
// never dies of SIGPIPE. Each row runs for both, through a driver program
// that makes one call per line (tests/writer_driver.c and .py).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemon_fixture.hpp"
#include "record.hpp"

namespace {

struct Writer {
    const char* name;
    bool python;
};

void PrintTo(const Writer& writer, std::ostream* out)
{
    *out << writer.name;
}

// The screen is Xvfb's 1024x768; every sample lands on it.
struct Area {
    int32_t left, top, width, height;
};

std::string Line(const char* verb, const Area& a, int32_t column, int32_t row)
{
    return std::string(verb) + " " + std::to_string(a.left) + " " + std::to_string(a.top) + " " +
           std::to_string(a.width) + " " + std::to_string(a.height) + " " + std::to_string(column) +
           " " + std::to_string(row);
}

class WriterLibrary : public DaemonTest, public testing::WithParamInterface<Writer> {
  public:
    void SetUp() override
    {
        std::vector<const char*> argv;
        const char* installedC = std::getenv("POINTERPIPE_TEST_C_WRITER");
        if (!GetParam().python) {
            argv = {installedC != nullptr ? installedC : WRITER_DRIVER_C};
        } else if (std::getenv("POINTERPIPE_TEST_INSTALLED_MODULE") != nullptr) {
            argv = {"/usr/bin/python3", WRITER_DRIVER_PY};  // the one the package is for
        } else {
            if (POINTERPIPE_SANITIZED)
                GTEST_SKIP() << "the library is built with sanitizers, which python3 can't load";
            argv = {"env", "PYTHONPATH=" POINTERPIPE_PYTHON_DIR,
                    "LD_LIBRARY_PATH=" POINTERPIPE_LIBRARY_DIR, "python3", WRITER_DRIVER_PY};
        }
        driver = StartConversation(argv);
    }

    void TearDown() override
    {
        if (driver.pid > 0) {
            close(driver.input);
            Stop(driver.pid);
            close(driver.output);
        }
        DaemonTest::TearDown();
    }

    void Say(const std::string& line)
    {
        const std::string text = line + "\n";
        WriteAll(driver.input, text.data(), text.size());
    }

    std::string Answer(int timeoutMillis = 10000)
    {
        TimedLine line;
        if (!ReadLine(driver.output, timeoutMillis, line))
            return "(no answer; the driver " +
                   std::string(WaitForExit(driver.pid, 0).has_value() ? "has ended)" : "runs)");
        return line.text;
    }

    std::string Ask(const std::string& line, int timeoutMillis = 10000)
    {
        Say(line);
        return Answer(timeoutMillis);
    }

    // What the server saw through the next motion to (x, y): a marker of
    // the driver's own, so that the records before it went through the
    // library too.
    Events ThroughMarker(int x, int y)
    {
        EXPECT_EQ(Ask(Line("move", {0, 0, 1024, 768}, x, y)), "ok");
        return EventsUntilMotionTo(x, y);
    }

    ChildProcess driver;
};

TEST_P(WriterLibrary, LandsOnThePixelItAsksFor)
{
    StartAll();
    ASSERT_EQ(Ask("connect 10000 0"), "ok");
    // In an area wider than the scale, a pixel no position reaches: the
    // writer is told, and nothing is sent. The next one reached is sampled.
    const Area wide{-50000, -50000, 100000, 100000};
    const auto reached = [&](int32_t from, bool is) {
        while ((PositionForPixel(wide.left, wide.width, from) != 0) != is)
            ++from;
        return from;
    };
    const int32_t missed = reached(50600, false), column = reached(missed, true),
                  row = reached(50300, true);
    EXPECT_EQ(Ask(Line("move", wide, missed, row)), "error ERANGE");
    EXPECT_EQ(Ask(Line("move", {0, 0, 1024, 0}, 0, 0)), "error EINVAL") << "an empty area";

    struct Sample {
        Area area;
        int32_t column, row;
    };
    const Sample samples[] = {
        {{0, 0, 1024, 768}, 0, 0},
        {{0, 0, 1024, 768}, 1023, 767},
        {{0, 0, 1024, 768}, 511, 383},
        {{100, 50, 1, 1}, 0, 0},
        {{1000, 700, 3, 3}, 2, 2},
        {{-3000, -2000, 4096, 4096}, 3017, 2005},
        {{-32768, -32768, 65535, 65535}, 32768 + 500, 32768 + 300},
        {{300, 200, 7, 640}, 6, 1},
        {wide, column, row},
    };
    Events expected;
    for (const Sample& s : samples) {
        ASSERT_EQ(Ask(Line("move", s.area, s.column, s.row)), "ok");
        expected.push_back("motion " + std::to_string(s.area.left + s.column) + " " +
                           std::to_string(s.area.top + s.row));
    }
    EXPECT_EQ(NextEvents(expected.size()), expected);

    // A motion and a press in one record, then the release.
    EXPECT_EQ(Ask(Line("move", {0, 0, 1024, 768}, 40, 30) + " 0x1"), "ok");
    EXPECT_EQ(Ask("buttons 0x2"), "ok");
    EXPECT_EQ(ThroughMarker(600, 600),
              (Events{"motion 40 30", "press 1", "release 1", "motion 600 600"}));
}

// A raw record with buttons 0 carries no button report and leaves the
// state the connection sends as it was; a non-zero one becomes it, as the
// daemon takes it.
TEST_P(WriterLibrary, KeepsTheButtonStateThroughRawRecords)
{
    const auto raw = [](const PointerRecord& record) {
        std::string hex = "raw ";
        for (const unsigned char byte : EncodeRecord(record)) {
            const char digits[] = "0123456789abcdef";
            hex += {digits[byte >> 4], digits[byte & 0xf]};
        }
        return hex;
    };
    StartAll();
    ASSERT_EQ(Ask("connect 10000 0"), "ok");
    EXPECT_EQ(Ask("buttons 0x1"), "ok");
    EXPECT_EQ(Ask(raw({0, 32768, 32768, 1, 0, 0, 1024, 768})), "ok");
    EXPECT_EQ(Ask(Line("move", {0, 0, 1024, 768}, 20, 20)), "ok") << "button 1 still down";
    EXPECT_EQ(Ask(raw({0x8, 0, 0, 0, 0, 0, 0, 0})), "ok");
    EXPECT_EQ(Ask(Line("move", {0, 0, 1024, 768}, 30, 30)), "ok") << "with 0x8";
    EXPECT_EQ(ThroughMarker(600, 600), (Events{"press 1", "motion 511 383", "motion 20 20",
                                               "release 1", "motion 30 30", "motion 600 600"}));
}

// The positions the writer is given are the core's, for every area width
// up to 4096 (the core's own test covers every pixel of them) and wider.
TEST_P(WriterLibrary, GivesTheCoresPositions)
{
    MakeFifo();
    const auto check = [&](const Area& a, int32_t column) {
        const int32_t x = PositionForPixel(a.left, a.width, column);
        const std::string want = x == 0 ? "error ERANGE" : std::to_string(x) + " 1";
        return Ask(Line("position", a, column, 0)) == want;
    };
    for (int32_t width = 1; width <= 4096; ++width)
        for (const int32_t column : {0, width / 3, width - 1})
            ASSERT_TRUE(check({0, 0, width, 1}, column)) << width << " " << column;
    for (const Area& a :
         {Area{-32768, 0, 65536, 1}, Area{-50000, 0, 100000, 1}, Area{32000, 0, 2048, 1}})
        for (const int32_t column : {0, 1, 2, 767, 768, 50600, 50601, 65535})
            ASSERT_TRUE(check(a, column)) << a.left << " " << a.width << " " << column;
    for (const char* empty :
         {"0 0 0 10", "0 0 10 0", "0 0 -1 10", "0 0 10 -1", "0 0 -5 -5", "0 0 -2147483648 1"})
        EXPECT_EQ(Ask("position " + std::string(empty) + " 0 0"), "error EINVAL")
            << "an empty area " << empty;
    EXPECT_EQ(Ask("position 0 0 10 10 10 0"), "error ERANGE") << "right of the area";
}

// Connecting, without a daemon: at once, within a timeout, and to a path
// that is no FIFO, refused before it is opened.
TEST_P(WriterLibrary, SaysWhyItCantConnect)
{
    EXPECT_EQ(Ask("connect 0 0 /tmp"), "error EINVAL") << "a folder";
    EXPECT_EQ(Ask("connect 0 0 /dev/null"), "error EINVAL") << "a device";
    EXPECT_EQ(Ask("connect 0 0"), "error ENOENT") << "no pipe";
    MakeFifo();
    EXPECT_EQ(Ask("connect 0 0"), "error ENXIO") << "a pipe nobody reads";
    const long long start = MonotonicNanos();
    EXPECT_EQ(Ask("connect 300 0"), "error ETIMEDOUT");
    EXPECT_GE(MonotonicNanos() - start, 300 * kMillis) << "it gave up early";
    ASSERT_EQ(unlink(kPipePath), 0);
    ASSERT_EQ(close(creat(kPipePath, 0600)), 0);
    EXPECT_EQ(Ask("connect 0 0"), "error EINVAL") << "a plain file";
    EXPECT_EQ(Ask("sigpipe"), "default");
}

// A timer's signal every 50 ms cuts each wait for a reader short, yet no
// wait outlasts its timeout of a second, nor ends before it: C's connect
// answers EINTR at once; a move that a C writer makes again after EINTR
// keeps its deadline; the Python module goes on to the same deadline.
TEST_P(WriterLibrary, KeepsItsDeadlineUnderSignals)
{
    StartAll();
    ASSERT_EQ(Ask("connect 1000 1"), "ok");
    EXPECT_EQ(ThroughMarker(10, 10), (Events{"motion 10 10"}));
    StopAndCheck(daemon);
    ASSERT_EQ(Ask("timer 50"), "ok");
    const auto took = [&](const std::string& line, const std::string& answer) {
        const long long start = MonotonicNanos();
        EXPECT_EQ(Ask(line, 5000), answer) << line;
        return (MonotonicNanos() - start) / kMillis;
    };
    const long long moving = took(Line("move", {0, 0, 1024, 768}, 20, 20), "error ETIMEDOUT");
    EXPECT_GE(moving, 1000) << "the move gave up early";
    if (GetParam().python) {
        EXPECT_GE(took("connect 1000 0", "error ETIMEDOUT"), 1000) << "it gave up early";
    } else {
        EXPECT_LT(took("connect 1000 0", "error EINTR"), 1000) << "the handler waited";
    }
}

// Without reconnection, a stopped daemon is an error, not a SIGPIPE.
TEST_P(WriterLibrary, ReportsAStoppedDaemonWithoutDying)
{
    StartAll();
    ASSERT_EQ(Ask("connect 10000 0"), "ok");
    EXPECT_EQ(ThroughMarker(10, 10), (Events{"motion 10 10"}));
    StopAndCheck(daemon);
    EXPECT_EQ(Ask(Line("move", {0, 0, 1024, 768}, 20, 20)), "error EPIPE");
    EXPECT_EQ(Ask("sigpipe"), "default") << "the disposition and the mask stay the caller's";
}

// Reconnecting through a restart: the records in the pipe when the daemon
// stopped, and the one that met no reader, all reach the next daemon, in
// order; the button state with them. SIGPIPE keeps its default action.
TEST_P(WriterLibrary, LosesNothingThroughADaemonRestart)
{
    StartAll();
    ASSERT_EQ(Ask("connect -1 1"), "ok");
    ASSERT_EQ(Ask("sigpipe"), "default");
    EXPECT_EQ(Ask("buttons 0x1"), "ok");
    EXPECT_EQ(NextEvents(1), (Events{"press 1"}));

    // Half the records wait in the pipe as the daemon stops; the other half
    // come after, the first of them meeting no reader.
    constexpr int kRecords = 200;
    const auto send = [&](int from, int to) {
        std::string lines;
        for (int column = from; column < to; ++column)
            lines += Line("move", {0, 0, 1024, 768}, column, 100) + "\n";
        WriteAll(driver.input, lines.data(), lines.size());
        for (int column = from; column < to; ++column)
            ASSERT_EQ(Answer(), "ok") << column;
    };
    kill(daemon.pid, SIGSTOP);
    send(0, kRecords / 2);
    kill(daemon.pid, SIGTERM);
    kill(daemon.pid, SIGCONT);
    ASSERT_TRUE(WaitForExit(daemon.pid, 2000).has_value());
    close(daemon.output);
    daemon = {};
    std::thread rest(send, kRecords / 2, kRecords);
    const bool waited = Await(driver.pid, Sleeping);
    StartDaemon();
    rest.join();
    ASSERT_TRUE(waited) << "the driver did not wait for a new daemon";

    // The new daemon starts with every button up; the records carry button
    // 1 down, so it is pressed again.
    Events motions, buttons;
    for (const std::string& event : NextEvents(kRecords + 2))
        (event.starts_with("motion") ? motions : buttons).push_back(event);
    Events want;
    for (int column = 0; column < kRecords; ++column)
        want.push_back("motion " + std::to_string(column) + " 100");
    EXPECT_EQ(motions, want) << "a record was lost or came twice";
    EXPECT_EQ(buttons, (Events{"release 1", "press 1"}));
    EXPECT_EQ(Ask("sigpipe"), "default");
}

// A pipe made anew under a connected writer: the daemon moves to the new
// one, and so do the writer's records, none lost.
TEST_P(WriterLibrary, FollowsAPipeMadeAnew)
{
    StartAll();
    ASSERT_EQ(Ask("connect -1 1"), "ok");
    EXPECT_EQ(ThroughMarker(10, 10), (Events{"motion 10 10"}));
    ASSERT_EQ(unlink(kPipePath), 0);
    MakeFifo();
    std::string burst;
    Events want;
    for (int row = 0; row < 20; ++row) {
        burst += Line("move", {0, 0, 1024, 768}, 50, row) + "\n";
        want.push_back("motion 50 " + std::to_string(row));
    }
    WriteAll(driver.input, burst.data(), burst.size());
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Answer(), "ok") << i;
    EXPECT_EQ(NextEvents(want.size()), want);
}

// What only Python can be given: integers of any size, and any timeout.
class WriterLibraryInPython : public WriterLibrary {};

// A value past what the library takes is refused, named with its range,
// and nothing is sent: ctypes would keep its low bits (2**32 + 100 would
// be pixel 100, -1 both buttons down, 2**32 ms + 0.5 s half a second).
TEST_P(WriterLibraryInPython, RefusesWhatItCantRepresent)
{
    StartAll();
    ASSERT_EQ(Ask("connect 10000 0"), "ok");
    const std::pair<std::string, std::string> refused[] = {
        {"move 0 0 1024 768 4294967396 10",
         "OverflowError: column 4294967396 is out of range -2147483648..2147483647"},
        {"move 0 0 1024 768 10 -2147483649", "OverflowError: row -2147483649 is out of range"},
        {"move 0 0 4294968320 768 10 10", "OverflowError: area width 4294968320 is out of range"},
        {"move 4294967296 0 1024 768 10 10", "OverflowError: area left 4294967296 is out"},
        {"move 0 0 1024 768 10 10 65537", "OverflowError: buttons 65537 is out of range 0..0xffff"},
        {"buttons -1", "OverflowError: buttons -1 is out of range 0..0xffff"},
        {"buttons 65537", "OverflowError: buttons 65537 is out of range 0..0xffff"},
        {"position 0 -4294967297 10 10 0 0", "OverflowError: area top -4294967297 is out"},
        {"position 0 0 10 10 0 4294967296", "OverflowError: row 4294967296 is out"},
        {"connect 4294967796 0", "OverflowError: timeout 4294967.796 is out of range"},
        {"connect -2 0", "ValueError: timeout must be None or 0 or more seconds, not -0.002"},
        {"connect 0 0 ''",
         "ValueError: path is empty (None is the daemon's pipe, " + std::string(kPipePath) + ")"},
        {"connect 0 0 " + std::string(kPipePath) + "\\0.old",
         "ValueError: path '" + std::string(kPipePath) + "\\x00.old' has a NUL byte"},
    };
    for (const auto& [line, error] : refused) {
        const std::string answer = Ask(line);
        EXPECT_TRUE(answer.starts_with("refused " + error)) << line << ": " << answer;
    }
    EXPECT_EQ(ThroughMarker(600, 600), (Events{"motion 600 600"})) << "a refused call sent";
}

INSTANTIATE_TEST_SUITE_P(Writers, WriterLibraryInPython, testing::Values(Writer{"Python", true}),
                         [](const testing::TestParamInfo<Writer>& info) {
                             return info.param.name;
                         });

INSTANTIATE_TEST_SUITE_P(Writers, WriterLibrary,
                         testing::Values(Writer{"C", false}, Writer{"Python", true}),
                         [](const testing::TestParamInfo<Writer>& info) {
                             return info.param.name;
                         });

}  // namespace
