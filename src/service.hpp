// What the daemon tells its service manager, where one listens
// ($NOTIFY_SOCKET, systemd's Type=notify): that it is ready once the pipe is
// open, a status line that says what it does now, and that it stops. Without
// one, every call returns at once.
#pragma once

#include <string>

// READY=1, once the pipe is open.
void TellReady();

// The two halves of the status line: what the daemon does with the pipe
// (waiting for a writer, reading records, or why it can't open it), and
// where pointer input goes or what stands in the way, in the words of its
// line (none before the first record). A datagram goes only when the line
// changes. The lines are made here, and only where a manager listens.
enum class PipeState { Waiting, Reading };
void TellPipeState(PipeState state);
void TellPipeTrouble(const std::string& reason);
void TellRouteState(const std::string& line);

// STOPPING=1, with the reason as the last status.
void TellStopping(const std::string& why);
void TellStoppedBy(int signal);
