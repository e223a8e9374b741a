// pointerpipe: turns pointer records from a named pipe into X pointer input.
//
// A record writer writes 32-byte records into /opt/kavrenot/comReadPipe.
// main() waits until the pipe opens, then reads records for ever and hands
// each one to MoveCursor(), which opens the display on first use, moves the
// pointer into the record's target area, presses or releases X buttons 1
// and 3 where the button state changed, and flushes, all through XTEST.
// One thread; every wait is a blocking call. Start reading at main().

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "record.hpp"

constexpr const char* kPipePath = "/opt/kavrenot/comReadPipe";
constexpr unsigned kOpenRetrySeconds = 1;
constexpr useconds_t kIdlePollMicros = 20000;
constexpr useconds_t kButtonPauseMicros = 50000;

// Process-wide state of the injector, held until the process ends.
static Display* display = nullptr;  // opened on the first record that can
static const char* disp = ":0.0";   // never taken from the environment
static int32_t theButtons = 0;      // last non-zero button state applied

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

static FILE* OpenPipe()
{
    for (;;) {
        // Blocks until a writer opens the pipe.
        FILE* pipe = std::fopen(kPipePath, "rb");
        if (pipe == nullptr)
            std::puts("Can't open pipe!!!");
        sleep(kOpenRetrySeconds);
        if (pipe != nullptr)
            return pipe;
    }
}

int main()
{
    FILE* pipe = OpenPipe();
    RecordBytes buffer{};

    for (;;) {
        // A writer that left sets EOF; clear it so the next writer is read.
        std::clearerr(pipe);
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe);

        if (got == buffer.size()) {
            const PointerRecord r = DecodeRecord(buffer);
            MoveCursor(r.buttons, r.x, r.y, r.move != 0, r.areaLeft, r.areaTop, r.areaWidth,
                       r.areaHeight);
        } else if (got == 0) {
            usleep(kIdlePollMicros);  // no writer: look again shortly
        }
        // 1..31 bytes: the writer left mid-record. Drop the fragment rather
        // than splice it with the previous record's bytes.
    }
}
