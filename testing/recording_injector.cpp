#include "recording_injector.hpp"

struct RecordingRoute : Route {
    std::vector<std::string> recorded;
};

static RecordingRoute& Own(Route& route)
{
    return static_cast<RecordingRoute&>(route);
}

const std::vector<std::string>& Recorded(Route& recording)
{
    return Own(recording).recorded;
}

void ForgetRecorded(Route& recording)
{
    Own(recording).recorded.clear();
}

static OpenResult Open(Route&)
{
    return {Opening::Opened, "", "the recording"};
}

static std::string Where(Route&)
{
    return "the recording";
}

static void Motion(Route& route, int32_t x, int32_t y)
{
    Own(route).recorded.push_back("motion " + std::to_string(x) + " " + std::to_string(y));
}

static void Button(Route& route, int button, bool pressed)
{
    Own(route).recorded.push_back((pressed ? "press " : "release ") + std::to_string(button));
}

static void Nothing(Route&) {}

static bool Always(Route&)
{
    return true;
}

static short NeverBlocked(Route&)
{
    return 0;
}

static void Confirm(Route&, long long) {}

static int NoConnection(Route&)
{
    return -1;
}

static std::string GoneLine(Route&)
{
    return "the recording went away";
}

static Route* Create()
{
    auto* route = new RecordingRoute();
    route->ops = &kRecording;
    return route;
}

static void Destroy(Route* route)
{
    delete &Own(*route);
}

static constexpr RouteDescription kRecordingRoute = {
    .name = "the recording",
    .compositor = "none",
    .way = nullptr,
    .needs = "nothing",
    .lockedLine = nullptr,
    .whileOpen = nullptr,
    .wayland = false,
    .atMouseRate = false,
    .askedEachRecord = true,
};

const RouteOps kRecording = {
    .description = &kRecordingRoute,
    .create = Create,
    .destroy = Destroy,
    .open = Open,
    .where = Where,
    .motion = Motion,
    .button = Button,
    .endRecord = Nothing,
    .sendWhatFits = Always,
    .blockedOn = NeverBlocked,
    .takeIncoming = Always,
    .confirm = Confirm,
    .connection = NoConnection,
    .goneLine = GoneLine,
    .close = Nothing,
};
