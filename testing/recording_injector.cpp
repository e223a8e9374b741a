#include "recording_injector.hpp"

static std::vector<std::string> recorded;

const std::vector<std::string>& Recorded()
{
    return recorded;
}

void ForgetRecorded()
{
    recorded.clear();
}

static bool Open(std::string&, bool& offered)
{
    offered = true;
    return true;
}

static std::string Route()
{
    return "the recording";
}

static void Motion(int32_t x, int32_t y)
{
    recorded.push_back("motion " + std::to_string(x) + " " + std::to_string(y));
}

static void Button(int button, bool pressed)
{
    recorded.push_back((pressed ? "press " : "release ") + std::to_string(button));
}

static void EndRecord() {}

static void Close() {}

static bool Always()
{
    return true;
}

static short NeverBlocked()
{
    return 0;
}

static void Confirm(long long) {}

static int NoConnection()
{
    return -1;
}

static std::string GoneLine()
{
    return "the recording went away";
}

const Injector kRecording = {
    .open = Open,
    .route = Route,
    .name = "the recording",
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = Always,
    .blockedOn = NeverBlocked,
    .takeIncoming = Always,
    .confirm = Confirm,
    .connection = NoConnection,
    .goneLine = GoneLine,
    .close = Close,
    .sessionGoesOn = nullptr,
    .sideConnection = nullptr,
    .atMouseRate = false,
};
