// pointerpipe-send: what it writes for each kind of line, that a malformed
// line is named, fails, and writes nothing of itself, and that it writes
// nothing but a FIFO as the pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "record.hpp"
#include "send_script.hpp"
#include "spawn.hpp"

namespace {

struct Outcome {
    int status;
    std::string errors;
    std::string written;
};

// Runs the tool with `args` and `script` on stdin. TARGET in the arguments
// names a plain file that starts with `before` in it; unless a pipe is
// named, the records go there through --output.
Outcome RunSend(std::vector<std::string> args, const std::string& script,
                const std::string& before = "")
{
    char target[] = "/tmp/pointerpipe-send-XXXXXX";
    const int fd = mkstemp(target);
    if (write(fd, before.data(), before.size()) != static_cast<ssize_t>(before.size()))
        ADD_FAILURE() << "can't prepare " << target;
    close(fd);
    bool named = false;
    for (std::string& arg : args)
        if (arg == "TARGET" || arg == "--pipe") {
            arg = arg == "TARGET" ? target : arg;
            named = true;
        }
    std::vector<const char*> argv{POINTERPIPE_SEND};
    if (!named) {
        argv.push_back("--output");
        argv.push_back(target);
    }
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    const Finished finished = RunToEnd(argv, script);
    std::ifstream written(target, std::ios::binary);
    Outcome outcome{WIFEXITED(finished.status) ? WEXITSTATUS(finished.status) : -1, finished.output,
                    std::string(std::istreambuf_iterator<char>(written), {})};
    unlink(target);
    return outcome;
}

std::string Records(std::initializer_list<RecordBytes> records)
{
    std::string bytes;
    for (const RecordBytes& r : records)
        bytes.append(r.begin(), r.end());
    return bytes;
}

struct SendCase {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    int status;
    std::string written;
    std::string error;        // a part of what it says on stderr
    std::string before = "";  // what the target holds beforehand
};

void PrintTo(const SendCase& c, std::ostream* out)
{
    *out << c.name;
}

class Send : public testing::TestWithParam<SendCase> {};

TEST_P(Send, WritesWhatTheLinesSayAndNothingOfAMalformedOne)
{
    const SendCase& c = GetParam();
    const Outcome outcome = RunSend(c.args, c.script, c.before);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    EXPECT_EQ(outcome.written, c.written);
    if (c.error.empty())
        EXPECT_EQ(outcome.errors, "");
    else
        EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << outcome.errors;
}

RecordBytes ButtonsRecord(uint16_t buttons)
{
    return EncodeRecord({buttons, 0, 0, 0, 0, 0, 0, 0});
}

const RecordBytes kCentre = EncodeRecord({0x1, 32768, 32768, 1, 0, 0, 1024, 768});
const RecordBytes kCorner = EncodeRecord({0, 1, 1, 1, 10, 20, 30, 40});

INSTANTIATE_TEST_SUITE_P(
    Cases, Send,
    testing::Values(
        SendCase{"Arguments",
                 {"move", "32768", "32768", "area", "0", "0", "1024", "768", "buttons", "0x1"},
                 "",
                 0,
                 Records({kCentre}),
                 ""},
        SendCase{
            "Script",
            {},
            "# a comment\n\nmove 32768 32768 area 0 0 1024 768 buttons 1\nsleep 1\n"
            "move 1 1 area 10 20 30 40\nat -5 70000 reserved 0xffff buttons 65535\n",
            0,
            Records({kCentre, kCorner, EncodeRecord({0xffff, -5, 70000, 0, 0, 0, 0, 0}, 0xffff)}),
            ""},
        SendCase{"ShortClause",
                 {},
                 "move 1 1 area 10 20 30 40\nmove 5 area 0 0 1 1\nmove 1 1 area 10 20 30 40\n",
                 2,
                 Records({kCorner}),
                 "line 2: expected 'move X Y (each -2147483648..2147483647)', got 'area'"},
        SendCase{"AnUnknownOption",
                 {"--verbose", "buttons", "1"},
                 "",
                 2,
                 "",
                 "pointerpipe-send: unknown option '--verbose'\nTry 'pointerpipe-send --help'.\n"},
        // A clause's negative value is no option, whatever its range.
        SendCase{"ANegativeValueOutOfRange",
                 {"move", "1", "-2147483649"},
                 "",
                 2,
                 "",
                 "expected 'move X Y (each -2147483648..2147483647)', got '-2147483649'"},
        SendCase{"AfterTwoDashesClausesOnly",
                 {"--", "move", "1", "1", "area", "10", "20", "30", "40"},
                 "",
                 0,
                 Records({kCorner}),
                 ""},
        SendCase{"ANulByteStopsTheScript",
                 {},
                 std::string("move 1 1 area 10 20 30 40\nmove 1 1\0garbage\n", 43),
                 2,
                 Records({kCorner}),
                 "line 2: a NUL byte in the line"},
        SendCase{"ATimeoutOutOfRange",
                 {"--timeout", "-1", "buttons", "1"},
                 "",
                 2,
                 "",
                 "--timeout takes 0..86400000 ms, not '-1'"},
        SendCase{"LikelyMistakesAreWarnedOfAndWritten",
                 {},
                 "move 0 5 area 0 0 10 10\nmove 5 5\nmove 1 1 area 10 20 30 40\n",
                 0,
                 Records({EncodeRecord({0, 0, 5, 1, 0, 0, 10, 10}),
                          EncodeRecord({0, 5, 5, 1, 0, 0, 0, 0}), kCorner}),
                 "line 2: warning: a move into an area of no size"},
        SendCase{"CheckWritesNothing",
                 {"--check"},
                 "move 1 1 area 10 20 30 40\nsleep 4295000\nbuttons left\n",
                 0,
                 "",
                 ""},
        SendCase{"CheckNamesTheBadLine",
                 {"--check"},
                 "move 1 1 area 10 20 30 40\njump\n",
                 2,
                 "",
                 "line 2: expected move, at, area, buttons or reserved, got 'jump'"},
        // Today's records must not land in a file someone left at the path.
        SendCase{"ARegularFileIsNoPipe",
                 {"--pipe", "TARGET", "buttons", "left"},
                 "",
                 1,
                 "a writer's old capture",
                 "is not a FIFO; nothing written",
                 "a writer's old capture"},
        SendCase{"AFolderIsNoPipe",
                 {"--pipe", "/tmp", "buttons", "left"},
                 "",
                 1,
                 "",
                 "/tmp is not a FIFO; nothing written"}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST(SendToAFifo, GivesUpAfterTheTimeoutWhenNothingReads)
{
    char dir[] = "/tmp/pointerpipe-send-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunSend({"--pipe", fifo, "--timeout", "200", "buttons", "left"}, "");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.errors.find("nothing read " + fifo + " within 200 ms"), std::string::npos)
        << outcome.errors;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    unlink(fifo.c_str());
    rmdir(dir);
}

// A script's pause is in milliseconds: 'sleep 500' holds the next record
// back half a second, and no more than a loaded machine's slack.
TEST(SendScript, SleepsTheMillisecondsItSays)
{
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = RunSend({}, "buttons left\nsleep 500\nbuttons none\n");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    EXPECT_EQ(outcome.written, Records({ButtonsRecord(0x1), ButtonsRecord(0x2)}));
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_LT(took, std::chrono::milliseconds(5000));
}

// --- The script language, in-process -------------------------------------

struct LineCase {
    const char* name;
    std::string text;
    std::string error;  // a part of it, or "" for a line that parses
    ScriptLine::Kind kind = ScriptLine::Nothing;
    RecordBytes record{};
    int64_t sleepMillis = 0;
    std::string warning = "";
};

void PrintTo(const LineCase& c, std::ostream* out)
{
    *out << c.name;
}

class Lines : public testing::TestWithParam<LineCase> {};

TEST_P(Lines, MeanWhatTheySayOrSayWhatIsWrong)
{
    const LineCase& c = GetParam();
    ScriptLine line;
    std::string error;
    const bool parsed = ParseLine(c.text, line, error);
    if (!c.error.empty()) {
        EXPECT_FALSE(parsed);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        return;
    }
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(line.kind, c.kind);
    if (c.kind == ScriptLine::Record) {
        EXPECT_EQ(line.record, c.record);
    }
    EXPECT_EQ(line.sleepMillis, c.sleepMillis);
    EXPECT_EQ(line.warning, c.warning);
}

INSTANTIATE_TEST_SUITE_P(
    Script, Lines,
    testing::Values(
        LineCase{"ARecord", "move 32768 32768 area 0 0 1024 768 buttons 1", "", ScriptLine::Record,
                 kCentre},
        LineCase{"AtMovesNothing", "at -5 70000 reserved 0xffff buttons 65535", "",
                 ScriptLine::Record, EncodeRecord({0xffff, -5, 70000, 0, 0, 0, 0, 0}, 0xffff)},
        LineCase{"ASleep", "sleep 1", "", ScriptLine::Sleep, {}, 1},
        LineCase{"NoSleepAtAll", "sleep 0", "", ScriptLine::Sleep, {}, 0},
        LineCase{"BlankAndComment", "   # nothing here", ""},
        LineCase{"CommentAfterTheClauses", "move 1 1 area 10 20 30 40 # the corner", "",
                 ScriptLine::Record, kCorner},
        LineCase{"NamedLeft", "buttons left", "", ScriptLine::Record, ButtonsRecord(0x1)},
        LineCase{"NamedRight", "buttons right", "", ScriptLine::Record, ButtonsRecord(0x4)},
        LineCase{"NamedBoth", "buttons both", "", ScriptLine::Record, ButtonsRecord(0x5)},
        LineCase{"NamedNone", "buttons none", "", ScriptLine::Record, ButtonsRecord(0x2)},
        LineCase{"AMoveAtAZero", "move 0 5 area 0 0 10 10", "", ScriptLine::Record,
                 EncodeRecord({0, 0, 5, 1, 0, 0, 10, 10}), 0,
                 "a move with x or y 0 moves nothing (1 is the first column or row)"},
        LineCase{"AMoveIntoNoArea", "move 5 5", "", ScriptLine::Record,
                 EncodeRecord({0, 5, 5, 1, 0, 0, 0, 0}), 0,
                 "a move into an area of no size (give 'area LEFT TOP WIDTH HEIGHT')"},
        LineCase{"AShortClause", "move 5 area 0 0 1 1",
                 "expected 'move X Y (each -2147483648..2147483647)', got 'area'"},
        LineCase{"ACoordinateOutOfRange", "move 1 2147483648",
                 "expected 'move X Y (each -2147483648..2147483647)', got '2147483648'"},
        LineCase{"ButtonsOutOfRange", "buttons 0x10000",
                 "expected 'buttons STATE (0..0xffff, left, right, both or none)', got '0x10000'"},
        LineCase{"AnUnknownButtonName", "buttons middle",
                 "expected 'buttons STATE (0..0xffff, left, right, both or none)', got 'middle'"},
        LineCase{"AnUnknownClause", "jump 1 2",
                 "expected move, at, area, buttons or reserved, got 'jump'"},
        LineCase{"CutShort", "area 0 0",
                 "expected 'area LEFT TOP WIDTH HEIGHT (each -2147483648..2147483647)', got end "
                 "of line"},
        LineCase{"AClauseTwice", "buttons 1 buttons 2", "'buttons' given twice"},
        LineCase{"MoveAndAt", "move 1 1 at 2 2", "a position given twice ('move' or 'at')"},
        LineCase{"ABadSleep", "sleep soon",
                 "expected 'sleep MILLISECONDS' (0..86400000), got 'sleep soon'"},
        LineCase{"ASleepLongerThanADay", "sleep 86400001",
                 "expected 'sleep MILLISECONDS' (0..86400000)"},
        LineCase{"HexIsNotNegative", "reserved -0x1", "expected 'reserved VALUE (0..0xffff)'"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

}  // namespace
