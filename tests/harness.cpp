#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "observe.hpp"

// Every test skips, saying why, where scripts/sandbox could make no sandbox.
class NoSandbox : public testing::Environment {
  public:
    explicit NoSandbox(std::string why) : why_(std::move(why)) {}
    void SetUp() override
    {
        GTEST_SKIP() << why_;
    }

  private:
    std::string why_;
};

// Run by hand, these tests would make /opt/kavrenot and start an X server on
// this machine's :0. scripts/sandbox marks the private namespaces it makes.
static const bool inSandbox = [] {
    if (const char* why = std::getenv("POINTERPIPE_NO_SANDBOX")) {
        testing::AddGlobalTestEnvironment(new NoSandbox(why));
        return false;
    }
    const char* mark = std::getenv("POINTERPIPE_IN_SANDBOX");
    if (mark == nullptr || std::strcmp(mark, "1") != 0) {
        std::fputs("run through ctest or scripts/sandbox: these tests start an X server on :0 "
                   "and make /opt/kavrenot\n",
                   stderr);
        std::_Exit(2);
    }
    return true;
}();

static void Fail(const std::string& what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string XvfbLog()
{
    std::ifstream log("/tmp/xvfb.log");  // where scripts/xvfb has it write
    return std::string(std::istreambuf_iterator<char>(log), {});
}

pid_t StartXvfb(const std::vector<const char*>& extra)
{
    int ready[2];
    if (pipe(ready) != 0)
        Fail("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        const std::string fd = std::to_string(ready[1]);
        std::vector<const char*> args{POINTERPIPE_XVFB, fd.c_str()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(nullptr);
        execv(POINTERPIPE_XVFB, const_cast<char* const*>(args.data()));
        _exit(127);
    }
    close(ready[1]);
    // Xvfb writes its display number and a newline once it accepts clients;
    // closing before the newline arrives would end it.
    TimedLine number;
    const bool started = ReadLine(ready[0], 20000, number);
    close(ready[0]);
    if (!started)
        throw std::runtime_error("Xvfb did not start:\n" + XvfbLog());
    return pid;
}

// Its stdout and stderr on a pipe of ours.
static ChildProcess StartWithOutputPipe(HowToRun how)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        Fail("pipe");
    how.output = fds[1];
    ChildProcess child;
    child.pid = Spawn(how);
    close(fds[1]);
    child.output = fds[0];
    return child;
}

ChildProcess StartProgram(const std::vector<const char*>& argv, uid_t user)
{
    return StartWithOutputPipe({argv, user});
}

const char* DaemonBinary()
{
    const char* installed = std::getenv("POINTERPIPE_TEST_DAEMON");
    return installed != nullptr && *installed != '\0' ? installed : POINTERPIPE_DAEMON;
}

ChildProcess StartDaemon(DaemonOutput output, uid_t user)
{
    const char* const daemon = DaemonBinary();
    if (output == DaemonOutput::Pipe)
        return StartProgram({daemon}, user);
    if (output == DaemonOutput::StdinAndStdoutClosed)
        return StartWithOutputPipe({{daemon}, user, kClosedFd, -1, true});
    if (output == DaemonOutput::Socket) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            Fail("socketpair");
        ChildProcess child;
        child.pid = Spawn({{daemon}, user, -1, ends[1]});
        child.outputEnd = ends[1];
        child.output = ends[0];
        return child;
    }
    // On a terminal, its standard output is line-buffered.
    ChildProcess child;
    int terminal;
    if (openpty(&child.output, &terminal, nullptr, nullptr, nullptr) != 0)
        Fail("openpty");
    fcntl(child.output, F_SETFD, FD_CLOEXEC);
    child.pid = Spawn({{daemon}, user, -1, terminal});
    close(terminal);
    return child;
}

ChildProcess StartWriter(const std::vector<const char*>& argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        Fail("pipe");
    ChildProcess child;
    child.pid = Spawn({argv, 0, fds[0], -1});
    close(fds[0]);
    child.input = fds[1];
    return child;
}

ChildProcess StartConversation(const std::vector<const char*>& argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        Fail("pipe");
    ChildProcess child = StartWithOutputPipe({argv, 0, fds[0]});
    close(fds[0]);
    child.input = fds[1];
    return child;
}

std::string WhyNotAs(uid_t user, const char* program)
{
    int said[2];
    if (pipe2(said, O_CLOEXEC) != 0)
        Fail("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        close(said[0]);
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)
            _exit(1);
        if (access(program, X_OK) == 0)
            _exit(0);
        // The first folder on the way that it may not enter, else the
        // program itself.
        const std::string path = program;
        std::string blocked = path;
        for (std::size_t end = 1; end != std::string::npos; end = path.find('/', end + 1)) {
            const std::string folder = path.substr(0, end);
            if (folder != path && access(folder.c_str(), X_OK) != 0) {
                blocked = folder;
                break;
            }
        }
        if (write(said[1], blocked.data(), blocked.size()) < 0)
            _exit(1);
        _exit(2);
    }
    close(said[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string blocked = Drain(said[0]);
    close(said[0]);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    const std::string who = "uid " + std::to_string(user);
    if (code == 1)
        return "can't act as " + who +
               " here: as an ordinary user the sandbox maps root only (these tests run as root)";
    if (code != 2)
        return "";
    struct stat info;
    if (blocked == program && stat(program, &info) == 0 && !S_ISDIR(info.st_mode))
        return who + " may not run " + blocked + " (these tests need a build it may run)";
    if (blocked == "/")
        return who + " may not enter /: this root's top folder is closed to other users";
    return who + " may not enter " + blocked +
           (blocked == program ? "" : std::string(", on the way to ") + program) +
           " (these tests need a checkout and build it can reach, not under " + blocked + ")";
}

std::string Drain(int fd)
{
    std::string text;
    char chunk[4096];
    pollfd pfd{fd, POLLIN, 0};
    while (poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN)) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, n);
    }
    return text;
}

bool Stop(pid_t pid)
{
    if (pid <= 0)
        return true;
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);  // a stopped one, too
    if (WaitForExit(pid, 5000))
        return true;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

pid_t StartSquatter(int heard)
{
    int ready[2];
    if (!WhyNotAs(kNobody, "/").empty() || pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const char name[] = "/tmp/.X11-unix/X0";
        std::memcpy(address.sun_path + 1, name, sizeof name - 1);
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0 ||
            prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||  // it ends with the test
            bind(fd, reinterpret_cast<sockaddr*>(&address),
                 offsetof(sockaddr_un, sun_path) + sizeof name) != 0 ||
            listen(fd, 8) != 0)
            _exit(1);
        (void)!write(ready[1], "L", 1);
        for (;;) {
            const int peer = accept(fd, nullptr, nullptr);
            char bytes[256];
            const ssize_t n = read(peer, bytes, sizeof bytes);
            if (n > 0 && heard >= 0)
                (void)!write(heard, bytes, static_cast<std::size_t>(n));
            close(peer);
        }
    }
    close(ready[1]);
    char listening = 0;
    const bool up = read(ready[0], &listening, 1) == 1;
    close(ready[0]);
    return up ? pid : -1;
}

void MakeFifo()
{
    if (mkdir(kPipeFolder, 0755) != 0 && errno != EEXIST)
        Fail("mkdir /opt/kavrenot");
    if (mkfifo(kPipePath, 0600) != 0 && errno != EEXIST)
        Fail("mkfifo");
}

int OpenWriter(int timeoutMillis)
{
    const long long deadline = MonotonicNanos() + timeoutMillis * 1000000LL;
    for (;;) {
        // Without a reader this fails with ENXIO instead of blocking.
        const int fd = open(kPipePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != ENOENT)
            Fail("open pipe for writing");
        if (MonotonicNanos() > deadline)
            return -1;
        usleep(1000);
    }
}

void WriteAll(int fd, const void* data, std::size_t size)
{
    if (write(fd, data, size) != static_cast<ssize_t>(size))
        Fail("write");
}

void WriteRecord(int fd, const RecordBytes& record)
{
    WriteAll(fd, record.data(), record.size());
}

int UnreadBytes(int fifoFd)
{
    int bytes = 0;
    if (ioctl(fifoFd, FIONREAD, &bytes) != 0)
        Fail("FIONREAD");
    return bytes;
}

bool ReadLine(int fd, int timeoutMillis, TimedLine& line)
{
    const long long deadline = MonotonicNanos() + timeoutMillis * 1000000LL;
    line.text.clear();
    for (;;) {
        const long long left = (deadline - MonotonicNanos()) / 1000000;
        pollfd pfd{fd, POLLIN, 0};
        if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) != 1)
            return false;
        char c;
        if (read(fd, &c, 1) != 1)
            return false;
        if (line.text.empty())
            line.monotonicNanos = MonotonicNanos();
        if (c == '\n')
            return true;
        if (c != '\r')
            line.text += c;
    }
}

// The system call the process sits in and its arguments, from /proc.
static std::vector<unsigned long long> CurrentSyscall(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::vector<unsigned long long> call;
    std::string word;
    while (syscall >> word && word != "running")
        call.push_back(std::stoull(word, nullptr, 0));
    return call;
}

static char State(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t end = content.rfind(')');
    return end == std::string::npos || end + 2 >= content.size() ? '?' : content[end + 2];
}

// Whether the process sleeps in poll(2) or ppoll(2), with no deadline or
// with one. Asleep between two looks that both find it there: not merely
// preempted on its way through.
static bool Polling(pid_t pid, bool withDeadline)
{
    const auto inPoll = [&] {
        const std::vector<unsigned long long> call = CurrentSyscall(pid);
        if (call.size() < 4)
            return false;
        if (call[0] == SYS_poll)
            return (static_cast<int>(call[3]) >= 0) == withDeadline;
        return call[0] == SYS_ppoll && (call[3] != 0) == withDeadline;
    };
    return inPoll() && State(pid) == 'S' && inPoll();
}

bool WaitingForever(pid_t pid)
{
    return Polling(pid, false);
}

bool Pausing(pid_t pid)
{
    return Polling(pid, true);
}

bool WaitingForRoom(pid_t pid)
{
    const auto forRoom = [&] {
        const std::vector<unsigned long long> call = CurrentSyscall(pid);
        if (call.size() < 4 || call[0] != SYS_poll || static_cast<int>(call[3]) >= 0)
            return false;
        std::vector<pollfd> fds(call[2]);
        std::ifstream memory("/proc/" + std::to_string(pid) + "/mem", std::ios::binary);
        memory.seekg(static_cast<std::streamoff>(call[1]));
        memory.read(reinterpret_cast<char*>(fds.data()),
                    static_cast<std::streamsize>(fds.size() * sizeof(pollfd)));
        return memory.good() && std::any_of(fds.begin(), fds.end(), [](const pollfd& fd) {
                   return fd.fd >= 0 && (fd.events & POLLOUT) != 0;
               });
    };
    return forRoom() && State(pid) == 'S' && forRoom();
}

// Asleep in one of these system calls, seen so before and after its state.
static bool AsleepIn(pid_t pid, std::initializer_list<unsigned long long> calls)
{
    const auto inOne = [&] {
        const std::vector<unsigned long long> call = CurrentSyscall(pid);
        return !call.empty() && std::find(calls.begin(), calls.end(), call[0]) != calls.end();
    };
    return inOne() && State(pid) == 'S' && inOne();
}

bool Sleeping(pid_t pid)
{
    return AsleepIn(pid, {SYS_clock_nanosleep, SYS_nanosleep});
}

bool BlockedInOpen(pid_t pid)
{
    return AsleepIn(pid, {SYS_openat});
}
