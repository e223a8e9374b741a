// libpointerpipe: records laid out and positions found by the daemon's own
// rules (record.hpp), written one write(2) each. No C++ runtime is used, so
// C programs link it without libstdc++.

#include "pointerpipe.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config.hpp"
#include "record.hpp"

#define EXPORT __attribute__((visibility("default")))

static_assert(POINTERPIPE_RECORD_SIZE == kRecordSize);
static_assert(POINTERPIPE_BUTTON1 == kButton1Mask && POINTERPIPE_BUTTON3 == kButton3Mask);

struct pointerpipe {
    char* path;
    int timeoutMillis;
    bool reconnect;
    int fd;        // the pipe, opened once a reader had it
    dev_t device;  // which pipe that is, to notice one made anew
    ino_t inode;
    uint16_t buttons;  // the state last sent
    // A wait for a reader that a signal cut short (EINTR) leaves its
    // deadline here: the call made again waits no longer than it would have.
    bool interrupted;
    long long deadline;
};

static long long NowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// When a wait of `timeoutMillis` that starts now ends, on CLOCK_MONOTONIC.
static long long DeadlineAfter(int timeoutMillis)
{
    if (timeoutMillis == POINTERPIPE_WAIT_FOREVER)
        return LLONG_MAX;
    return NowNanos() + static_cast<long long>(timeoutMillis) * 1000000;
}

// Opens the path once a reader has it, polling until `deadline` (with a
// timeout of 0, not at all): a blocking open would stay on a pipe that is
// replaced meanwhile. Every 10 ms at first, as a daemon starting takes a
// moment; then every 100 ms, not to keep a machine awake. Anything but a
// FIFO is refused before it is opened: opening a device may do something.
static int OpenPipe(const char* path, int timeoutMillis, long long deadline)
{
    const long long start = NowNanos();
    for (;;) {
        struct stat info;
        if (stat(path, &info) == 0 && !S_ISFIFO(info.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        const int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            if (fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode)) {
                close(fd);
                errno = EINVAL;
                return -1;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno == EISDIR)
            errno = EINVAL;  // a folder made there since the look
        if (errno != ENXIO && errno != ENOENT)
            return -1;
        if (timeoutMillis == 0)
            return -1;
        const long long now = NowNanos();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return -1;
        }
        const long long step =
            std::min(now - start < 1000000000 ? 10000000LL : 100000000LL, deadline - now);
        const timespec pause{0, static_cast<long>(step)};
        if (nanosleep(&pause, nullptr) != 0)
            return -1;  // EINTR: the caller's signal comes first
    }
}

// Replaces the connection's pipe by a fresh open of the path. The old one
// is closed only then: while a writer holds it, what it holds waits for the
// next reader of the same pipe.
static bool Reopen(pointerpipe* pp, long long deadline)
{
    const int fresh = OpenPipe(pp->path, pp->timeoutMillis, deadline);
    if (fresh < 0)
        return false;
    if (pp->fd >= 0)
        close(pp->fd);
    pp->fd = fresh;
    struct stat info;
    fstat(fresh, &info);
    pp->device = info.st_dev;
    pp->inode = info.st_ino;
    return true;
}

// Whether the path still names the pipe held: a daemon that finds a pipe
// made anew reads the new one only.
static bool StillNamed(const pointerpipe* pp)
{
    struct stat now;
    return stat(pp->path, &now) == 0 && now.st_dev == pp->device && now.st_ino == pp->inode;
}

// A write that meets no reader fails with EPIPE and raises SIGPIPE at the
// writing thread. It is blocked for the write, and a SIGPIPE the write
// raised is taken before the mask is restored; one pending before is left.
static ssize_t WriteWithoutSigpipe(int fd, const unsigned char* bytes)
{
    sigset_t pipeOnly, before, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &before);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    const ssize_t written = write(fd, bytes, kRecordSize);
    const int error = errno;
    if (written < 0 && error == EPIPE && !wasPending) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

// Reopens for a record. Every wait of a call has one deadline, fixed at
// its first (0 until then); one a signal cut short is left to the next call.
static bool ReopenFor(pointerpipe* pp, long long& deadline)
{
    if (deadline == 0)
        deadline = DeadlineAfter(pp->timeoutMillis);
    if (Reopen(pp, deadline))
        return true;
    pp->interrupted = errno == EINTR;
    pp->deadline = deadline;
    return false;
}

static int Send(pointerpipe* pp, const RecordBytes& bytes)
{
    if (pp == nullptr) {
        errno = EINVAL;
        return -1;
    }
    long long deadline = pp->interrupted ? pp->deadline : 0;
    pp->interrupted = false;
    if (pp->fd < 0 || (pp->reconnect && !StillNamed(pp)))
        if (!ReopenFor(pp, deadline))
            return -1;
    for (;;) {
        const ssize_t written = WriteWithoutSigpipe(pp->fd, bytes.data());
        if (written == static_cast<ssize_t>(kRecordSize)) {
            uint16_t buttons;
            std::memcpy(&buttons, bytes.data(), sizeof buttons);
            pp->buttons = static_cast<uint16_t>(NextButtonState(pp->buttons, buttons));
            return 0;
        }
        if (written >= 0)
            errno = EIO;  // a pipe never takes part of 32 bytes
        if (errno != EPIPE || !pp->reconnect || !ReopenFor(pp, deadline))
            return -1;
    }
}

extern "C" {

EXPORT pointerpipe* pointerpipe_connect(const char* path, int timeout_ms, unsigned flags)
{
    if ((flags & ~POINTERPIPE_RECONNECT) != 0 || timeout_ms < POINTERPIPE_WAIT_FOREVER) {
        errno = EINVAL;
        return nullptr;
    }
    auto* pp = static_cast<pointerpipe*>(std::calloc(1, sizeof(pointerpipe)));
    if (pp == nullptr)
        return nullptr;
    pp->path = strdup(path != nullptr ? path : kPipePath);
    pp->timeoutMillis = timeout_ms;
    pp->reconnect = (flags & POINTERPIPE_RECONNECT) != 0;
    pp->fd = -1;
    pp->buttons = POINTERPIPE_NO_BUTTON;
    if (pp->path == nullptr || !Reopen(pp, DeadlineAfter(timeout_ms))) {
        const int error = errno;
        std::free(pp->path);
        std::free(pp);
        errno = error;
        return nullptr;
    }
    return pp;
}

EXPORT int pointerpipe_close(pointerpipe* pp)
{
    if (pp == nullptr)
        return 0;
    const int closed = pp->fd >= 0 ? close(pp->fd) : 0;
    std::free(pp->path);
    std::free(pp);
    return closed;
}

EXPORT int pointerpipe_position(const pointerpipe_area* area, int32_t column, int32_t row,
                                int32_t* x, int32_t* y)
{
    if (area == nullptr || area->width < 1 || area->height < 1) {
        errno = EINVAL;
        return -1;
    }
    const int32_t across = PositionForPixel(area->left, area->width, column);
    const int32_t down = PositionForPixel(area->top, area->height, row);
    if (across == 0 || down == 0) {
        errno = ERANGE;
        return -1;
    }
    if (x != nullptr)
        *x = across;
    if (y != nullptr)
        *y = down;
    return 0;
}

EXPORT int pointerpipe_move_buttons(pointerpipe* pp, const pointerpipe_area* area, int32_t column,
                                    int32_t row, uint16_t buttons)
{
    PointerRecord record{};
    if (buttons == 0) {
        errno = EINVAL;
        return -1;
    }
    if (pointerpipe_position(area, column, row, &record.x, &record.y) != 0)
        return -1;
    record.buttons = buttons;
    record.move = 1;
    record.areaLeft = area->left;
    record.areaTop = area->top;
    record.areaWidth = area->width;
    record.areaHeight = area->height;
    return Send(pp, EncodeRecord(record));
}

EXPORT int pointerpipe_move(pointerpipe* pp, const pointerpipe_area* area, int32_t column,
                            int32_t row)
{
    return pointerpipe_move_buttons(pp, area, column, row,
                                    pp != nullptr ? pp->buttons : POINTERPIPE_NO_BUTTON);
}

EXPORT int pointerpipe_set_buttons(pointerpipe* pp, uint16_t buttons)
{
    if (buttons == 0) {
        errno = EINVAL;
        return -1;
    }
    PointerRecord record{};
    record.buttons = buttons;
    return Send(pp, EncodeRecord(record));
}

EXPORT int pointerpipe_send_raw(pointerpipe* pp,
                                const unsigned char record[POINTERPIPE_RECORD_SIZE])
{
    if (record == nullptr) {
        errno = EINVAL;
        return -1;
    }
    RecordBytes bytes;
    std::memcpy(bytes.data(), record, kRecordSize);
    return Send(pp, bytes);
}
}
