// pointerpipe-send: writes pointer records into the pipe, from the command
// line or from a script on standard input, one record or pause per line:
//
//   move 32768 32768 area 0 0 1024 768 buttons left   # press at the centre
//   sleep 50
//
// Each record goes out in one write(2) of libpointerpipe's, so it never
// mixes with another writer's, and a vanished reader is an error, not a
// SIGPIPE. Fields a line does not name are 0. Only a FIFO is written as the
// pipe; --output writes records into a file on purpose.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "config.hpp"
#include "pointerpipe.h"
#include "record.hpp"
#include "send_script.hpp"

// Where records go, and how the run goes.
static const char* pipePath = kPipePath;
static const char* outputPath = nullptr;   // --output: a file, not the pipe
static long timeoutMillis = -1;            // for a reader; -1: wait for ever
static bool checkOnly = false;             // --check: write nothing
static int outputFd = -1;                  // --output's file
static pointerpipe* connection = nullptr;  // or the pipe, once connected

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

// Connects once a reader has the pipe open: only a FIFO, and never a
// silent hang (a line after a second on a terminal, and --timeout).
static pointerpipe* Connect()
{
    const int64_t start = NowMillis();
    bool said = false;
    for (;;) {
        if (pointerpipe* pp = pointerpipe_connect(pipePath, 0, 0))
            return pp;
        if (errno == EINVAL) {
            std::fprintf(stderr,
                         "pointerpipe-send: %s is not a FIFO; nothing written (use --output "
                         "to write records into a file)\n",
                         pipePath);
            return nullptr;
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
            return nullptr;
        }
        const int64_t waited = NowMillis() - start;
        if (timeoutMillis >= 0 && waited >= timeoutMillis) {
            std::fprintf(stderr, "pointerpipe-send: nothing read %s within %ld ms\n", pipePath,
                         timeoutMillis);
            return nullptr;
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
    if (outputPath != nullptr && outputFd < 0 && (outputFd = OpenOutput()) < 0)
        return false;
    if (outputPath == nullptr && connection == nullptr && (connection = Connect()) == nullptr)
        return false;
    const bool written =
        outputPath != nullptr
            ? write(outputFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())
            : pointerpipe_send_raw(connection, bytes.data()) == 0;
    if (!written)
        std::fprintf(stderr, "pointerpipe-send: write to %s: %s\n",
                     outputPath != nullptr ? outputPath : pipePath, std::strerror(errno));
    return written;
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
    std::string text;
    for (long number = 1; std::getline(std::cin, text); ++number) {
        ScriptLine line;
        std::string error;
        if (!ParseLine(text, line, error)) {
            std::fprintf(stderr, "pointerpipe-send: line %ld: %s\n", number, error.c_str());
            return 2;
        }
        Warn(number, line.warning);
        if (line.kind == ScriptLine::Sleep && !checkOnly)
            SleepMillis(line.sleepMillis);
        if (line.kind == ScriptLine::Record && !WriteRecord(line.record))
            return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    // Options may stand anywhere; a word that starts like a negative number
    // is a clause's value, not an option; after '--', every word is.
    std::vector<std::string> words;
    bool optionsOver = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsOver ||
            (arg.size() > 1 && arg[0] == '-' && std::isdigit(static_cast<unsigned char>(arg[1])))) {
            words.push_back(arg);
            continue;
        }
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
        } else if (arg == "--") {
            optionsOver = true;
        } else if (arg.rfind("-", 0) == 0) {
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
