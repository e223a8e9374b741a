// A process's name as /proc gives it (its comm, at most 15 characters), for
// what the daemon and the doctor say about other processes.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <fstream>
#include <string>

// "" when the process has gone or /proc won't say.
inline std::string ProcessName(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Who serves a connected socket: "sway", from its peer's /proc entry.
inline std::string PeerName(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return "an unknown compositor";
    const std::string name = ProcessName(peer.pid);
    return name.empty() ? "PID " + std::to_string(peer.pid) : name;
}
