// What /proc says about a process: CPU time and peak memory, for the tests
// and the benchmark.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

// Nanoseconds it has spent on a CPU (the first field of schedstat).
inline long long ProcessCpuNanos(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long nanos = 0;
    schedstat >> nanos;
    return nanos;
}

// Its peak resident set (VmHWM) in KiB, or -1.
inline long long ProcessPeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string word; status >> word;)
        if (word == "VmHWM:") {
            long long kib = -1;
            status >> kib;
            return kib;
        }
    return -1;
}

// How often it has gone to sleep and been woken: its voluntary context
// switches. Those it was put off the CPU for others, which a loaded machine
// adds, are not its own doing and don't count.
inline long long ProcessWakeUps(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string word; status >> word;)
        if (word == "voluntary_ctxt_switches:") {
            long long count = 0;
            status >> count;
            return count;
        }
    return 0;
}

inline long long ProcessPreemptions(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string word; status >> word;)
        if (word == "nonvoluntary_ctxt_switches:") {
            long long count = 0;
            status >> count;
            return count;
        }
    return 0;
}
