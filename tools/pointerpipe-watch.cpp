// pointerpipe-watch: prints every pointer event an X server generates, one
// line each, with its CLOCK_MONOTONIC time: what really reached the server.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.hpp"
#include "observe.hpp"

static int Usage(FILE* out, int status)
{
    std::fputs("usage: pointerpipe-watch [--display NAME] [--count N]\n"
               "Prints each pointer motion, press and release on the display\n"
               "(default :0.0) as 'SECONDS motion X Y', 'SECONDS press B' or\n"
               "'SECONDS release B'; with --count, stops after N events.\n",
               out);
    return status;
}

int main(int argc, char** argv)
{
    const char* displayName = kDisplayName;
    long count = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc)
            displayName = argv[++i];
        else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--help") == 0)
            return Usage(stdout, 0);
        else
            return Usage(stderr, 2);
    }

    Display* display = OpenObserver(displayName);
    if (display == nullptr) {
        std::fprintf(stderr, "pointerpipe-watch: can't open display %s\n", displayName);
        return 1;
    }
    // Readers wait for this line to know the server is already reporting.
    std::fprintf(stderr, "pointerpipe-watch: watching %s\n", displayName);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PointerEvent event;
    char text[64];
    for (long seen = 0; count < 0 || seen < count; ++seen) {
        if (!NextPointerEvent(display, -1, event))
            return 1;
        std::printf("%.6f %s\n", event.monotonicNanos / 1e9,
                    DescribeEvent(event, text, sizeof text));
    }
    return 0;
}
