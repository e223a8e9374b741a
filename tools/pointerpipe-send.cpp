// pointerpipe-send: writes pointer records into the pipe, from the command
// line or from a script on standard input, one record or pause per line:
//
//   move 32768 32768 area 0 0 1024 768 buttons 0x1
//   sleep 50
//
// Each record goes out in one write(2), so it never mixes with another
// writer's. Fields a line does not name are 0.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "record.hpp"

static const char* pipePath = kPipePath;
static int pipeFd = -1;

static const char* kUsage =
    "usage: pointerpipe-send [--pipe PATH] [CLAUSE...]\n"
    "Writes one record made of the CLAUSEs, or, with none, one record or pause\n"
    "per line of standard input. Clauses (fields not named are 0):\n"
    "  move X Y                    position on the 0..65535 scale, with a motion\n"
    "  at X Y                      position without asking for a motion\n"
    "  area LEFT TOP WIDTH HEIGHT  target area in screen pixels\n"
    "  buttons STATE               button bits, 0..0xffff (1: button 1, 4: button 3)\n"
    "  reserved VALUE              bytes 2-3, 0..0xffff\n"
    "Script lines may also be 'sleep MILLISECONDS', blank, or '# comment'.\n"
    "The pipe is /opt/kavrenot/comReadPipe unless --pipe names another.\n";

static bool ParseInteger(const std::string& word, int64_t low, int64_t high, int64_t& value)
{
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const bool negative = !word.empty() && word[0] == '-';
    if (word.empty() || (hex && negative))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// Takes `count` integers after the clause word, or says what was expected.
static bool TakeIntegers(const std::vector<std::string>& words, std::size_t& at, int count,
                         int64_t low, int64_t high, int64_t* values, const char* expected,
                         std::string& error)
{
    for (int i = 0; i < count; ++i) {
        const std::size_t index = at + 1 + i;
        if (index >= words.size() || !ParseInteger(words[index], low, high, values[i])) {
            error = std::string("expected '") + expected + "'";
            if (index < words.size())
                error += ", got '" + words[index] + "'";
            else
                error += ", got end of line";
            return false;
        }
    }
    at += count;
    return true;
}

static bool ParseRecord(const std::vector<std::string>& words, RecordBytes& bytes,
                        std::string& error)
{
    constexpr int64_t kMin = INT32_MIN, kMax = INT32_MAX;
    PointerRecord record{};
    int64_t reserved = 0;
    for (std::size_t at = 0; at < words.size(); ++at) {
        int64_t v[4];
        const std::string& clause = words[at];
        if (clause == "move" || clause == "at") {
            if (!TakeIntegers(words, at, 2, kMin, kMax, v, clause == "move" ? "move X Y" : "at X Y",
                              error))
                return false;
            record.x = static_cast<int32_t>(v[0]);
            record.y = static_cast<int32_t>(v[1]);
            record.move = clause == "move";
        } else if (clause == "area") {
            if (!TakeIntegers(words, at, 4, kMin, kMax, v, "area LEFT TOP WIDTH HEIGHT", error))
                return false;
            record.areaLeft = static_cast<int32_t>(v[0]);
            record.areaTop = static_cast<int32_t>(v[1]);
            record.areaWidth = static_cast<int32_t>(v[2]);
            record.areaHeight = static_cast<int32_t>(v[3]);
        } else if (clause == "buttons") {
            if (!TakeIntegers(words, at, 1, 0, 0xffff, v, "buttons STATE (0..0xffff)", error))
                return false;
            record.buttons = static_cast<uint16_t>(v[0]);
        } else if (clause == "reserved") {
            if (!TakeIntegers(words, at, 1, 0, 0xffff, v, "reserved VALUE (0..0xffff)", error))
                return false;
            reserved = v[0];
        } else {
            error = "expected move, at, area, buttons or reserved, got '" + clause + "'";
            return false;
        }
    }
    bytes = EncodeRecord(record, static_cast<uint16_t>(reserved));
    return true;
}

static bool WriteRecord(const RecordBytes& bytes)
{
    if (pipeFd < 0) {
        pipeFd = open(pipePath, O_WRONLY);  // waits for the reader
        if (pipeFd < 0) {
            std::fprintf(stderr, "pointerpipe-send: %s: %s\n", pipePath, std::strerror(errno));
            return false;
        }
    }
    if (write(pipeFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::fprintf(stderr, "pointerpipe-send: write to %s: %s\n", pipePath, std::strerror(errno));
        return false;
    }
    return true;
}

static std::vector<std::string> SplitWords(const std::string& line)
{
    std::istringstream stream(line);
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

static int RunScript()
{
    std::string line;
    for (long number = 1; std::getline(std::cin, line); ++number) {
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty() || words[0][0] == '#')
            continue;
        std::string error;
        if (words[0] == "sleep") {
            int64_t millis;
            if (words.size() != 2 || !ParseInteger(words[1], 0, 86400000, millis)) {
                std::fprintf(
                    stderr, "pointerpipe-send: line %ld: expected 'sleep MILLISECONDS', got '%s'\n",
                    number, line.c_str());
                return 2;
            }
            usleep(static_cast<useconds_t>(millis * 1000));
            continue;
        }
        RecordBytes bytes;
        if (!ParseRecord(words, bytes, error)) {
            std::fprintf(stderr, "pointerpipe-send: line %ld: %s\n", number, error.c_str());
            return 2;
        }
        if (!WriteRecord(bytes))
            return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);  // a vanished reader is reported, not fatal

    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--pipe" && i + 1 < argc)
            pipePath = argv[++i];
        else if (arg.rfind("--", 0) == 0) {
            std::fputs(kUsage, stderr);
            return 2;
        } else
            words.push_back(arg);
    }
    if (words.empty())
        return RunScript();

    RecordBytes bytes;
    std::string error;
    if (!ParseRecord(words, bytes, error)) {
        std::fprintf(stderr, "pointerpipe-send: %s\n", error.c_str());
        return 2;
    }
    return WriteRecord(bytes) ? 0 : 1;
}
