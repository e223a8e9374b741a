// What the daemon does with each record of a stream, told record by record,
// with warnings for a writer's likely mistakes: pointerpipe-decode's core,
// apart from its I/O so that tables of cases can test it. It applies the
// daemon's own rules (record.hpp), never copies of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record.hpp"

struct ScreenSize {
    int width, height;
};

struct Explained {
    long number;  // from 1
    PointerRecord record;
    uint16_t reserved;
    bool moves;                         // a motion request is made
    int x, y;                           // where the pointer lands, confined to the screen
    std::string noMotion;               // why there is none, when !moves
    std::string buttons;                // "no button report", "unchanged", or "" with requests
    std::vector<std::string> requests;  // "press 1", in order, each after its pause
    std::vector<std::string> warnings;
};

// One record; `applied` is the daemon's button state, carried from record to
// record as the daemon carries it.
Explained Explain(long number, const RecordBytes& bytes, int32_t& applied, ScreenSize screen);

// A stream's trailing 1 to 31 bytes, which the daemon drops.
Explained ExplainFragment(long number, std::size_t size);

// One line each: stable text for diff, or a JSON object.
std::string ExplainedText(const Explained& explained);
std::string ExplainedJson(const Explained& explained);
