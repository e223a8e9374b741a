// Runs the real daemon against a real Xvfb and a real FIFO. Only for use
// inside scripts/sandbox, which gives each test its own /tmp, /opt and :0.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config.hpp"
#include "spawn.hpp"
#include "record.hpp"

// A user of no group of ours, for the rows that run as someone else.
inline constexpr uid_t kNobody = 65534;

// Starts Xvfb on :0, with any extra arguments for it (-extension XTEST);
// it is accepting clients when this returns.
pid_t StartXvfb(const std::vector<const char*>& extra = {});
std::string XvfbLog();

// Where its stdout and stderr go: a pipe, a terminal (a pty), or a stream
// socket (as the journal takes a service's). Or its stderr to a pipe, with
// its stdin and stdout closed.
enum class DaemonOutput { Pipe, Pty, Socket, StdinAndStdoutClosed };

struct ChildProcess {
    pid_t pid = -1;
    int output = -1;  // its stdout and stderr: a pipe or a pty master
    int input = -1;   // its stdin, where we feed it
    // A socket output's other end, the daemon's, kept so that a test may
    // fill it; none sees the output end while it is open.
    int outputEnd = -1;
};

// The daemon binary: the build's, or $POINTERPIPE_TEST_DAEMON (an
// installed one, as the package's check runs the writers' tests).
const char* DaemonBinary();

// Runs the daemon binary, as `user` unless that is 0.
ChildProcess StartDaemon(DaemonOutput output, uid_t user = 0);

// Runs a program (argv[0] is looked up in PATH) with its stdout and stderr
// on a pipe of ours, as `user` unless that is 0.
ChildProcess StartProgram(const std::vector<const char*>& argv, uid_t user = 0);

// Runs a record writer (argv[0] is looked up in PATH) with its stdin on a
// pipe of ours.
ChildProcess StartWriter(const std::vector<const char*>& argv);

// Runs a program driven a line at a time: its stdin and its stdout and
// stderr on pipes of ours.
ChildProcess StartConversation(const std::vector<const char*>& argv);

// Why a child of ours can't run the program as this user: it can't take on
// the user (a user namespace that maps only root, as the sandbox makes for a
// non-root caller), or the user may not enter a folder on the way (named),
// or not run the program. "" when it can.
std::string WhyNotAs(uid_t user, const char* program);

// Whatever the fd has to give right now.
std::string Drain(int fd);

// SIGTERM (and SIGCONT, should it be stopped), and SIGKILL if that hasn't
// ended it within 5 s: a test never waits on a stuck child. False if it
// took the SIGKILL.
bool Stop(pid_t pid);

// A server of another user's (nobody) on :0's abstract name, which answers
// nothing and writes what it hears to `heard` (unless -1), until the test
// ends. Its pid once it listens; -1 where that user can't be had.
pid_t StartSquatter(int heard);

void MakeFifo();

// Opens the FIFO for writing once the daemon has it open, or gives up
// after the timeout with -1, rather than block for ever.
int OpenWriter(int timeoutMillis = 10000);

void WriteAll(int fd, const void* data, std::size_t size);
void WriteRecord(int fd, const RecordBytes& record);

// Bytes written into the pipe that no reader has taken yet.
int UnreadBytes(int fifoFd);

// Reads lines from `fd` until the deadline; each with its arrival time.
struct TimedLine {
    long long monotonicNanos;
    std::string text;
};
bool ReadLine(int fd, int timeoutMillis, TimedLine& line);

// The daemon's every wait is one poll(2). True while it waits there with no
// deadline: for what comes next (a writer, a record), with all it took
// handled.
bool WaitingForever(pid_t pid);

// True while it waits there with a deadline: a pause (the second after an
// open, 50 ms before a button).
bool Pausing(pid_t pid);

// True while it waits there with no deadline for room to send in: the
// server reads nothing, and a record's requests wait.
bool WaitingForRoom(pid_t pid);

// True while the process waits in open(2): a writer, for a reader.
bool BlockedInOpen(pid_t pid);

// True while it sleeps (nanosleep): a writer that polls for a reader.
bool Sleeping(pid_t pid);
