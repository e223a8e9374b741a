// The service manager's notification, through libsystemd's sd_notify: the
// daemon links libsystemd already (sd-bus), and sd_notify knows the socket's
// forms (a path, an abstract name) and sends the sender's credentials.

#include "service.hpp"

#include <systemd/sd-daemon.h>

#include <cstdlib>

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

void TellPipeState(const std::string& state)
{
    if (!managerListens)
        return;
    pipeState = state;
    SendStatus();
}

void TellRouteState(const std::string& state)
{
    if (!managerListens)
        return;
    routeState = state;
    SendStatus();
}

void TellStopping(const std::string& why)
{
    if (!managerListens)
        return;
    Send("STOPPING=1\nSTATUS=" + why);
}
