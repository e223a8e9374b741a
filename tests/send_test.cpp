// pointerpipe-send: what it writes for each kind of line, and that a
// malformed line is named, fails, and writes nothing of itself.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "record.hpp"

namespace {

struct Outcome {
    int status;
    std::string errors;
    std::string written;
};

// Runs the tool with `args` and `script` on stdin, writing into a plain file.
Outcome RunSend(const std::vector<std::string>& args, const std::string& script)
{
    char target[] = "/tmp/pointerpipe-send-XXXXXX";
    close(mkstemp(target));
    std::string command = std::string(POINTERPIPE_SEND) + " --pipe " + target;
    for (const std::string& arg : args)
        command += " " + arg;
    const std::string errors = std::string(target) + ".err";
    command += " 2>" + errors;
    FILE* tool = popen(command.c_str(), "w");
    fputs(script.c_str(), tool);
    const int status = pclose(tool);

    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    Outcome outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(errors), slurp(target)};
    unlink(target);
    unlink(errors.c_str());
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
    std::string error;  // a part of what it says on stderr
};

void PrintTo(const SendCase& c, std::ostream* out)
{
    *out << c.name;
}

class Send : public testing::TestWithParam<SendCase> {};

TEST_P(Send, WritesWhatTheLinesSayAndNothingOfAMalformedOne)
{
    const SendCase& c = GetParam();
    const Outcome outcome = RunSend(c.args, c.script);
    EXPECT_EQ(outcome.status, c.status) << outcome.errors;
    EXPECT_EQ(outcome.written, c.written);
    if (c.error.empty())
        EXPECT_EQ(outcome.errors, "");
    else
        EXPECT_NE(outcome.errors.find(c.error), std::string::npos) << outcome.errors;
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
                 "line 2: expected 'move X Y', got 'area'"},
        SendCase{"ButtonsOutOfRange",
                 {},
                 "buttons 0x10000\n",
                 2,
                 "",
                 "line 1: expected 'buttons STATE (0..0xffff)', got '0x10000'"},
        SendCase{"CoordinateOutOfRange",
                 {},
                 "move 1 2147483648\n",
                 2,
                 "",
                 "line 1: expected 'move X Y', got '2147483648'"},
        SendCase{"UnknownClause",
                 {},
                 "jump 1 2\n",
                 2,
                 "",
                 "line 1: expected move, at, area, buttons or reserved, got 'jump'"},
        SendCase{"BadSleep",
                 {},
                 "sleep soon\n",
                 2,
                 "",
                 "line 1: expected 'sleep MILLISECONDS', got 'sleep soon'"},
        SendCase{"ArgumentsCutShort",
                 {"area", "0", "0"},
                 "",
                 2,
                 "",
                 "expected 'area LEFT TOP WIDTH HEIGHT', got end of line"}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

}  // namespace
