// The service manager's notification, through libsystemd's sd_notify: the
// daemon links libsystemd already (sd-bus), and sd_notify knows the socket's
// forms (a path, an abstract name) and sends the sender's credentials.

#include "service.hpp"

#include <systemd/sd-daemon.h>

#include <cstdlib>
#include <cstring>

#include "config.hpp"

static const bool managerListens = std::getenv("NOTIFY_SOCKET") != nullptr;
static std::string pipeState, routeState, statusSent;

static void Send(const std::string& message)
{
    sd_notify(0, message.c_str());
}

static void SendStatus()
{
    const std::string status = routeState.empty() ? pipeState : pipeState + "; " + routeState;
    if (status == statusSent)
        return;
    statusSent = status;
    Send("STATUS=" + status);
}

void TellReady()
{
    static bool told = false;
    if (!managerListens || told)
        return;
    told = true;
    Send("READY=1");
}

void TellPipeState(PipeState state)
{
    if (!managerListens)
        return;
    pipeState = std::string(state == PipeState::Waiting ? "waiting for a writer on "
                                                        : "reading records from ") +
                kPipePath;
    SendStatus();
}

void TellPipeTrouble(const std::string& reason)
{
    if (!managerListens)
        return;
    pipeState = "Can't open pipe!!! " + reason + "; trying again each second";
    SendStatus();
}

void TellRouteState(const std::string& line)
{
    if (!managerListens)
        return;
    routeState = line;
    SendStatus();
}

void TellStopping(const std::string& why)
{
    if (!managerListens)
        return;
    Send("STOPPING=1\nSTATUS=" + why);
}

void TellStoppedBy(int signal)
{
    if (!managerListens)
        return;
    TellStopping(std::string("stopping on SIG") + sigabbrev_np(signal));
}
