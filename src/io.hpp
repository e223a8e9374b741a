// What the daemon's parts share for their I/O (io.cpp): its lines, its
// troubles, the clock, bounded waits on a socket, and trusted local
// connections.
#pragma once

#include <poll.h>

#include <string>

// A line on stderr, "pointerpipe: " first, written at once or not at all:
// the daemon never waits on its own output. WriteLine writes one as it
// stands, on stdout or stderr, once StopOutputWaits has made them so.
void Say(const std::string& line);
void WriteLine(int fd, const std::string& line);
void StopOutputWaits();

// A failure that goes on: said on stderr when it starts and when its reason
// changes (or, with a repeat, once that has passed), so a streak costs a
// line, not a line per attempt. Reset to {} once it is over.
struct Trouble {
    std::string reason;
    long long saidAt = 0;
};
void Complain(Trouble& trouble, const std::string& reason, long long repeatNanos = -1);

constexpr long long kNanosPerMilli = 1000000;
long long Now();
int MillisUntil(long long deadline);  // for poll(2): rounded up
bool AwaitSocket(int fd, short events, long long deadline);

// A socket connected to a local server at this path (its abstract name
// first, if asked), and only to a server that root or this user runs: what
// the daemon sends it (a cookie, the records) goes nowhere else. -1 with
// why not; `absent` is set where nothing listens there.
int ConnectTrusted(const std::string& path, bool abstractFirst, const std::string& what,
                   const char* trustedWith, std::string& reason, bool& absent);
