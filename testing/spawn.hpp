// The one way the tests and the benchmark start programs: argv (argv[0]
// looked up in PATH), its stdin and output, the user it runs as, and a
// failure to run it thrown with its cause.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

constexpr int kClosedFd = -2;

struct HowToRun {
    std::vector<const char*> argv;
    uid_t user = 0;            // 0: as we are; else this user, no supplementary groups
    int input = -1;            // its stdin: this fd, kClosedFd, or (-1) ours
    int output = -1;           // its stdout and stderr: this fd, or (-1) ours
    bool closeStdout = false;  // its stdout closed, after output took stderr
};

pid_t Spawn(const HowToRun& how);

// The wait status once it has ended, or nothing if it is still running.
std::optional<int> WaitForExit(pid_t pid, int timeoutMillis);

struct Finished {
    int status;          // its wait status, -1 if it had to be killed
    std::string output;  // its stdout and stderr
};

// Runs it to its end, `input` on its stdin, within the time.
Finished RunToEnd(const std::vector<const char*>& argv, const std::string& input = "",
                  int timeoutMillis = 10000);
