// pointerpipe-decode: tells, record by record, what pointerpipe does with a
// record stream (a writer's capture, pointerpipe-send --output, xxd -r of a
// hex dump): each record's fields, the motion or why there is none, the
// button requests with their pauses, and warnings for likely writer bugs.

#include <X11/Xlib.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.hpp"
#include "config.hpp"
#include "decode.hpp"

constexpr const char* kProgram = "pointerpipe-decode";
constexpr const char* kUsage =
    "Usage: pointerpipe-decode [--screen WxH] [--json] [--fifo] [FILE]\n"
    "Reads 32-byte pointer records from FILE (or standard input) and prints\n"
    "one line per record: its fields, what pointerpipe does with it, and\n"
    "warnings. The screen is :0.0's if it opens, else 1024x768.\n"
    "  --screen WxH  the screen to confine motions to\n"
    "  --json        one JSON object per record\n"
    "  --fifo        read FILE even if it is a FIFO, such as the daemon's pipe:\n"
    "                the records it takes never reach whoever else reads it\n"
    "Exit status: 0 when the stream was read, 1 when it can't be read on, 2\n"
    "for a usage error or a FILE that can't be read.\n";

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

[[noreturn]] static void CantRead(const char* path, const std::string& why)
{
    std::fprintf(stderr, "%s: %s: %s\n", kProgram, path, why.c_str());
    std::exit(2);
}

// The stream to read. A FIFO only when asked for: reading the daemon's pipe
// would take records from it without a word.
static FILE* OpenStream(const char* path, bool fifoAllowed)
{
    if (path == nullptr || std::strcmp(path, "-") == 0)
        return stdin;
    struct stat info;
    if (stat(path, &info) != 0)
        CantRead(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        CantRead(path, "a directory");
    if (S_ISFIFO(info.st_mode) && !fifoAllowed)
        CantRead(path, "a FIFO: reading it takes the records from whoever else reads it (the "
                       "daemon); give --fifo to read it all the same");
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr)
        CantRead(path, std::strerror(errno));
    return in;
}

int main(int argc, char** argv)
{
    static const option options[] = {
        {"screen", required_argument, nullptr, 's'}, {"json", no_argument, nullptr, 'j'},
        {"fifo", no_argument, nullptr, 'f'},         {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {}};
    bool json = false, screenGiven = false, fifoAllowed = false;
    ScreenSize screen{};
    for (int option; (option = NextOption(kProgram, kUsage, argc, argv, ":h", options)) != -1;) {
        if (option == 's') {
            const std::string size = optarg;
            const std::size_t x = size.find('x');
            int64_t width = 0, height = 0;
            if (x == std::string::npos || !ParseInteger(size.substr(0, x), 1, INT32_MAX, width) ||
                !ParseInteger(size.substr(x + 1), 1, INT32_MAX, height))
                UsageError(kProgram, "--screen takes WxH, each 1..2147483647, not '" + size + "'");
            screen = {static_cast<int>(width), static_cast<int>(height)};
            screenGiven = true;
        } else if (option == 'j') {
            json = true;
        } else if (option == 'f') {
            fifoAllowed = true;
        }
    }
    NoMoreArguments(kProgram, argc, argv, optind + 1);
    const char* path = optind < argc ? argv[optind] : nullptr;
    FILE* in = OpenStream(path, fifoAllowed);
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
    if (std::ferror(in)) {
        std::fprintf(stderr, "%s: %s: %s\n", kProgram, path ? path : "standard input",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
