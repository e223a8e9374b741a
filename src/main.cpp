// pointerpipe: turns pointer records from a named pipe into X pointer input.
//
// A record writer writes 32-byte records into /opt/kavrenot/comReadPipe.
// main() waits until the pipe opens, then reads records and hands each one
// to MoveCursor(), which opens the display on first use, moves the pointer
// into the record's target area, presses or releases X buttons 1 and 3 where
// the button state changed, and flushes, all through XTEST. When the path
// stops naming the pipe it holds, main() opens the path again. SIGTERM and
// SIGINT release the buttons it holds before the process ends. One thread;
// every wait is a blocking call. Start reading at main().

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "config.hpp"
#include "record.hpp"

// Process-wide state of the injector, held until the process ends.
static Display* display = nullptr;       // opened on the first record that can
static const char* disp = kDisplayName;  // never taken from the environment
static int32_t theButtons = 0;           // last non-zero button state applied

// A stop asked for by a signal; acted on from the loop, never the handler.
static volatile sig_atomic_t stopSignal = 0;
static timer_t stopWake;

static void PressOrRelease(unsigned button, bool down)
{
    usleep(kButtonPauseMicros);
    XTestFakeButtonEvent(display, button, down, 0);
}

static void MoveCursor(int32_t buttons, int32_t x, int32_t y, bool move, int32_t areaLeft,
                       int32_t areaTop, int32_t areaWidth, int32_t areaHeight)
{
    if (display == nullptr) {
        display = XOpenDisplay(disp);
        if (display == nullptr)
            return;  // the record is lost; the next one tries again
    }

    if (WantsMotion(move, x, y))
        XTestFakeMotionEvent(display, -1, MapToScreen(areaLeft, areaWidth, x),
                             MapToScreen(areaTop, areaHeight, y), 0);

    const int32_t changed = ChangedButtons(theButtons, buttons);
    if (changed & kButton1Mask)
        PressOrRelease(1, buttons & kButton1Mask);
    if (changed & kButton3Mask)
        PressOrRelease(3, buttons & kButton3Mask);
    theButtons = NextButtonState(theButtons, buttons);

    // One flush per record: its motion and buttons reach the server together.
    XFlush(display);
}

static void NoteStop(int signal)
{
    if (stopSignal == 0)
        stopSignal = signal;
    // Wake-ups until the loop notices: they interrupt whatever wait comes.
    const itimerspec often{{0, kStopWakeNanos}, {0, kStopWakeNanos}};
    timer_settime(stopWake, 0, &often, nullptr);
}

static void Wake(int) {}

// No SA_RESTART: a stop signal interrupts the open, a read or a pause.
static void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = Wake;
    sigaction(SIGALRM, &action, nullptr);
    sigevent wake{};
    wake.sigev_notify = SIGEV_SIGNAL;
    wake.sigev_signo = SIGALRM;
    timer_create(CLOCK_MONOTONIC, &wake, &stopWake);

    action.sa_handler = NoteStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

// The X server keeps a button down after its client has gone, so a stop
// releases what this process pressed, then ends by the signal that asked.
// XSync, not XFlush: the server drops the requests of a client that has
// already gone when it comes to read them.
static void StopIfAsked()
{
    if (stopSignal == 0)
        return;
    if (display != nullptr) {
        if (theButtons & kButton1Mask)
            XTestFakeButtonEvent(display, 1, False, 0);
        if (theButtons & kButton3Mask)
            XTestFakeButtonEvent(display, 3, False, 0);
        XSync(display, False);
    }
    std::signal(stopSignal, SIG_DFL);
    std::raise(stopSignal);
}

// Only a FIFO that no other instance reads counts as the pipe: records from
// a regular file would replay stale input, and two readers would share out
// the records and each miss the other's button changes.
static bool IsOnlyReaderOfAFifo(FILE* pipe, struct stat& held)
{
    const int fd = fileno(pipe);
    if (fstat(fd, &held) != 0 || !S_ISFIFO(held.st_mode))
        return false;
    // Held until the stream is closed or the process ends, however it ends.
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

static FILE* OpenPipe(struct stat& held)
{
    for (;;) {
        StopIfAsked();
        // Blocks until a writer opens the pipe.
        FILE* pipe = std::fopen(kPipePath, "rb");
        if (pipe != nullptr && !IsOnlyReaderOfAFifo(pipe, held)) {
            std::fclose(pipe);
            pipe = nullptr;
        }
        StopIfAsked();
        if (pipe == nullptr)
            std::puts("Can't open pipe!!!");
        sleep(kOpenRetrySeconds);
        if (pipe != nullptr)
            return pipe;
    }
}

// Whether the path still names the pipe held: a pipe removed or made anew
// would otherwise be read for ever while writers block on the new one.
static bool StillAtPath(const struct stat& held)
{
    struct stat now;
    return stat(kPipePath, &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
}

// Reads records until no writer is left and the path names another file.
static void ReadRecords(FILE* pipe, const struct stat& held)
{
    RecordBytes buffer{};
    for (;;) {
        StopIfAsked();
        // A writer that left sets EOF; clear it so the next writer is read.
        std::clearerr(pipe);
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe);

        if (got == buffer.size()) {
            const PointerRecord r = DecodeRecord(buffer);
            MoveCursor(r.buttons, r.x, r.y, AsksForMotion(r.move), r.areaLeft, r.areaTop,
                       r.areaWidth, r.areaHeight);
        } else if (got == 0) {
            if (!StillAtPath(held))
                return;
            usleep(kIdlePollMicros);  // no writer: look again shortly
        }
        // 1..31 bytes: the writer left mid-record. Drop the fragment rather
        // than splice it with the previous record's bytes.
    }
}

int main()
{
    CatchStopSignals();
    for (;;) {
        struct stat held;
        FILE* pipe = OpenPipe(held);
        ReadRecords(pipe, held);
        std::fclose(pipe);
    }
}
