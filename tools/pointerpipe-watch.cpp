// pointerpipe-watch: prints every pointer event an X server generates, one
// line each, with its CLOCK_MONOTONIC time: what really reached the server,
// over any window and beside any other client that watches the pointer.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli.hpp"
#include "config.hpp"
#include "observe.hpp"

constexpr const char* kProgram = "pointerpipe-watch";

constexpr const char* kUsage =
    "Usage: pointerpipe-watch [--display NAME] [--count N]\n"
    "Prints each pointer motion, press and release on the display\n"
    "(default :0.0, the one pointerpipe drives) as 'SECONDS motion X Y',\n"
    "'SECONDS press B' or 'SECONDS release B'; with --count, stops after\n"
    "N events.\n";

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
    static const option options[] = {{"display", required_argument, nullptr, 'd'},
                                     {"count", required_argument, nullptr, 'c'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {}};
    const char* displayName = kDisplayName;
    long count = 0;  // 0: for ever
    for (int option; (option = NextOption(kProgram, kUsage, argc, argv, ":h", options)) != -1;) {
        if (option == 'd')
            displayName = optarg;
        else if (option == 'c' && (count = ParseCount(optarg)) < 0)
            UsageError(kProgram,
                       std::string("--count takes a whole number from 1, not '") + optarg + "'");
    }
    NoMoreArguments(kProgram, argc, argv, optind);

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
        std::printf("%lld.%06lld %s\n", static_cast<long long>(event.monotonicNanos / 1000000000),
                    static_cast<long long>(event.monotonicNanos % 1000000000 / 1000),
                    DescribeEvent(event, text, sizeof text));
    }
    return 0;
}
