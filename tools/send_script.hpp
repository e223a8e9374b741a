// pointerpipe-send's script language, apart from its I/O so that tables of
// cases test it in-process: the clauses of a record, and a script's lines
// (a record, 'sleep MILLISECONDS', blank, or a '# comment').
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.hpp"
#include "record.hpp"

constexpr int64_t kMaxSleepMillis = 86400000;  // a day

// The line's words, up to a '#' that starts a comment.
std::vector<std::string> SplitWords(const std::string& line);

// A record from its clauses; fields not named are 0. A likely mistake that
// still makes a valid record is a warning, not an error.
bool ParseRecord(const std::vector<std::string>& words, RecordBytes& bytes, std::string& error,
                 std::string& warning);

struct ScriptLine {
    enum Kind { Nothing, Record, Sleep } kind = Nothing;
    RecordBytes record{};
    int64_t sleepMillis = 0;
    std::string warning;
};

bool ParseLine(const std::string& text, ScriptLine& line, std::string& error);
