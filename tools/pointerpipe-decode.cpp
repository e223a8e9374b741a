// pointerpipe-decode: tells, record by record, what pointerpipe does with a
// record stream (a writer's capture, pointerpipe-send --output, xxd -r of a
// hex dump): each record's fields, the motion or why there is none, the
// button requests with their pauses, and warnings for likely writer bugs.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>

#include "config.hpp"
#include "decode.hpp"

static int Usage(FILE* out, int status)
{
    std::fprintf(out,
                 "usage: pointerpipe-decode [--screen WxH] [--json] [FILE]\n"
                 "Reads 32-byte pointer records from FILE (or standard input) and prints\n"
                 "one line per record: its fields, what pointerpipe does with it, and\n"
                 "warnings. The screen is %s's if it opens, else 1024x768.\n",
                 kDisplayName);
    return status;
}

static ScreenSize DisplayScreen()
{
    ScreenSize screen{1024, 768};
    if (Display* display = XOpenDisplay(kDisplayName)) {
        screen = {DisplayWidth(display, DefaultScreen(display)),
                  DisplayHeight(display, DefaultScreen(display))};
        XCloseDisplay(display);
    }
    return screen;
}

int main(int argc, char** argv)
{
    bool json = false, screenGiven = false;
    ScreenSize screen{};
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else if (std::strcmp(argv[i], "--screen") == 0 && i + 1 < argc) {
            char end;
            if (std::sscanf(argv[++i], "%dx%d%c", &screen.width, &screen.height, &end) != 2 ||
                screen.width <= 0 || screen.height <= 0) {
                std::fprintf(stderr, "pointerpipe-decode: --screen takes WxH, not '%s'\n", argv[i]);
                return 2;
            }
            screenGiven = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return Usage(stdout, 0);
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            return Usage(stderr, 2);
        } else if (path == nullptr) {
            path = argv[i];
        } else {
            return Usage(stderr, 2);
        }
    }
    FILE* in = path == nullptr || std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "pointerpipe-decode: %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    if (!screenGiven)
        screen = DisplayScreen();

    int32_t applied = 0;
    RecordBytes bytes{};
    for (long number = 1;; ++number) {
        const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
        if (got == 0)
            break;
        const Explained e = got == bytes.size() ? Explain(number, bytes, applied, screen)
                                                : ExplainFragment(number, got);
        std::puts((json ? ExplainedJson(e) : ExplainedText(e)).c_str());
        if (got < bytes.size())
            break;
    }
    return 0;
}
