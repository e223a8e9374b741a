#include "send_script.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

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

bool ParseRecord(const std::vector<std::string>& words, RecordBytes& bytes, std::string& error,
                 std::string& warning)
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

// The line's words, up to a '#' that starts a comment.
std::vector<std::string> SplitWords(const std::string& line)
{
    std::istringstream stream(line.substr(0, line.find('#')));
    std::vector<std::string> words;
    for (std::string word; stream >> word;)
        words.push_back(word);
    return words;
}

bool ParseLine(const std::string& text, ScriptLine& line, std::string& error)
{
    line = {};
    if (text.find('\0') != std::string::npos) {
        error = "a NUL byte in the line";
        return false;
    }
    const std::vector<std::string> words = SplitWords(text);
    if (words.empty())
        return true;
    if (words[0] == "sleep") {
        if (words.size() != 2 || !ParseInteger(words[1], 0, kMaxSleepMillis, line.sleepMillis)) {
            error = "expected 'sleep MILLISECONDS' (0.." + std::to_string(kMaxSleepMillis) +
                    "), got '" + text + "'";
            return false;
        }
        line.kind = ScriptLine::Sleep;
        return true;
    }
    if (!ParseRecord(words, line.record, error, line.warning))
        return false;
    line.kind = ScriptLine::Record;
    return true;
}
