// mutter's RemoteDesktop (GNOME 43 to 47).

#include <string>

#include "inject.hpp"

static bool Open(std::string& reason, bool& offered)
{
    offered = false;
    reason = "no mutter RemoteDesktop on the session bus";
    return false;
}

static void Motion(int32_t, int32_t) {}
static void Button(int, bool) {}
static void EndRecord() {}
static bool SendWhatFits()
{
    return true;
}
static bool AnythingQueued()
{
    return false;
}
static bool TakeIncoming()
{
    return true;
}
static void Confirm(long long) {}
static int Connection()
{
    return -1;
}
static std::string GoneLine()
{
    return "mutter went away";
}

const Injector kMutterRemoteDesktop = {Open,         Motion,         Button,       EndRecord,
                                       SendWhatFits, AnythingQueued, TakeIncoming, Confirm,
                                       Connection,   GoneLine};
