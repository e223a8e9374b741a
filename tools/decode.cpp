#include "decode.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "config.hpp"

static std::string Format(const char* format, auto... values)
{
    char text[160];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

static bool OnScale(int32_t position)
{
    return position >= 0 && position <= 65535;
}

Explained Explain(long number, const RecordBytes& bytes, int32_t& applied, ScreenSize screen)
{
    Explained e{};
    e.number = number;
    e.record = DecodeRecord(bytes);
    std::memcpy(&e.reserved, bytes.data() + 2, sizeof e.reserved);
    const PointerRecord& r = e.record;

    const RecordPlan plan = PlanRecord(applied, r);
    const bool asked = AsksForMotion(r.move);
    e.moves = plan.moves;
    if (!asked)
        e.noMotion = "move is 0";
    else if (!e.moves)
        e.noMotion = r.x == 0 && r.y == 0 ? "x and y are 0" : r.x == 0 ? "x is 0" : "y is 0";
    if (e.moves) {
        // The server keeps the pointer on the screen.
        e.x = std::clamp(plan.x, 0, screen.width - 1);
        e.y = std::clamp(plan.y, 0, screen.height - 1);
        if (MappedPosition(r.areaLeft, r.areaWidth, r.x) != plan.x ||
            MappedPosition(r.areaTop, r.areaHeight, r.y) != plan.y)
            e.warnings.push_back("position clamped to the X range -32768..32767");
    }
    if (asked) {
        if (r.areaWidth <= 0 || r.areaHeight <= 0)
            e.warnings.push_back("area width or height <= 0");
        if (!OnScale(r.x) || !OnScale(r.y))
            e.warnings.push_back("position outside 0..65535");
        if (r.areaLeft < 0 || r.areaTop < 0 || int64_t{r.areaLeft} + r.areaWidth > screen.width ||
            int64_t{r.areaTop} + r.areaHeight > screen.height)
            e.warnings.push_back(
                Format("target area outside the %dx%d screen", screen.width, screen.height));
    }
    if (e.reserved != 0)
        e.warnings.push_back(Format("reserved bytes 2-3 are 0x%04x, not 0", e.reserved));

    if (r.buttons == 0)
        e.buttons = "no button report";
    else if (plan.changeCount == 0)
        e.buttons = "buttons unchanged";
    for (std::size_t i = 0; i < plan.changeCount; ++i)
        e.requests.push_back((plan.changes[i].pressed ? "press " : "release ") +
                             std::to_string(plan.changes[i].button));
    applied = plan.applied;
    return e;
}

Explained ExplainFragment(long number, std::size_t size)
{
    Explained e{};
    e.number = number;
    e.noMotion = Format("a trailing fragment of %zu bytes, which the daemon drops", size);
    e.warnings.push_back("trailing fragment: the writer left mid-record");
    return e;
}

static bool IsFragment(const Explained& e)
{
    return e.buttons.empty() && e.requests.empty() && !e.moves && e.noMotion.rfind("a ", 0) == 0;
}

std::string ExplainedText(const Explained& e)
{
    std::string line = Format("%ld: ", e.number);
    if (IsFragment(e)) {
        line += e.noMotion;
    } else {
        const PointerRecord& r = e.record;
        line += Format("buttons 0x%04x x %d y %d move %d area %d %d %d %d: ", r.buttons, r.x, r.y,
                       r.move, r.areaLeft, r.areaTop, r.areaWidth, r.areaHeight);
        line += e.moves ? Format("motion %d %d", e.x, e.y) : "no motion (" + e.noMotion + ")";
        if (!e.buttons.empty())
            line += ", " + e.buttons;
        for (const std::string& request : e.requests)
            line += Format(", %u ms pause, ", kButtonPauseMillis) + request;
    }
    for (const std::string& warning : e.warnings)
        line += " [warning: " + warning + "]";
    return line;
}

std::string ExplainedJson(const Explained& e)
{
    nlohmann::ordered_json json{{"record", e.number}};
    if (IsFragment(e)) {
        json["fragment"] = e.noMotion;
    } else {
        const PointerRecord& r = e.record;
        json.update({{"buttons", r.buttons},
                     {"reserved", e.reserved},
                     {"x", r.x},
                     {"y", r.y},
                     {"move", r.move},
                     {"areaLeft", r.areaLeft},
                     {"areaTop", r.areaTop},
                     {"areaWidth", r.areaWidth},
                     {"areaHeight", r.areaHeight}});
        if (e.moves) {
            json["motion"] = {{"x", e.x}, {"y", e.y}};
        } else {
            json["motion"] = nullptr;
            json["noMotion"] = e.noMotion;
        }
        json["requests"] = e.requests;
        json["pauseMs"] = e.requests.size() * kButtonPauseMillis;
    }
    json["warnings"] = e.warnings;
    return json.dump();
}
