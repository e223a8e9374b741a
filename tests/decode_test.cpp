// pointerpipe-decode on captured streams: each record's line, with the
// daemon's button state carried from record to record, and the warnings.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "decode.hpp"
#include "record.hpp"
#include "spawn.hpp"

namespace {

std::string Stream(std::initializer_list<RecordBytes> records, std::size_t fragment = 0)
{
    std::string bytes;
    for (const RecordBytes& r : records)
        bytes.append(r.begin(), r.end());
    return bytes + std::string(fragment, '\x7f');
}

// The decoder's lines for a stream, on a 1024x768 screen.
std::vector<std::string> Decode(const std::string& stream, const std::string& option = "")
{
    char path[] = "/tmp/pointerpipe-decode-XXXXXX";
    const int fd = mkstemp(path);
    if (write(fd, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()))
        ADD_FAILURE() << "can't write " << path;
    close(fd);
    std::vector<const char*> argv{POINTERPIPE_DECODE, "--screen", "1024x768", path};
    if (!option.empty())
        argv.insert(argv.begin() + 1, option.c_str());
    const Finished finished = RunToEnd(argv);
    EXPECT_EQ(finished.status, 0) << finished.output;
    std::vector<std::string> lines;
    std::istringstream output(finished.output);
    for (std::string line; std::getline(output, line);)
        lines.push_back(line);
    unlink(path);
    return lines;
}

struct DecodeCase {
    const char* name;
    std::string stream;
    std::vector<std::string> lines;
};

void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The decoder's core in-process, as pointerpipe-decode drives it.
std::vector<std::string> Explained(const std::string& stream)
{
    std::vector<std::string> lines;
    int32_t applied = 0;
    for (std::size_t at = 0, number = 1; at < stream.size(); at += kRecordSize, ++number) {
        const std::size_t left = stream.size() - at;
        if (left < kRecordSize) {
            lines.push_back(ExplainedText(ExplainFragment(static_cast<long>(number), left)));
            break;
        }
        RecordBytes bytes;
        std::memcpy(bytes.data(), stream.data() + at, kRecordSize);
        lines.push_back(
            ExplainedText(Explain(static_cast<long>(number), bytes, applied, {1024, 768})));
    }
    return lines;
}

class DecodeStreams : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStreams, TellWhatTheDaemonDoesWithEachRecord)
{
    EXPECT_EQ(Explained(GetParam().stream), GetParam().lines);
}

// The program reads a file and prints the same.
TEST(DecodeAFile, PrintsALinePerRecord)
{
    const std::string stream = Stream({EncodeRecord({0x1, 65535, 65535, 1, 0, 0, 1024, 768})}, 8);
    EXPECT_EQ(Decode(stream), Explained(stream));
}

INSTANTIATE_TEST_SUITE_P(
    Captures, DecodeStreams,
    testing::Values(
        DecodeCase{"AClick",
                   Stream({EncodeRecord({0x1, 32768, 32768, 1, 0, 0, 1024, 768}),
                           EncodeRecord({0x1, 32768, 32768, 1, 0, 0, 1024, 768}),
                           EncodeRecord({0x2, 32768, 32768, 1, 0, 0, 1024, 768})}),
                   {"1: buttons 0x0001 x 32768 y 32768 move 1 area 0 0 1024 768: motion 511 383, "
                    "50 ms pause, press 1",
                    "2: buttons 0x0001 x 32768 y 32768 move 1 area 0 0 1024 768: motion 511 383, "
                    "buttons unchanged",
                    "3: buttons 0x0002 x 32768 y 32768 move 1 area 0 0 1024 768: motion 511 383, "
                    "50 ms pause, release 1"}},
        DecodeCase{
            "NoMotionAndWhy",
            Stream({EncodeRecord({0, 0, 40000, 1, 0, 0, 1024, 768}),
                    EncodeRecord({0, 40000, 0, 256, 0, 0, 1024, 768}),
                    EncodeRecord({0x5, 40000, 40000, 0, 0, 0, 1024, 768})}),
            {"1: buttons 0x0000 x 0 y 40000 move 1 area 0 0 1024 768: no motion (x is 0), "
             "no button report",
             "2: buttons 0x0000 x 40000 y 0 move 256 area 0 0 1024 768: no motion (y is 0), "
             "no button report",
             "3: buttons 0x0005 x 40000 y 40000 move 0 area 0 0 1024 768: no motion (move is "
             "0), 50 ms pause, press 1, 50 ms pause, press 3"}},
        DecodeCase{"ZeroReleasesNothing",
                   Stream({EncodeRecord({0x1, 0, 0, 0, 0, 0, 0, 0}),
                           EncodeRecord({0, 0, 0, 0, 0, 0, 0, 0}),
                           EncodeRecord({0x8, 0, 0, 0, 0, 0, 0, 0})}),
                   {"1: buttons 0x0001 x 0 y 0 move 0 area 0 0 0 0: no motion (move is 0), 50 ms "
                    "pause, press 1",
                    "2: buttons 0x0000 x 0 y 0 move 0 area 0 0 0 0: no motion (move is 0), no "
                    "button report",
                    "3: buttons 0x0008 x 0 y 0 move 0 area 0 0 0 0: no motion (move is 0), 50 ms "
                    "pause, release 1"}},
        DecodeCase{"WriterBugs",
                   Stream({EncodeRecord({0, 5, 5, 1, 0, 0, 0, 768}),
                           EncodeRecord({0, 70000, -1, 1, 0, 0, 1024, 768}),
                           EncodeRecord({0, 65535, 65535, 1, 900, 0, 400, 300}),
                           EncodeRecord({0, 65535, 1, 1, 0, 0, 100000, 768}),
                           EncodeRecord({0, 1, 1, 1, 0, 0, 1024, 768}, 0xbeef)}),
                   {"1: buttons 0x0000 x 5 y 5 move 1 area 0 0 0 768: motion 0 0, no button report "
                    "[warning: area width or height <= 0]",
                    "2: buttons 0x0000 x 70000 y -1 move 1 area 0 0 1024 768: motion 1023 0, no "
                    "button report [warning: position outside 0..65535]",
                    "3: buttons 0x0000 x 65535 y 65535 move 1 area 900 0 400 300: motion 1023 299, "
                    "no button report [warning: target area outside the 1024x768 screen]",
                    "4: buttons 0x0000 x 65535 y 1 move 1 area 0 0 100000 768: motion 1023 0, no "
                    "button report [warning: position clamped to the X range -32768..32767] "
                    "[warning: target area outside the 1024x768 screen]",
                    "5: buttons 0x0000 x 1 y 1 move 1 area 0 0 1024 768: motion 0 0, no button "
                    "report [warning: reserved bytes 2-3 are 0xbeef, not 0]"}},
        DecodeCase{"AnAreaThatRunsOffTheScreensBottom",
                   Stream({EncodeRecord({0, 1, 1, 1, 0, 700, 1024, 200})}),
                   {"1: buttons 0x0000 x 1 y 1 move 1 area 0 700 1024 200: motion 0 700, no button "
                    "report [warning: target area outside the 1024x768 screen]"}},
        DecodeCase{"ATrailingFragment",
                   Stream({EncodeRecord({0, 1, 1, 1, 0, 0, 1024, 768})}, 8),
                   {"1: buttons 0x0000 x 1 y 1 move 1 area 0 0 1024 768: motion 0 0, no button "
                    "report",
                    "2: a trailing fragment of 8 bytes, which the daemon drops [warning: trailing "
                    "fragment: the writer left mid-record]"}}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(DecodeJson, OneObjectPerRecord)
{
    EXPECT_EQ(Decode(Stream({EncodeRecord({0x1, 65535, 65535, 1, 0, 0, 1024, 768})}, 4), "--json"),
              (std::vector<std::string>{
                  "{\"record\":1,\"buttons\":1,\"reserved\":0,\"x\":65535,\"y\":65535,\"move\":1,"
                  "\"areaLeft\":0,\"areaTop\":0,\"areaWidth\":1024,\"areaHeight\":768,"
                  "\"motion\":{\"x\":1023,\"y\":767},\"requests\":[\"press 1\"],\"pauseMs\":50,"
                  "\"warnings\":[]}",
                  "{\"record\":2,\"fragment\":\"a trailing fragment of 4 bytes, which the daemon "
                  "drops\",\"warnings\":[\"trailing fragment: the writer left mid-record\"]}"}));
}

// What it says and its exit status for a path it must not or can't read.
struct Refusal {
    const char* name;
    void (*make)(const char* path);
    const char* said;
};

void PrintTo(const Refusal& r, std::ostream* out)
{
    *out << r.name;
}

void MakeFifo(const char* path)
{
    mkfifo(path, 0600);
}

void MakeDirectory(const char* path)
{
    mkdir(path, 0700);
}

void MakeNothing(const char*) {}

class DecodeRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(DecodeRefuses, SaysWhyWithStatus2)
{
    char folder[] = "/tmp/pointerpipe-decode-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/input";
    GetParam().make(path.c_str());
    // A FIFO that nobody writes would hang a reader: Run's time bounds it.
    const Finished finished =
        RunToEnd({POINTERPIPE_DECODE, "--screen", "1024x768", path.c_str()}, "", 5000);
    const int status = finished.status;
    const std::string said = finished.output;
    remove(path.c_str());
    rmdir(folder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "wait status " << status;
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DecodeRefuses,
    testing::Values(Refusal{"AFifo", MakeFifo,
                            "a FIFO: reading it takes the records from whoever "
                            "else reads it (the daemon); give --fifo"},
                    Refusal{"ADirectory", MakeDirectory, "input: a directory"},
                    Refusal{"Nothing", MakeNothing, "input: No such file or directory"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A size an int can't hold is refused, not wrapped around.
TEST(DecodeScreen, WhatItCantRepresentIsRefused)
{
    for (const char* size : {"99999999999x1", "1x2147483648", "0x768", "1024x", "1024x768x2"}) {
        const Finished finished = RunToEnd({POINTERPIPE_DECODE, "--screen", size, "/dev/null"});
        EXPECT_TRUE(WIFEXITED(finished.status) && WEXITSTATUS(finished.status) == 2) << size;
        EXPECT_NE(finished.output.find(
                      std::string("--screen takes WxH, each 1..2147483647, not '") + size + "'"),
                  std::string::npos)
            << finished.output;
    }
}

}  // namespace
