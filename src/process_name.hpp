// A process's name as /proc gives it (its comm, at most 15 characters), for
// what the daemon and the doctor say about other processes.
#pragma once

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
