// tests/cases/*.t in-process: each script line parsed as pointerpipe-send
// parses it, each record planned and carried out as the daemon does, against
// the recording route. What the X server then shows is modelled as the
// cases' README says: a 1024x768 screen, the pointer at its centre to start,
// kept on the screen, and a motion to where it already is showing nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cases.hpp"
#include "recording_injector.hpp"
#include "send_script.hpp"

namespace {

bool NoPause(int)
{
    return true;
}

// What a 1024x768 X screen shows for what the daemon asked of it.
std::vector<std::string> OnTheScreen(const std::vector<std::string>& asked)
{
    std::vector<std::string> shown;
    int atX = 512, atY = 384;
    for (const std::string& request : asked) {
        int x = 0, y = 0;
        if (std::sscanf(request.c_str(), "motion %d %d", &x, &y) != 2) {
            shown.push_back(request);
            continue;
        }
        x = std::clamp(x, 0, 1023);
        y = std::clamp(y, 0, 767);
        if (x != atX || y != atY)
            shown.push_back("motion " + std::to_string(x) + " " + std::to_string(y));
        atX = x;
        atY = y;
    }
    return shown;
}

class CasesInProcess : public testing::TestWithParam<Case> {};

TEST_P(CasesInProcess, ThePlanAsksForWhatTheFileSays)
{
    Route* recording = CreateRoute(kRecording);
    int32_t applied = 0;
    std::istringstream lines(GetParam().script);
    for (std::string text; std::getline(lines, text);) {
        ScriptLine line;
        std::string error;
        ASSERT_TRUE(ParseLine(text, line, error)) << text << ": " << error;
        if (line.kind != ScriptLine::Record)
            continue;
        const RecordPlan plan = PlanRecord(applied, DecodeRecord(line.record));
        CarryOut(plan, *recording, NoPause);
        applied = plan.applied;
    }
    EXPECT_EQ(OnTheScreen(Recorded(*recording)), GetParam().expected);
    DestroyRoute(recording);
}

INSTANTIATE_TEST_SUITE_P(Files, CasesInProcess, testing::ValuesIn(ReadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// A pause that says the compositor went (and one came back meanwhile) ends
// the record there: the rest was for the one that went, and the daemon
// takes every button as up at the new one.
int pausesLeft = 0;

bool PauseWhileThere(int)
{
    return pausesLeft-- > 0;
}

TEST(CarryOut, EndsTheRecordAtAPauseWhoseCompositorWent)
{
    struct Cut {
        int32_t from;
        uint16_t to;
        int pausesPassed;
        std::vector<std::string> sent;
    } const cuts[] = {
        {0, 0x5, 0, {"motion 10 20"}},
        {0, 0x5, 1, {"motion 10 20", "press 1"}},
        {0x5, 0x2, 1, {"motion 10 20", "release 1"}},
        {0, 0x5, 2, {"motion 10 20", "press 1", "press 3"}},
    };
    Route* recording = CreateRoute(kRecording);
    for (const Cut& cut : cuts) {
        ForgetRecorded(*recording);
        pausesLeft = cut.pausesPassed;
        CarryOut(PlanRecord(cut.from, {cut.to, 1, 1, 1, 10, 20, 1, 1}), *recording,
                 PauseWhileThere);
        EXPECT_EQ(Recorded(*recording), cut.sent)
            << cut.from << " to " << cut.to << ", cut after " << cut.pausesPassed << " pauses";
    }
    DestroyRoute(recording);
}

}  // namespace
