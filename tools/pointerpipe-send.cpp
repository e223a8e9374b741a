// pointerpipe-send: writes pointer records into the pipe, from the command
// line or from a script on standard input, one record or pause per line:
//
//   move 32768 32768 area 0 0 1024 768 buttons left   # press at the centre
//   sleep 50
//
// Each record goes out in one write(2), so it never mixes with another
// writer's. Fields a line does not name are 0. Only a FIFO is written as the
// pipe; --output writes records into a file on purpose.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "config.hpp"
#include "record.hpp"

// Where records go, and how the run goes.
static const char* pipePath = kPipePath;
static const char* outputPath = nullptr;  // --output: a file, not the pipe
static long timeoutMillis = -1;           // for a reader; -1: wait for ever
static bool checkOnly = false;            // --check: write nothing
static int outputFd = -1;

constexpr long kMaxSleepMillis = 86400000;  // a day

constexpr const char* kProgram = "pointerpipe-send";
static const char* kUsage =
    "Usage: pointerpipe-send [OPTION...] [CLAUSE...]\n"
    "Writes one record made of the CLAUSEs, or, with none, one record or pause\n"
    "per line of standard input. Clauses (fields not named are 0):\n"
    "  move X Y                    position on the 0..65535 scale, with a motion\n"
    "  at X Y                      position without asking for a motion\n"
    "  area LEFT TOP WIDTH HEIGHT  target area in screen pixels\n"
    "  buttons STATE               the whole button state: bits 0..0xffff\n"
    "                              (0x1: button 1, 0x4: button 3), or a name:\n"
    "                              left (0x1), right (0x4), both (0x5) or\n"
    "                              none (0x2: all up; 0 means \"no report\")\n"
    "  reserved VALUE              bytes 2-3, 0..0xffff\n"
    "Script lines may also be 'sleep MILLISECONDS' (up to a day), blank, or a\n"
    "'# comment', also after the clauses. A bad line stops the script; the\n"
    "lines before it have been written.\n"
    "Options:\n"
    "  --pipe PATH     the FIFO to write (default /opt/kavrenot/comReadPipe)\n"
    "  -o, --output FILE  write the records into FILE (- for stdout) instead\n"
    "  --timeout MS    give up if no reader has the pipe open within MS ms\n"
    "  --check         check the clauses or the script, write nothing\n"
    "  -h, --help      this text;  --version  the version\n";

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
        const std::size_t index = at + 1 + static_cast<std::size_t>(i);
        if (index >= words.size() || !ParseInteger(words[index], low, high, values[i])) {
            error = std::string("expected '") + expected + "'";
            if (index < words.size())
                error += ", got '" + words[index] + "'";
            else
                error += ", got end of line";
            return false;
        }
    }
    at += static_cast<std::size_t>(count);
    return true;
}

// The button state: a number, or one of the usual states by name.
static bool ParseButtons(const std::string& word, int64_t& value)
{
    static const std::pair<const char*, int64_t> kNamed[] = {
        {"left", 0x1}, {"right", 0x4}, {"both", 0x5}, {"none", 0x2}};
    for (const auto& [name, state] : kNamed)
        if (word == name) {
            value = state;
            return true;
        }
    return ParseInteger(word, 0, 0xffff, value);
}

static bool ParseRecord(const std::vector<std::string>& words, RecordBytes& bytes,
                        std::string& error, std::string& warning)
{
    constexpr int64_t kMin = INT32_MIN, kMax = INT32_MAX;
    PointerRecord record{};
    int64_t reserved = 0;
    std::vector<std::string> given;
    for (std::size_t at = 0; at < words.size(); ++at) {
        int64_t v[4];
        const std::string& clause = words[at];
        // move and at set the same fields.
        const std::string field = clause == "at" ? "move" : clause;
        if (std::find(given.begin(), given.end(), field) != given.end()) {
            error = field == "move" ? "a position given twice ('move' or 'at')"
                                    : "'" + clause + "' given twice";
            return false;
        }
        given.push_back(field);
        if (clause == "move" || clause == "at") {
            if (!TakeIntegers(words, at, 2, kMin, kMax, v,
                              clause == "move" ? "move X Y (each -2147483648..2147483647)"
                                               : "at X Y (each -2147483648..2147483647)",
                              error))
                return false;
            record.x = static_cast<int32_t>(v[0]);
            record.y = static_cast<int32_t>(v[1]);
            record.move = clause == "move";
        } else if (clause == "area") {
            if (!TakeIntegers(words, at, 4, kMin, kMax, v,
                              "area LEFT TOP WIDTH HEIGHT (each -2147483648..2147483647)", error))
                return false;
            record.areaLeft = static_cast<int32_t>(v[0]);
            record.areaTop = static_cast<int32_t>(v[1]);
            record.areaWidth = static_cast<int32_t>(v[2]);
            record.areaHeight = static_cast<int32_t>(v[3]);
        } else if (clause == "buttons") {
            if (at + 1 >= words.size() || !ParseButtons(words[at + 1], v[0])) {
                error = "expected 'buttons STATE (0..0xffff, left, right, both or none)', got ";
                error += at + 1 < words.size() ? "'" + words[at + 1] + "'" : "end of line";
                return false;
            }
            ++at;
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
    // Likely mistakes that still make a valid record: said, not refused.
    warning.clear();
    if (AsksForMotion(record.move) && !WantsMotion(true, record.x, record.y))
        warning = "a move with x or y 0 moves nothing (1 is the first column or row)";
    else if (AsksForMotion(record.move) && (record.areaWidth <= 0 || record.areaHeight <= 0))
        warning = "a move into an area of no size (give 'area LEFT TOP WIDTH HEIGHT')";
    return true;
}

static int64_t NowMillis()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

static void SleepMillis(int64_t millis)
{
    timespec left{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Opens the pipe once a reader has it open: only a FIFO, and never a silent
// hang (a line after a second on a terminal, and --timeout).
static int OpenPipe()
{
    const int64_t start = NowMillis();
    bool said = false;
    for (;;) {
        const int fd = open(pipePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            struct stat info;
            if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
                close(fd);
                std::fprintf(stderr,
                             "pointerpipe-send: %s is not a FIFO; nothing written (use --output "
                             "to write records into a file)\n",
                             pipePath);
                return -1;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO) {  // ENXIO: a FIFO nobody reads yet
            const char* hint = errno == EACCES   ? " (join group pointerpipe, then log in anew; "
                                                   "pointerpipe-doctor tells more)"
                               : errno == ENOENT ? " (the package's tmpfiles entry makes it: sudo "
                                                   "systemd-tmpfiles --create pointerpipe.conf; "
                                                   "pointerpipe-doctor tells more)"
                                                 : "";
            std::fprintf(stderr, "pointerpipe-send: %s: %s%s\n", pipePath, std::strerror(errno),
                         hint);
            return -1;
        }
        const int64_t waited = NowMillis() - start;
        if (timeoutMillis >= 0 && waited >= timeoutMillis) {
            std::fprintf(stderr, "pointerpipe-send: nothing read %s within %ld ms\n", pipePath,
                         timeoutMillis);
            return -1;
        }
        if (!said && waited >= 1000 && isatty(STDERR_FILENO)) {
            std::fprintf(stderr, "pointerpipe-send: waiting for pointerpipe to open %s\n",
                         pipePath);
            said = true;
        }
        SleepMillis(5);
    }
}

static int OpenOutput()
{
    if (std::strcmp(outputPath, "-") == 0)
        return STDOUT_FILENO;
    const int fd = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        std::fprintf(stderr, "pointerpipe-send: %s: %s\n", outputPath, std::strerror(errno));
    return fd;
}

static bool WriteRecord(const RecordBytes& bytes)
{
    if (checkOnly)
        return true;
    if (outputFd < 0) {
        outputFd = outputPath != nullptr ? OpenOutput() : OpenPipe();
        if (outputFd < 0)
            return false;
    }
    if (write(outputFd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::fprintf(stderr, "pointerpipe-send: write to %s: %s\n",
                     outputPath != nullptr ? outputPath : pipePath, std::strerror(errno));
        return false;
    }
    return true;
}

// The line's words, up to a '#' that starts a comment.
static std::vector<std::string> SplitWords(const std::string& line)
{
    std::istringstream stream(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

static void Warn(long number, const std::string& warning)
{
    if (warning.empty())
        return;
    if (number > 0)
        std::fprintf(stderr, "pointerpipe-send: line %ld: warning: %s\n", number, warning.c_str());
    else
        std::fprintf(stderr, "pointerpipe-send: warning: %s\n", warning.c_str());
}

static int RunScript()
{
    std::string line;
    for (long number = 1; std::getline(std::cin, line); ++number) {
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty())
            continue;
        std::string error, warning;
        if (words[0] == "sleep") {
            int64_t millis;
            if (words.size() != 2 || !ParseInteger(words[1], 0, kMaxSleepMillis, millis)) {
                std::fprintf(stderr,
                             "pointerpipe-send: line %ld: expected 'sleep MILLISECONDS' "
                             "(0..%ld), got '%s'\n",
                             number, kMaxSleepMillis, line.c_str());
                return 2;
            }
            if (!checkOnly)
                SleepMillis(millis);
            continue;
        }
        RecordBytes bytes;
        if (!ParseRecord(words, bytes, error, warning)) {
            std::fprintf(stderr, "pointerpipe-send: line %ld: %s\n", number, error.c_str());
            return 2;
        }
        Warn(number, warning);
        if (!WriteRecord(bytes))
            return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);  // a vanished reader is reported, not fatal

    // Options may stand anywhere; a word that looks like a negative number
    // is a clause's value, not an option.
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> const char* {
            if (i + 1 >= argc)
                UsageError(kProgram, "option '" + arg + "' needs a value");
            return argv[++i];
        };
        int64_t number;
        if (arg == "--help" || arg == "-h") {
            ShowHelp(kUsage);
        } else if (arg == "--version") {
            ShowVersion(kProgram);
        } else if (arg == "--pipe") {
            pipePath = value();
        } else if (arg == "--output" || arg == "-o") {
            outputPath = value();
        } else if (arg == "--timeout") {
            const char* millis = value();
            if (!ParseInteger(millis, 0, kMaxSleepMillis, number))
                UsageError(kProgram, std::string("--timeout takes 0..") +
                                         std::to_string(kMaxSleepMillis) + " ms, not '" + millis +
                                         "'");
            timeoutMillis = static_cast<long>(number);
        } else if (arg == "--check") {
            checkOnly = true;
        } else if (arg.rfind("-", 0) == 0 && !ParseInteger(arg, INT32_MIN, INT32_MAX, number)) {
            UsageError(kProgram, "unknown option '" + arg.substr(0, arg.find('=')) + "'");
        } else {
            words.push_back(arg);
        }
    }
    if (outputPath != nullptr && std::strcmp(outputPath, "-") == 0 && isatty(STDOUT_FILENO))
        UsageError(kProgram, "-o - would write binary records to the terminal; redirect it");
    if (words.empty() && isatty(STDIN_FILENO))
        UsageError(kProgram, "no clauses, and standard input is a terminal: give the record's "
                             "clauses, or a script on standard input");
    if (words.empty())
        return RunScript();

    RecordBytes bytes;
    std::string error, warning;
    if (!ParseRecord(words, bytes, error, warning)) {
        std::fprintf(stderr, "pointerpipe-send: %s\n", error.c_str());
        return 2;
    }
    Warn(0, warning);
    return WriteRecord(bytes) ? 0 : 1;
}
