// A process's name and start, as /proc gives them, for what the daemon and
// the doctor say about other processes and tell them apart by.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <string_view>

// The last part of a path, without the " (deleted)" of a replaced binary.
inline std::string BaseName(std::string path)
{
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted))
        path.resize(path.size() - kDeleted.size());
    return path.substr(path.rfind('/') + 1);
}

// "" when the process has gone or /proc won't say. Its comm holds 15
// characters at most: a longer name ("kwin_wayland_wrapper") is read from
// its binary, or else from its argv[0], where that begins with the comm.
inline std::string ProcessName(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    constexpr std::size_t kCommLength = 15;
    if (name.size() < kCommLength)
        return name;
    char binary[PATH_MAX];
    const ssize_t size = readlink((proc + "/exe").c_str(), binary, sizeof binary - 1);
    std::string argv0;
    std::getline(std::ifstream(proc + "/cmdline"), argv0, '\0');
    for (const std::string& full :
         {size > 0 ? BaseName(std::string(binary, static_cast<std::size_t>(size))) : "",
          BaseName(argv0)})
        if (full.size() > name.size() && full.starts_with(name))
            return full;
    return name;
}

// When the process started, in clock ticks since boot (/proc/PID/stat's
// 22nd field): with its PID, it names the process, as a PID alone can be
// reused. "" when /proc won't say.
inline std::string ProcessStart(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::size_t at = line.rfind(')');  // the comm may hold spaces and parentheses
    for (int field = 2; field < 22 && at != std::string::npos; ++field)
        at = line.find(' ', at + 1);
    return at == std::string::npos ? "" : line.substr(at + 1, line.find(' ', at + 1) - at - 1);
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
