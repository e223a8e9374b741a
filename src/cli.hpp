// What every pointerpipe program does with its command line: options through
// getopt_long, --help and --version, and a usage error named in one line
// with exit status 2.
#pragma once

#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "version.hpp"

// Ends the program: the mistake in one line, then where to look.
[[noreturn]] inline void UsageError(const char* program, const std::string& mistake)
{
    std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, mistake.c_str(), program);
    std::exit(2);
}

[[noreturn]] inline void ShowHelp(const char* usage)
{
    std::fputs(usage, stdout);
    std::exit(0);
}

[[noreturn]] inline void ShowVersion(const char* program)
{
    std::printf("%s %s\n", program, kVersion);
    std::exit(0);
}

// The next option, as getopt_long takes them; --help ('h') and --version
// ('V') are answered here. getopt_long's own messages are off, since this
// names what it refuses itself. Short options with an argument need ':'
// after them in `shorts`, which must start with ':'.
inline int NextOption(const char* program, const char* usage, int argc, char** argv,
                      const char* shorts, const option* longs)
{
    opterr = 0;
    const int got = getopt_long(argc, argv, shorts, longs, nullptr);
    if (got == 'h')
        ShowHelp(usage);
    if (got == 'V')
        ShowVersion(program);
    if (got == '?' || got == ':') {
        const std::string given = argv[optind - 1];
        const std::string word = given.rfind("--", 0) == 0 || optopt == 0
                                     ? given.substr(0, given.find('='))
                                     : std::string("-") + static_cast<char>(optopt);
        UsageError(program, got == ':' ? "option '" + word + "' needs a value"
                                       : "unknown option '" + word + "'");
    }
    return got;
}

// After the options, none of the words a program takes no more of.
inline void NoMoreArguments(const char* program, int argc, char** argv, int from)
{
    if (from < argc)
        UsageError(program, std::string("unexpected argument '") + argv[from] + "'");
}

// A whole number in [low, high], decimal or 0x hex, the whole word and
// nothing after it.
inline bool ParseInteger(const std::string& word, int64_t low, int64_t high, int64_t& value)
{
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    const bool negative = !word.empty() && word[0] == '-';
    if (word.empty() || (hex && negative))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(word.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end != word.c_str() + word.size() || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}
