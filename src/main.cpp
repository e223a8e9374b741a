// pointerpipe: turns pointer records from a named pipe into pointer input.
//
// A record writer writes 32-byte records into /opt/kavrenot/comReadPipe.
// main() opens the pipe and reads it one record at a time; MoveCursorOrEnd()
// opens the route on the first record, moves the pointer into the
// record's target area, presses or releases buttons 1 and 3 where the button
// state changed, and flushes: the record's plan (record.hpp), carried out
// on the route. The route is chosen by the session: XTEST on the X
// display :0.0, or in a Wayland session what its compositor offers;
// inject/inject.hpp is the seam, inject/README.md the routes.
//
// Every wait is one poll(2), in WaitOrEnd(), over all that can change
// meanwhile: the pipe, its folder, the route's connection (and the work it
// has due) and the stop signals. The calls that may end the process say
// so in their names: StopDaemon(), EndDaemon() and Die() end it, and a
// call whose name ends in OrEnd may come to one of them, or to the end of
// the session (FollowCompositorOrEnd()). The states:
//
//   opening --fails--> "Can't open pipe!!!", 1 s --> opening
//   opening --a FIFO no one else reads--> waiting for the first writer
//   waiting for the first writer --its bytes or its hang-up--> 1 s --> reading
//   reading --a record--> MoveCursorOrEnd: on mutter its turn at a mouse's rate,
//                         50 ms before each button, flush
//   the first record, its compositor there but not answering yet -->
//       the routes opened anew every 100 ms, the record kept, within
//       stop's reach, for 120 s at most
//   reading --every writer gone--> reading, on a fresh read end
//   reading --the path names another file, what the pipe held handled--> opening
//   anywhere --a stop signal--> buttons released, ended by that signal
//   anywhere, route open --the server's end--> one line, exit 0
//   anywhere, route open --the compositor's end, its socket listening-->
//       the route opened anew every 100 ms, within stop's reach --> where
//       it was, every button up, a line for its end and one for its return;
//       the socket gone meanwhile: one line, exit 0; 30 s: one line, exit 1
//
// A service manager that listens hears of each state (service.hpp): ready
// once the pipe is open, then a status line whenever the state changes.
//
// Start reading at main().

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "config.hpp"
#include "inject.hpp"
#include "membership.hpp"
#include "process_name.hpp"
#include "record.hpp"
#include "service.hpp"

// Process-wide state of the injection, held until the process ends.
static std::vector<Route*> routes;  // what this session may offer, made at its start
static Route* route = nullptr;      // the one opened, on the first record that can
static long long askAgainAt = 0;    // the routes refused: not asked again before then
static int32_t theButtons = 0;      // last non-zero button state applied
static unsigned reopenings = 0;     // of the route, after its compositor went

// What the daemon waits on.
static int stopSignals = -1;      // a signalfd: the stop signals, blocked otherwise
static int pipeHeld = -1;         // the FIFO, locked, never read: its hang-up never shows
static int pipeRead = -1;         // the same FIFO, opened anew after each end of data
static struct stat held;          // which file pipeHeld is
static int pathWatch = -1;        // inotify on the pipe's folder while a FIFO is held
static bool pathChanged = false;  // the path no longer names the FIFO held
static int stopSignal = 0;        // a stop asked for and not acted on yet

static Trouble pipeTrouble, displayTrouble;

// Signals that come together are taken in this order: Linux keeps none
// among those pending at once, and the service manager's SIGTERM goes first.
constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

enum class Woke { TimeUp, Pipe, Unblocked, Stop, PathChanged };

static Woke WaitOrEnd(bool forPipe, short forRoute, long long deadline);
static void PauseOrEnd(int millis, bool stopAtOnce);
[[noreturn]] static void StopDaemon();

// Ends the process with this status, its routes freed first: a route's
// instance is the daemon's to free, and it frees them when it ends.
[[noreturn]] static void EndDaemon(int status)
{
    for (Route* each : routes)
        DestroyRoute(each);
    routes.clear();
    std::exit(status);
}

[[noreturn]] static void Die(const std::string& what)
{
    const std::string line = what + ": " + std::strerror(errno);
    Say(line);
    TellStopping(line);
    EndDaemon(1);
}

// --- Injecting --------------------------------------------------------------------

// Opens the first route the session offers, or says why it can't. The
// first time, a compositor that is there but doesn't answer yet (busy with
// a session's start) is asked again, within a stop's reach and a bound,
// with the record kept: it would be lost to no fault a user can see.
static bool OpenRouteOrEnd()
{
    static bool firstOpen = true;
    if (Now() < askAgainAt)
        return false;
    OpenResult result;
    const long long since = Now();
    for (;;) {
        route = OpenFirstRoute(routes, result);
        if (route != nullptr || !firstOpen || result.outcome != Opening::Unanswered ||
            Now() - since >= kCompositorStartMillis * kNanosPerMilli)
            break;
        TellRouteState(result.reason);  // what it waits on, meanwhile
        PauseOrEnd(kCompositorLookMillis, true);
    }
    firstOpen = false;
    if (route == nullptr) {
        Complain(displayTrouble, result.reason, kTroubleRepeatMillis * kNanosPerMilli);
        TellRouteState(result.reason);
        if (!std::all_of(routes.begin(), routes.end(),
                         [](const Route* each) { return each->ops->description->askedEachRecord; }))
            askAgainAt = Now() + kOpenRetryMillis * kNanosPerMilli;
        return false;
    }
    displayTrouble = {};
    const std::string goesTo = "pointer input goes to " + route->ops->where(*route);
    Say(goesTo);
    TellRouteState(goesTo);
    return true;
}

// The other end has gone, and nothing is held at a server that has gone.
// Where the session goes on (KWin restarted by its wrapper, on the socket
// it keeps), the same route is opened on the compositor that comes back,
// which holds no button, so a writer's next press is sent. Else the session
// is over: status 0, which the unit doesn't restart.
static void FollowCompositorOrEnd()
{
    Route& gone = *route;
    const std::string goneLine = gone.ops->goneLine(gone);
    if (gone.ops->sessionGoesOn == nullptr) {
        Say(goneLine);
        TellStopping(goneLine);
        EndDaemon(0);
    }
    gone.ops->close(gone);
    route = nullptr;
    theButtons = 0;
    ++reopenings;
    const std::string bound = std::to_string(kCompositorReturnMillis / 1000) + " s";
    const long long since = Now();
    bool waitSaid = false;  // a compositor that ends may listen a moment more
    for (OpenResult back;;) {
        if (!gone.ops->sessionGoesOn(gone)) {
            const std::string over =
                waitSaid ? "the session's Wayland socket no longer listens: the session is over"
                         : goneLine;
            Say(over);
            TellStopping(over);
            EndDaemon(0);
        }
        back = gone.ops->open(gone);
        const bool opened = back.outcome == Opening::Opened;
        if (!waitSaid && (opened || Now() - since >= kCompositorGraceMillis * kNanosPerMilli)) {
            const std::string waiting = goneLine +
                                        ", but the session's Wayland socket still listens: "
                                        "waiting up to " +
                                        bound + " for the compositor to come back";
            Say(waiting);
            TellRouteState(waiting);
            waitSaid = true;
        }
        if (opened)
            break;
        if (Now() - since >= kCompositorReturnMillis * kNanosPerMilli) {
            const std::string notBack =
                "the compositor did not come back within " + bound + ": " + back.reason;
            Say(notBack);
            TellStopping(notBack);
            EndDaemon(1);
        }
        PauseOrEnd(kCompositorLookMillis, true);
    }
    route = &gone;
    Say("the compositor is back after " + std::to_string((Now() - since) / kNanosPerMilli) +
        " ms: pointer input goes to " + gone.ops->where(gone));
    TellRouteState("pointer input goes to " + gone.ops->where(gone));
}

// Waits this long. A stop meanwhile ends the process at once, or, within a
// record, once the record has been flushed, so that what the server holds
// is what theButtons says.
static void PauseUntilOrEnd(long long deadline, bool stopAtOnce)
{
    while (WaitOrEnd(false, 0, deadline) != Woke::TimeUp)
        if (stopSignal != 0 && stopAtOnce)
            StopDaemon();
}

static void PauseOrEnd(int millis, bool stopAtOnce)
{
    PauseUntilOrEnd(Now() + millis * kNanosPerMilli, stopAtOnce);
}

// Where the route asks for it, a record waits for its turn at a mouse's
// rate: a burst of kMouseBurstRecords passes at once, then one a report's
// time. `due` is when the record would go if every one had come at that rate.
// The record is read already: a stop meanwhile waits for its turn and its
// end, a millisecond or so, rather than lose it.
static void AwaitMouseRateOrEnd()
{
    static long long due = 0;
    if (!route->ops->description->atMouseRate)
        return;
    const long long now = Now();
    const long long turn = TurnAtMouseRate(due, now, kMouseBurstRecords, kMouseReportNanos);
    if (turn > now)
        PauseUntilOrEnd(turn, false);
}

// A button's pause: a stop meanwhile waits for the record's end. False
// once the route was opened anew meanwhile: the rest of the record was for
// the compositor that went.
static bool ButtonPauseOrEnd(int millis)
{
    const unsigned before = reopenings;
    PauseOrEnd(millis, false);
    return reopenings == before;
}

// One write per record. While the connection is full (another client's
// grab, a stopped server), the rest waits in the one wait, within a stop's
// reach.
static void FlushOrEnd()
{
    for (;;) {
        if (!route->ops->sendWhatFits(*route)) {
            FollowCompositorOrEnd();
            return;  // what was queued went with the compositor
        }
        const short blockedOn = route->ops->blockedOn(*route);
        if (blockedOn == 0)
            return;
        for (Woke woke; (woke = WaitOrEnd(false, blockedOn, -1)) != Woke::Unblocked;)
            if (woke == Woke::Stop)
                StopDaemon();
    }
}

static void MoveCursorOrEnd(const PointerRecord& record)
{
    if (route == nullptr && !OpenRouteOrEnd())
        return;  // the record is lost; the next one tries again
    AwaitMouseRateOrEnd();

    const RecordPlan plan = PlanRecord(theButtons, record);
    const unsigned before = reopenings;
    CarryOut(plan, *route, ButtonPauseOrEnd);
    if (reopenings == before)
        theButtons = plan.applied;  // else the compositor that came back holds none
    // One flush per record: its motion and buttons reach the server together.
    FlushOrEnd();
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

// A server keeps a button down after its client has gone, so a stop
// releases what the daemon pressed, and waits for the server to have read
// it: it drops what a departed client sent and it hadn't read yet. But no
// longer than a second, for a server that reads nothing.
[[noreturn]] static void StopDaemon()
{
    TellStoppedBy(stopSignal);
    if (route != nullptr) {
        if (theButtons & kButton1Mask)
            route->ops->button(*route, 1, false);
        if (theButtons & kButton3Mask)
            route->ops->button(*route, 3, false);
        route->ops->endRecord(*route);
        route->ops->confirm(*route, Now() + kServerWaitMillis * kNanosPerMilli);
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

static std::size_t RankOf(int signal)
{
    return static_cast<std::size_t>(
        std::find(std::begin(kStopSignals), std::end(kStopSignals), signal) -
        std::begin(kStopSignals));
}

// Reads every stop signal pending; the first stop asked for is the one the
// daemon ends by.
static bool TakeStopSignals()
{
    int first = 0;
    for (signalfd_siginfo signal; read(stopSignals, &signal, sizeof signal) == sizeof signal;) {
        const auto got = static_cast<int>(signal.ssi_signo);
        if (first == 0 || RankOf(got) < RankOf(first))
            first = got;
    }
    if (first != 0 && stopSignal == 0)
        stopSignal = first;
    return first != 0;
}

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
// what the route is blocked on or bytes in the pipe where asked for, or the
// deadline (-1: none). The server's end and its errors are dealt with here.
static Woke WaitOrEnd(bool forPipe, short forRoute, long long deadline)
{
    for (;;) {
        // Without a watch on the folder (no inotify, no right to read it),
        // the path is looked at once a second instead.
        const bool lookAtPath = pipeHeld >= 0 && pathWatch < 0 && !pathChanged;
        const long long due =
            route != nullptr && route->ops->dueAt != nullptr ? route->ops->dueAt(*route) : -1;
        const long long until = due >= 0 && (deadline < 0 || due < deadline) ? due : deadline;
        int timeout = until < 0 ? -1 : MillisUntil(until);
        if (lookAtPath && (timeout < 0 || timeout > kOpenRetryMillis))
            timeout = kOpenRetryMillis;
        const auto routeEvents = static_cast<short>(POLLIN | forRoute);
        const bool side = route != nullptr && route->ops->sideConnection != nullptr;
        pollfd ready[] = {{stopSignals, POLLIN, 0},
                          {pathWatch, POLLIN, 0},
                          {route ? route->ops->connection(*route) : -1, routeEvents, 0},
                          {forPipe ? pipeRead : -1, POLLIN, 0},
                          {side ? route->ops->sideConnection(*route) : -1, POLLIN, 0}};
        if (poll(ready, 5, timeout) < 0) {
            if (errno == EINTR)
                continue;
            Die("poll");
        }
        if (ready[0].revents && TakeStopSignals())
            return Woke::Stop;
        constexpr short kNews = POLLIN | POLLHUP | POLLERR;
        if (((ready[2].revents | ready[4].revents) & kNews || (due >= 0 && Now() >= due)) &&
            !route->ops->takeIncoming(*route)) {
            FollowCompositorOrEnd();
            if (forRoute != 0)
                return Woke::Unblocked;  // what it waited on went with the compositor
        }
        if (ready[1].revents) {
            char events[4096];
            while (read(pathWatch, events, sizeof events) > 0) {
            }
        }
        if ((ready[1].revents || lookAtPath) && !PathStillHeld())
            return Woke::PathChanged;
        if (ready[2].revents & forRoute)
            return Woke::Unblocked;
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
            const std::string name = ProcessName(pid);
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

// Watches the pipe's folder, and where the path names the FIFO through
// symlinks, the folder of each link on the way and of the FIFO itself:
// whatever takes the FIFO's place there is seen at once. A folder that
// can't be watched (inotify needs the right to read it) leaves the path
// to the look once a second, as where there is no inotify at all.
static void WatchThePath()
{
    pathChanged = false;
    pathWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (pathWatch < 0)
        return;
    constexpr uint32_t kChanges =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
    const auto watch = [](const char* folder) {
        if (pathWatch >= 0 && inotify_add_watch(pathWatch, folder, kChanges) < 0) {
            close(pathWatch);
            pathWatch = -1;
        }
        return pathWatch >= 0;
    };
    if (!watch(kPipeFolder))
        return;
    std::string path = kPipePath;
    for (int hop = 0; hop < kMaxSymlinkHops; ++hop) {
        struct stat link;
        char target[PATH_MAX];
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return;
        const ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
        if (size <= 0)
            return;
        const std::string to(target, static_cast<std::size_t>(size));
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        path = to.front() == '/' ? to : folder + to;
        const std::string next = path.substr(0, path.rfind('/') + 1);
        if (!watch(next.empty() ? "/" : next.c_str()))
            return;
    }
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
    WatchThePath();
    // A FIFO put in its place between the open and the watch is seen by
    // no watch: look once now that one is there.
    PathStillHeld();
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

// A pipe refused to a login that predates its user's joining the pipe's
// group, as when the unit is enabled with --now in that login: only a new
// login gives the group, so that is said, once.
static void SayWhereTheLoginPredatesTheGroup()
{
    static bool said = false;
    struct stat pipe;
    if (said || stat(kPipePath, &pipe) != 0 || (pipe.st_mode & S_IRGRP) == 0 ||
        access(kPipePath, R_OK) == 0)
        return;
    const Membership member = MembershipOf(pipe.st_gid);
    if (!member.listed || member.held)
        return;
    const group* named = getgrgid(pipe.st_gid);
    Say(LoginPredatesGroup(member.user,
                           named != nullptr ? named->gr_name : std::to_string(pipe.st_gid)) +
        ", so the pipe can't be opened until a new login: " + NewLoginFix(member.user));
    said = true;
}

// Until the pipe opens: the message, then a second, for every attempt.
static void OpenPipeOrEnd()
{
    for (;;) {
        const std::string reason = TryOpenPipe();
        if (reason.empty()) {
            pipeTrouble = {};
            TellPipeState(PipeState::Waiting);
            TellReady();
            return;
        }
        WriteLine(STDOUT_FILENO, "Can't open pipe!!!\n");
        Complain(pipeTrouble, reason);
        TellPipeTrouble(reason);
        SayWhereTheLoginPredatesTheGroup();
        PauseOrEnd(kOpenRetryMillis, true);
    }
}

// Until the first writer comes (its bytes, or its hang-up if it wrote none);
// false if the path named another file first.
static bool AwaitFirstWriterOrEnd()
{
    for (;;) {
        const Woke woke = WaitOrEnd(true, 0, -1);
        if (woke == Woke::Pipe)
            return true;
        if (woke == Woke::PathChanged)
            return false;
        if (woke == Woke::Stop)
            StopDaemon();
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
static void ReadRecordsOrEnd()
{
    RecordBytes buffer{};
    std::size_t have = 0;
    int left = -1;  // once the path has changed: bytes still to handle
    int sinceLook = 0;
    bool writerSaid = false;  // to the service manager, once a writer's stay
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
            if (!writerSaid) {
                writerSaid = true;
                TellPipeState(PipeState::Reading);
            }
            have += static_cast<std::size_t>(got);
            if (left > 0)
                left -= static_cast<int>(got);
            if (have < buffer.size())
                continue;
            have = 0;
            MoveCursorOrEnd(DecodeRecord(buffer));
            if (stopSignal != 0)
                StopDaemon();
            // A burst that never empties the pipe never waits: look around
            // now and then all the same.
            if (++sinceLook >= kRecordsPerLook) {
                sinceLook = 0;
                if (WaitOrEnd(false, 0, Now()) == Woke::Stop)
                    StopDaemon();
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
            writerSaid = false;
            TellPipeState(PipeState::Waiting);
        }
        if (WaitOrEnd(true, 0, -1) == Woke::Stop)
            StopDaemon();
    }
}

// --- Start --------------------------------------------------------------------

// Started with fd 0, 1 or 2 closed, the FIFO or a socket would take the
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
    while (
        NextOption("pointerpipe",
                   "Usage: pointerpipe\n"
                   "Reads pointer records from /opt/kavrenot/comReadPipe and turns them into\n"
                   "pointer input: on the X display :0.0 through XTEST, or in a Wayland\n"
                   "session through its compositor. It takes no arguments; see pointerpipe(1).\n",
                   argc, argv, ":h", options) != -1) {
    }
    NoMoreArguments("pointerpipe", argc, argv, optind);
}

int main(int argc, char** argv)
{
    OpenStandardFds();
    ReadArguments(argc, argv);
    StopOutputWaits();  // each line is written when it is said
    CatchStopSignals();
    routes = CreateRoutes(SessionRoutes());
    for (;;) {
        OpenPipeOrEnd();
        if (AwaitFirstWriterOrEnd()) {
            PauseOrEnd(kOpenRetryMillis, true);
            ReadRecordsOrEnd();
        }
        ReleasePipe();
    }
}
