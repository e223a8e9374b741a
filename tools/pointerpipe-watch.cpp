// pointerpipe-watch: prints every pointer event an X server generates, one
// line each, with its CLOCK_MONOTONIC time: what really reached the server,
// over any window and beside any other client that watches the pointer.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.hpp"
#include "observe.hpp"

static int Usage(FILE* out, int status)
{
    std::fprintf(out,
                 "usage: pointerpipe-watch [--display NAME] [--count N]\n"
                 "Prints each pointer motion, press and release on the display\n"
                 "(default %s, the one pointerpipe drives) as 'SECONDS motion X Y',\n"
                 "'SECONDS press B' or 'SECONDS release B'; with --count, stops after\n"
                 "N events.\n",
                 kDisplayName);
    return status;
}

// A whole number from 1 up, or -1.
static long ParseCount(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && count > 0 ? count : -1;
}

int main(int argc, char** argv)
{
    const char* displayName = kDisplayName;
    long count = 0;  // 0: for ever
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
            displayName = argv[++i];
        } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = ParseCount(argv[++i]);
            if (count < 0) {
                std::fprintf(stderr,
                             "pointerpipe-watch: --count takes a whole number from 1, not '%s'\n",
                             argv[i]);
                return 2;
            }
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return Usage(stdout, 0);
        } else {
            return Usage(stderr, 2);
        }
    }

    Display* display = OpenObserver(displayName, Watching::AllWindows);
    if (display == nullptr) {
        std::fprintf(stderr, "pointerpipe-watch: can't open display %s (or it has no XInput 2)\n",
                     displayName);
        return 1;
    }
    // Readers wait for this line to know the server is already reporting.
    std::fprintf(stderr, "pointerpipe-watch: watching %s\n", displayName);

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    PointerEvent event;
    char text[64];
    for (long seen = 0; count == 0 || seen < count; ++seen) {
        if (!NextPointerEvent(display, -1, event))
            return 1;
        std::printf("%.6f %s\n", event.monotonicNanos / 1e9,
                    DescribeEvent(event, text, sizeof text));
    }
    return 0;
}
