#include "spawn.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "observe.hpp"  // the one clock, the observer's

static void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

static long long Millis()
{
    return MonotonicNanos() / 1000000;
}

pid_t Spawn(const HowToRun& how)
{
    const std::vector<const char*>& argv = how.argv;
    const uid_t user = how.user;
    const int input = how.input, output = how.output;
    int failure[2];  // the child's errno, if it couldn't run argv
    if (pipe2(failure, O_CLOEXEC) != 0)
        Fail("pipe");
    const pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        close(failure[0]);
        if (input >= 0)
            dup2(input, STDIN_FILENO);
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
            dup2(output, STDERR_FILENO);
        }
        if (input == kClosedFd)
            close(STDIN_FILENO);
        if (how.closeStdout)
            close(STDOUT_FILENO);
        // A stop by SIGQUIT leaves no core file in the build folder.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (user == 0 || (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0)) {
            std::vector<const char*> args = argv;
            args.push_back(nullptr);
            execvp(args[0], const_cast<char* const*>(args.data()));
        }
        const int error = errno;
        (void)!write(failure[1], &error, sizeof error);
        _exit(127);
    }
    close(failure[1]);
    int error = 0;
    const bool failed = read(failure[0], &error, sizeof error) == sizeof error;
    close(failure[0]);
    if (failed) {
        waitpid(pid, nullptr, 0);
        errno = error;
        Fail(std::string("can't run ") + argv[0] +
             (user != 0 ? " as uid " + std::to_string(user) : ""));
    }
    return pid;
}

std::optional<int> WaitForExit(pid_t pid, int timeoutMillis)
{
    const long long deadline = Millis() + timeoutMillis;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (Millis() > deadline)
            return std::nullopt;
        usleep(1000);
    }
}

Finished RunToEnd(const std::vector<const char*>& argv, const std::string& input, int timeoutMillis)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        Fail("pipe");
    const pid_t pid = Spawn({argv, 0, in[0], out[1]});
    close(in[0]);
    close(out[1]);
    // Fed and read at once, in turns, so that neither side's pipe fills.
    Finished finished{-1, ""};
    std::size_t fed = 0;
    const long long deadline = Millis() + timeoutMillis;
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }
    for (;;) {
        pollfd ready[] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        const long long left = deadline - Millis();
        if (left <= 0 || poll(ready, 2, static_cast<int>(left)) <= 0)
            break;
        if (ready[1].revents) {
            const ssize_t n = write(in[1], input.data() + fed, input.size() - fed);
            if (n > 0)
                fed += static_cast<std::size_t>(n);
            if (n <= 0 || fed == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        if (ready[0].revents) {
            char chunk[4096];
            const ssize_t n = read(out[0], chunk, sizeof chunk);
            if (n <= 0)
                break;
            finished.output.append(chunk, static_cast<std::size_t>(n));
        }
    }
    if (in[1] >= 0)
        close(in[1]);
    close(out[0]);
    const std::optional<int> status =
        WaitForExit(pid, static_cast<int>(std::max(0LL, deadline - Millis())));
    if (status) {
        finished.status = *status;
    } else {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return finished;
}
