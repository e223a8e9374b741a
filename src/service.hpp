// What the daemon tells its service manager, where one listens
// ($NOTIFY_SOCKET, systemd's Type=notify): that it is ready once the pipe is
// open, a status line that says what it does now, and that it stops. Without
// one, every call returns at once.
#pragma once

#include <string>

// READY=1, once the pipe is open.
void TellReady();

// The two halves of the status line: what the daemon does with the pipe, and
// where pointer input goes or what stands in the way ("" before the first
// record). A datagram goes only when the line changes.
void TellPipeState(const std::string& state);
void TellRouteState(const std::string& state);

// STOPPING=1, with the reason as the last status.
void TellStopping(const std::string& why);
