// pointerpipe: turns pointer records from a named pipe into X pointer input.
//
// A record writer writes 32-byte records into /opt/kavrenot/comReadPipe.
// main() opens the pipe and reads it one record at a time; MoveCursor()
// opens the display on the first record, moves the pointer into the record's
// target area, presses or releases X buttons 1 and 3 where the button state
// changed, and flushes, all through XTEST. It speaks the few X requests it
// needs itself, on the display's local socket (see "The X connection").
//
// Every wait is one poll(2), in Wait(), over all that can change meanwhile:
// the pipe, its folder, the X connection and the stop signals. The states:
//
//   opening --fails--> "Can't open pipe!!!", 1 s --> opening
//   opening --a FIFO no one else reads--> waiting for the first writer
//   waiting for the first writer --its bytes or its hang-up--> 1 s --> reading
//   reading --a record--> MoveCursor: 50 ms before each button, flush
//   reading --every writer gone--> reading, on a fresh read end
//   reading --the path names another file, what the pipe held handled--> opening
//   anywhere --a stop signal--> buttons released, ended by that signal
//   anywhere, display open --the server's end--> one line, exit 0
//
// Start reading at main().

#include <X11/Xauth.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "cli.hpp"
#include "config.hpp"
#include "record.hpp"

// Process-wide state of the injector, held until the process ends.
static int display = -1;                 // the X connection, opened on the first record that can
static const char* disp = kDisplayName;  // never taken from the environment
static int32_t theButtons = 0;           // last non-zero button state applied
static uint8_t xtestOpcode = 0;          // XTEST's requests, on this server
static std::string queued;               // requests not yet sent: a record's, until its flush
static std::string incoming;             // what the server sent, short of a whole message
static std::array<unsigned char, 32> lastReply;
static int replies = 0;  // replies read so far

// What the daemon waits on.
static int stopSignals = -1;      // a signalfd: the stop signals, blocked otherwise
static int pipeHeld = -1;         // the FIFO, locked, never read: its hang-up never shows
static int pipeRead = -1;         // the same FIFO, opened anew after each end of data
static struct stat held;          // which file pipeHeld is
static int pathWatch = -1;        // inotify on the pipe's folder while a FIFO is held
static bool pathChanged = false;  // the path no longer names the FIFO held
static int stopSignal = 0;        // a stop asked for and not acted on yet

// A failure that goes on: said on stderr when it starts and when its reason
// changes, so a streak costs a line, not a line per attempt.
struct Trouble {
    std::string reason;
    long long saidAt = 0;
};
static Trouble pipeTrouble, displayTrouble;

constexpr long long kNanosPerMilli = 1000000;
constexpr uint8_t kButtonPress = 4, kButtonRelease = 5, kMotionNotify = 6;
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

enum class Woke { TimeUp, Pipe, XWritable, Stop, PathChanged };

static Woke Wait(bool forPipe, bool forXWrite, long long deadline);
[[noreturn]] static void Stop();

static long long Now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 * kNanosPerMilli + now.tv_nsec;
}

// For poll(2): rounded up, so that a pause never ends early.
static int MillisUntil(long long deadline)
{
    const long long left = deadline - Now();
    return left <= 0 ? 0 : static_cast<int>((left + kNanosPerMilli - 1) / kNanosPerMilli);
}

[[noreturn]] static void Die(const std::string& what)
{
    std::fprintf(stderr, "pointerpipe: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

static void Complain(Trouble& trouble, const std::string& reason, long long repeatNanos = -1)
{
    const long long now = Now();
    if (reason == trouble.reason && (repeatNanos < 0 || now - trouble.saidAt < repeatNanos))
        return;
    std::fprintf(stderr, "pointerpipe: %s\n", reason.c_str());
    trouble = {reason, now};
}

// --- The X connection ---------------------------------------------------------

// Waits until the socket is ready or the deadline passes.
static bool AwaitSocket(int fd, short events, long long deadline)
{
    for (;;) {
        pollfd ready{fd, events, 0};
        const int n = poll(&ready, 1, MillisUntil(deadline));
        if (n != 0 || errno != EINTR)
            return n > 0;
    }
}

// Reads all of `size` bytes from the socket before the deadline.
static bool ReadExactly(int fd, void* bytes, std::size_t size, long long deadline)
{
    auto* at = static_cast<char*>(bytes);
    while (size > 0) {
        if (!AwaitSocket(fd, POLLIN, deadline))
            return false;
        const ssize_t done = read(fd, at, size);
        if (done == 0 || (done < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (done > 0) {
            at += done;
            size -= static_cast<std::size_t>(done);
        }
    }
    return true;
}

// A socket connected to the local server, tried as xcb does (the abstract
// name, then the file) but never over TCP, and only to a server that root
// or this user runs: the session's cookie and its records go nowhere else.
static int ConnectToServer(std::string& reason)
{
    reason = std::string("no X server on ") + disp;
    for (const bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            reason = std::string("can't reach ") + disp + ": " + std::strerror(errno);
            return -1;
        }
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t length = std::strlen(kDisplaySocket);
        std::memcpy(address.sun_path + abstract, kDisplaySocket, length);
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
            reason = std::string(disp) + " is served by uid " + std::to_string(peer.uid) +
                     ", neither root nor this user: not trusted with the cookie";
        } else if (errno != ENOENT && errno != ECONNREFUSED) {
            reason = std::string("can't reach ") + disp + ": " + std::strerror(errno);
        }
        close(fd);
    }
    return -1;
}

// The X protocol, as far as the daemon speaks it: the connection setup and
// three requests (QueryExtension, GetInputFocus, XTEST's FakeInput), written
// straight to the socket. Xlib and xcb wait inside themselves, out of a
// stop's reach, on a server that reads or answers nothing, and write its
// refusals to stderr on every attempt; here every wait is bounded or is the
// one wait, and a record costs one write(2).
static void Put16(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

static unsigned Get16(const unsigned char* in)
{
    return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8u;
}

static unsigned long Get32(const unsigned char* in)
{
    return Get16(in) | static_cast<unsigned long>(Get16(in + 2)) << 16u;
}

static void PadTo4(std::string& out)
{
    out.resize((out.size() + 3) & ~std::size_t{3});
}

// Sends what is queued, as far as the socket takes it now. False once the
// server has gone.
static bool SendWhatFits()
{
    while (!queued.empty()) {
        const ssize_t sent = send(display, queued.data(), queued.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return errno == EAGAIN || errno == EINTR;
        queued.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// Sends what is queued before the deadline.
static bool SendQueued(long long deadline)
{
    while (SendWhatFits() && !queued.empty())
        if (!AwaitSocket(display, POLLOUT, deadline))
            return false;
    return queued.empty();
}

// Takes what the server has sent: replies, errors (which no request of the
// daemon's should cause) and the few events sent unasked. False once the
// server has gone.
static bool ReadFromServer()
{
    for (;;) {
        char bytes[4096];
        const ssize_t got = recv(display, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got == 0)
            return false;
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        incoming.append(bytes, static_cast<std::size_t>(got));
        while (incoming.size() >= 32) {
            const auto* message = reinterpret_cast<const unsigned char*>(incoming.data());
            std::size_t size = 32;
            if (message[0] == 1 || (message[0] & 0x7f) == 35)  // a reply, a generic event
                size += 4 * Get32(message + 4);
            if (incoming.size() < size)
                break;
            if (message[0] == 0)
                std::fprintf(stderr, "pointerpipe: X error %u on request %u.%u\n", message[1],
                             message[10], Get16(message + 8));
            if (message[0] == 1) {
                std::memcpy(lastReply.data(), message, lastReply.size());
                ++replies;
            }
            incoming.erase(0, size);
        }
    }
}

// Sends what is queued, its last request one with a reply, and waits for
// that reply until the deadline.
static bool Ask(long long deadline)
{
    const int before = replies;
    if (!SendQueued(deadline))
        return false;
    while (replies == before)
        if (!AwaitSocket(display, POLLIN, deadline) || !ReadFromServer())
            return false;
    return true;
}

// A request made after all the others: once it is answered, the server has
// read them all.
static bool RoundTrip(long long deadline)
{
    queued += std::string{43, 0, 1, 0};  // GetInputFocus
    return Ask(deadline);
}

// The connection setup, with the cookie where there is one. The server
// says why it refuses.
static bool SetUp(const Xauth* cookie, long long deadline, std::string& reason)
{
    std::string request{'l', 0};  // little-endian
    Put16(request, 11);           // protocol 11.0
    Put16(request, 0);
    const std::string name = cookie ? std::string(cookie->name, cookie->name_length) : "";
    const std::string data = cookie ? std::string(cookie->data, cookie->data_length) : "";
    Put16(request, static_cast<unsigned>(name.size()));
    Put16(request, static_cast<unsigned>(data.size()));
    Put16(request, 0);
    request += name;
    PadTo4(request);
    request += data;
    PadTo4(request);
    queued = request;

    unsigned char head[8];  // status, reason length, version, length of the rest
    if (!SendQueued(deadline) || !ReadExactly(display, head, sizeof head, deadline)) {
        reason = std::string(disp) + " doesn't answer";
        return false;
    }
    std::string rest(4 * Get16(head + 6), '\0');
    if (!ReadExactly(display, rest.data(), rest.size(), deadline)) {
        reason = std::string(disp) + " doesn't answer";
        return false;
    }
    if (head[0] == 1)
        return true;
    std::string why = head[0] == 0 ? rest.substr(0, head[1]) : "it asks for more than a cookie";
    why.erase(why.find_last_not_of(" \n") + 1);
    reason = std::string(disp) + " refused the connection: " + why;
    return false;
}

// The cookie for display 0, found where Xlib finds it ($XAUTHORITY, or
// ~/.Xauthority); null where there is none, and the server may need none.
static Xauth* FindCookie()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    char kind[] = "MIT-MAGIC-COOKIE-1";
    char* kinds[] = {kind};
    const int lengths[] = {static_cast<int>(sizeof kind - 1)};
    return XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                static_cast<unsigned short>(std::strlen(kDisplayNumber)),
                                kDisplayNumber, 1, kinds, lengths);
}

// Opens `display` and finds XTEST, quietly and within bounds, or says why
// it can't.
static bool OpenDisplay()
{
    std::string reason;
    display = ConnectToServer(reason);
    if (display >= 0) {
        const long long deadline = Now() + kServerWaitMillis * kNanosPerMilli;
        Xauth* cookie = FindCookie();
        const bool setUp = SetUp(cookie, deadline, reason);
        if (cookie != nullptr)
            XauDisposeAuth(cookie);
        if (setUp) {
            queued = std::string{98, 0, 4, 0, 5, 0, 0, 0} + "XTEST";  // QueryExtension
            PadTo4(queued);
            if (!Ask(deadline))
                reason = std::string(disp) + " doesn't answer";
            else if (lastReply[8] == 0)
                reason = std::string(disp) + " has no XTEST extension";
            xtestOpcode = lastReply[9];
        }
        if (!reason.empty()) {
            close(display);
            display = -1;
            queued.clear();
            incoming.clear();
        }
    }
    if (display < 0) {
        Complain(displayTrouble, reason, kTroubleRepeatMillis * kNanosPerMilli);
        return false;
    }
    displayTrouble = {};
    std::fprintf(stderr, "pointerpipe: pointer input goes to %s through XTEST\n", disp);
    return true;
}

// Its session is over: nothing is held at a server that has gone.
[[noreturn]] static void ServerGone()
{
    std::fprintf(stderr, "pointerpipe: X server %s went away\n", disp);
    std::exit(0);
}

// --- The pointer injector -------------------------------------------------------

// XTEST's FakeInput, with root None: the screen the pointer is on.
static void FakeInput(uint8_t type, uint8_t detail, int32_t x = 0, int32_t y = 0)
{
    // Straight into the queue, which keeps its room from record to record.
    const std::size_t start = queued.size();
    queued += static_cast<char>(xtestOpcode);
    queued += 2;       // FakeInput
    Put16(queued, 9);  // 36 bytes
    queued += static_cast<char>(type);
    queued += static_cast<char>(detail);
    queued.resize(start + 24);  // no delay, root None
    Put16(queued, static_cast<uint16_t>(x));
    Put16(queued, static_cast<uint16_t>(y));
    queued.resize(start + 36);
}

// Waits this long. A stop meanwhile ends the process at once, or, within a
// record, once the record has been flushed, so that what the server holds
// is what theButtons says.
static void Pause(int millis, bool stopAtOnce)
{
    const long long deadline = Now() + millis * kNanosPerMilli;
    while (Wait(false, false, deadline) != Woke::TimeUp)
        if (stopSignal != 0 && stopAtOnce)
            Stop();
}

static void PressOrRelease(uint8_t button, bool down)
{
    Pause(kButtonPauseMillis, false);
    FakeInput(down ? kButtonPress : kButtonRelease, button);
}

// One write per record. While the socket is full (another client's grab, a
// stopped server), the rest waits in the one wait, within a stop's reach.
static void Flush()
{
    for (;;) {
        if (!SendWhatFits())
            ServerGone();
        if (queued.empty())
            return;
        for (Woke woke; (woke = Wait(false, true, -1)) != Woke::XWritable;)
            if (woke == Woke::Stop)
                Stop();
    }
}

static void MoveCursor(int32_t buttons, int32_t x, int32_t y, bool move, int32_t areaLeft,
                       int32_t areaTop, int32_t areaWidth, int32_t areaHeight)
{
    if (display < 0 && !OpenDisplay())
        return;  // the record is lost; the next one tries again

    if (WantsMotion(move, x, y))
        FakeInput(kMotionNotify, 0, MapToScreen(areaLeft, areaWidth, x),
                  MapToScreen(areaTop, areaHeight, y));

    const int32_t changed = ChangedButtons(theButtons, buttons);
    if (changed & kButton1Mask)
        PressOrRelease(1, buttons & kButton1Mask);
    if (changed & kButton3Mask)
        PressOrRelease(3, buttons & kButton3Mask);
    theButtons = NextButtonState(theButtons, buttons);

    // One flush per record: its motion and buttons reach the server together.
    Flush();
}

// --- Stopping -----------------------------------------------------------------

// Blocked, so that they arrive only through the wait; SIGPIPE is ignored, so
// that a reader of stdout that went away costs nothing but the lines.
static void CatchStopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : kStopSignals)
        sigaddset(&stops, signal);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    stopSignals = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
    if (stopSignals < 0)
        Die("signalfd");
    std::signal(SIGPIPE, SIG_IGN);
}

// The X server keeps a button down after its client has gone, so a stop
// releases what the daemon pressed, and waits for the server to have read
// it: it drops what a departed client sent and it hadn't read yet. But no
// longer than a second, for a server that reads nothing.
[[noreturn]] static void Stop()
{
    if (display >= 0) {
        if (theButtons & kButton1Mask)
            FakeInput(kButtonRelease, 1);
        if (theButtons & kButton3Mask)
            FakeInput(kButtonRelease, 3);
        RoundTrip(Now() + kServerWaitMillis * kNanosPerMilli);
    }
    std::signal(stopSignal, SIG_DFL);
    std::raise(stopSignal);  // pending until unblocked
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, stopSignal);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    std::_Exit(128 + stopSignal);
}

// --- The one wait -----------------------------------------------------------------

// Whether the path still names the FIFO held. Once it doesn't, the watch
// has done its work.
static bool PathStillHeld()
{
    struct stat now;
    if (stat(kPipePath, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
        return true;
    if (pathWatch >= 0)
        close(pathWatch);
    pathWatch = -1;
    pathChanged = true;
    return false;
}

// Waits for whatever comes first: a stop signal, a change at the pipe's path,
// room in the X socket or bytes in the pipe where asked for, or the deadline
// (-1: none). The server's end and its errors are dealt with here.
static Woke Wait(bool forPipe, bool forXWrite, long long deadline)
{
    for (;;) {
        // Without a watch on the folder (no inotify, no right to read it),
        // the path is looked at once a second instead.
        const bool lookAtPath = pipeHeld >= 0 && pathWatch < 0 && !pathChanged;
        int timeout = deadline < 0 ? -1 : MillisUntil(deadline);
        if (lookAtPath && (timeout < 0 || timeout > kOpenRetryMillis))
            timeout = kOpenRetryMillis;
        const short xEvents = POLLIN | (forXWrite ? POLLOUT : 0);
        pollfd ready[] = {{stopSignals, POLLIN, 0},
                          {pathWatch, POLLIN, 0},
                          {display, xEvents, 0},
                          {forPipe ? pipeRead : -1, POLLIN, 0}};
        if (poll(ready, 4, timeout) < 0) {
            if (errno == EINTR)
                continue;
            Die("poll");
        }
        signalfd_siginfo signal;
        if (ready[0].revents && read(stopSignals, &signal, sizeof signal) == sizeof signal) {
            if (stopSignal == 0)
                stopSignal = static_cast<int>(signal.ssi_signo);
            return Woke::Stop;
        }
        if ((ready[2].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadFromServer())
            ServerGone();
        if (ready[1].revents) {
            char events[4096];
            while (read(pathWatch, events, sizeof events) > 0) {
            }
        }
        if ((ready[1].revents || lookAtPath) && !PathStillHeld())
            return Woke::PathChanged;
        if (ready[2].revents & POLLOUT)
            return Woke::XWritable;
        if (ready[3].revents)
            return Woke::Pipe;
        if (deadline >= 0 && Now() >= deadline)
            return Woke::TimeUp;
    }
}

// --- The pipe -----------------------------------------------------------------

// Who holds the lock on the FIFO, from /proc/locks: "PID 123 (cat)".
static std::string LockHolder()
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        int pid = 0;
        if (std::sscanf(line.c_str(), "%*s FLOCK %*s %*s %d %x:%x:%lu", &pid, &major, &minor,
                        &inode) == 4 &&
            inode == held.st_ino && makedev(major, minor) == held.st_dev) {
            std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
            std::string name;
            std::getline(comm, name);
            return "PID " + std::to_string(pid) + " (" + (name.empty() ? "?" : name) + ")";
        }
    }
    return "another process";
}

// A read end of its own for each writer's stay: once every writer has left,
// the old one reports the hang-up until the next comes, and would keep the
// wait from sleeping.
static void RenewReadEnd()
{
    const std::string self = "/proc/self/fd/" + std::to_string(pipeHeld);
    const int fresh = open(self.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fresh < 0)
        Die("can't open the pipe again through " + self);
    if (pipeRead >= 0)
        close(pipeRead);
    pipeRead = fresh;
}

// Opens the FIFO at the path without waiting for a writer, and locks it:
// two readers would share out the records and each miss the other's button
// changes. Only a FIFO counts: a regular file would replay stale records.
// Returns why it can't, or nothing.
static std::string TryOpenPipe()
{
    const std::string path = kPipePath;
    const int fd = open(kPipePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return path + ": " + std::strerror(errno);
    std::string reason;
    if (fstat(fd, &held) != 0)
        reason = path + ": " + std::strerror(errno);
    else if (!S_ISFIFO(held.st_mode))
        reason = path +
                 (S_ISDIR(held.st_mode)   ? " is a directory"
                  : S_ISREG(held.st_mode) ? " is a regular file"
                                          : " is no FIFO") +
                 ", not a FIFO";
    else if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        reason = path + " is locked by " + LockHolder() +
                 ": a second reader, or a writer that locks or reads it";
    if (!reason.empty()) {
        close(fd);
        return reason;
    }
    pipeHeld = fd;
    RenewReadEnd();
    pathWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pathWatch >= 0 && inotify_add_watch(pathWatch, kPipeFolder,
                                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
        close(pathWatch);
        pathWatch = -1;
    }
    pathChanged = false;
    return {};
}

static void ReleasePipe()
{
    for (int* fd : {&pipeRead, &pipeHeld, &pathWatch}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Until the pipe opens: the message, then a second, for every attempt.
static void OpenPipe()
{
    for (;;) {
        const std::string reason = TryOpenPipe();
        if (reason.empty()) {
            pipeTrouble = {};
            return;
        }
        std::puts("Can't open pipe!!!");
        Complain(pipeTrouble, reason);
        Pause(kOpenRetryMillis, true);
    }
}

// Until the first writer comes (its bytes, or its hang-up if it wrote none);
// false if the path named another file first.
static bool AwaitFirstWriter()
{
    for (;;) {
        const Woke woke = Wait(true, false, -1);
        if (woke == Woke::Pipe)
            return true;
        if (woke == Woke::PathChanged)
            return false;
        if (woke == Woke::Stop)
            Stop();
    }
}

static int BytesInPipe()
{
    int bytes = 0;
    ioctl(pipeRead, FIONREAD, &bytes);
    return bytes;
}

// Reads the FIFO a record at a time, never more: records a stopping daemon
// hasn't handled stay in the pipe for the next one. Returns once the path
// names another file and what the pipe held by then has been handled.
static void ReadRecords()
{
    RecordBytes buffer{};
    std::size_t have = 0;
    int left = -1;  // once the path has changed: bytes still to handle
    int sinceLook = 0;
    for (;;) {
        if (pathChanged && left < 0)
            left = BytesInPipe();
        if (left == 0)
            return;
        std::size_t want = buffer.size() - have;
        if (left > 0)
            want = std::min(want, static_cast<std::size_t>(left));
        const ssize_t got = read(pipeRead, buffer.data() + have, want);
        if (got > 0) {
            have += static_cast<std::size_t>(got);
            if (left > 0)
                left -= static_cast<int>(got);
            if (have < buffer.size())
                continue;
            have = 0;
            const PointerRecord r = DecodeRecord(buffer);
            MoveCursor(r.buttons, r.x, r.y, AsksForMotion(r.move), r.areaLeft, r.areaTop,
                       r.areaWidth, r.areaHeight);
            if (stopSignal != 0)
                Stop();
            // A burst that never empties the pipe never waits: look around
            // now and then all the same.
            if (++sinceLook >= kRecordsPerLook) {
                sinceLook = 0;
                if (Wait(false, false, Now()) == Woke::Stop)
                    Stop();
            }
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR)
            Die(std::string("can't read ") + kPipePath);
        if (pathChanged)
            return;
        if (got == 0) {
            // Every writer has left, perhaps mid-record. Drop the fragment
            // rather than splice it with the next writer's bytes.
            have = 0;
            RenewReadEnd();
        }
        if (Wait(true, false, -1) == Woke::Stop)
            Stop();
    }
}

// --- Start --------------------------------------------------------------------

// Started with fd 0, 1 or 2 closed, the FIFO or the X socket would take the
// number, and a message would be written into it.
static void OpenStandardFds()
{
    for (int fd = open("/dev/null", O_RDWR); fd >= 0; fd = open("/dev/null", O_RDWR))
        if (fd > 2) {
            close(fd);
            break;
        }
}

// It takes no arguments; --help and --version answer and end.
static void ReadArguments(int argc, char** argv)
{
    static const option options[] = {
        {"help", no_argument, nullptr, 'h'}, {"version", no_argument, nullptr, 'V'}, {}};
    while (NextOption("pointerpipe",
                      "Usage: pointerpipe\n"
                      "Reads pointer records from /opt/kavrenot/comReadPipe and turns them into\n"
                      "pointer input on the X display :0.0 through XTEST. It takes no arguments;\n"
                      "see pointerpipe(1).\n",
                      argc, argv, ":h", options) != -1) {
    }
    NoMoreArguments("pointerpipe", argc, argv, optind);
}

int main(int argc, char** argv)
{
    OpenStandardFds();
    ReadArguments(argc, argv);
    // Each line reaches a file or the journal when it is said.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CatchStopSignals();
    for (;;) {
        OpenPipe();
        if (AwaitFirstWriter()) {
            Pause(kOpenRetryMillis, true);
            ReadRecords();
        }
        ReleasePipe();
    }
}
