// The pipe limit: the shortest program of the daemon's shape. A blocking
// read(2) of one record from the FIFO, then one motion and one flush.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <unistd.h>

#include "config.hpp"
#include "record.hpp"

int main()
{
    const int pipe = open(kPipePath, O_RDONLY);
    Display* display = XOpenDisplay(kDisplayName);
    if (pipe < 0 || display == nullptr)
        return 1;
    RecordBytes buffer;
    for (;;) {
        if (read(pipe, buffer.data(), buffer.size()) != static_cast<ssize_t>(buffer.size())) {
            usleep(20000);
            continue;
        }
        const PointerRecord r = DecodeRecord(buffer);
        XTestFakeMotionEvent(display, -1, MapToScreen(r.areaLeft, r.areaWidth, r.x),
                             MapToScreen(r.areaTop, r.areaHeight, r.y), 0);
        XFlush(display);
    }
}
