// What the daemon's parts share for their I/O: its lines, its troubles,
// the clock, bounded waits on a socket, and trusted local connections.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

#include "io.hpp"

// Whether fd 1 and fd 2 are sockets (a journal stream), written without
// waiting through send(2).
static bool outputIsSocket[3];

// A line on stdout or stderr, never waited for: a reader that takes nothing
// (a paused pager, a terminal under Ctrl-S, a stalled journal) costs the
// lines it has no room for, not the pointer or a stop.
void WriteLine(int fd, const std::string& line)
{
    if (outputIsSocket[fd])
        send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    else if (write(fd, line.data(), line.size()) < 0) {
        // no room: the line is lost
    }
}

void Say(const std::string& line)
{
    WriteLine(STDERR_FILENO, "pointerpipe: " + line + "\n");
}

void Complain(Trouble& trouble, const std::string& reason, long long repeatNanos)
{
    const long long now = Now();
    if (reason == trouble.reason && (repeatNanos < 0 || now - trouble.saidAt < repeatNanos))
        return;
    Say(reason);
    trouble = {reason, now};
}

long long Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 * kNanosPerMilli + now.tv_nsec;
}

int MillisUntil(long long deadline)
{
    const long long left = deadline - Now();
    return left <= 0 ? 0 : static_cast<int>((left + kNanosPerMilli - 1) / kNanosPerMilli);
}

bool AwaitSocket(int fd, short events, long long deadline)
{
    for (;;) {
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, MillisUntil(deadline));
        if (n >= 0 || errno != EINTR)  // a signal only wakes it
            return n > 0;
    }
}

int ConnectTrusted(const std::string& path, bool abstractFirst, const std::string& what,
                   const char* trustedWith, std::string& reason, bool& absent)
{
    absent = true;
    for (const bool abstract : {true, false}) {
        if (abstract && !abstractFirst)
            continue;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            reason = "can't reach " + what + ": " + std::strerror(errno);
            absent = false;
            return -1;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t length = std::min(path.size(), sizeof address.sun_path - 1 - abstract);
        std::memcpy(address.sun_path + abstract, path.data(), length);
        const auto size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + abstract + length);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
            ucred peer{};
            socklen_t peerSize = sizeof peer;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 &&
                (peer.uid == 0 || peer.uid == getuid())) {
                reason.clear();
                return fd;
            }
            reason = what + " is served by uid " + std::to_string(peer.uid) +
                     ", neither root nor this user: not trusted with " + trustedWith;
            absent = false;
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            reason = "can't reach " + what + ": " + std::strerror(errno);
            absent = false;
        }
        close(fd);
    }
    if (absent)
        reason = "nothing serves " + what;
    return -1;
}

// So that its lines never wait: a pipe or a terminal gets a description of
// its own, non-blocking (O_NONBLOCK on the one it shares would reach every
// other writer there); a socket is sent to without waiting. Files don't wait
// for a reader.
void StopOutputWaits()
{
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info;
        if (fstat(fd, &info) != 0)
            continue;
        outputIsSocket[fd] = S_ISSOCK(info.st_mode);
        if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode))
            continue;
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        const int own = open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            dup2(own, fd);
            close(own);
        }
    }
}
