// The shipped tools against the real daemon and a real Xvfb: what
// pointerpipe-watch sees on a desktop with windows, what pointerpipe-doctor
// says about each way a deployment goes wrong, and pointerpipe-decode's
// account of a stream beside what the daemon does with it.

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "daemon_fixture.hpp"

namespace {

// Everything a program prints until it ends (or the deadline passes).
std::string OutputOf(ChildProcess& child, int timeoutMillis = 10000)
{
    std::string text;
    TimedLine line;
    while (ReadLine(child.output, timeoutMillis, line))
        text += line.text + "\n";
    WaitForExit(child.pid, timeoutMillis);
    close(child.output);
    return text;
}

// --- pointerpipe-watch ------------------------------------------------------

using Watcher = DaemonTest;

TEST_F(Watcher, TwoWatchersSeeEveryEventOverAWindowBesideARootButtonSelection)
{
    StartAll();
    // An application window over the whole screen, taking pointer events, and
    // a client holding ButtonPress on the root window, as window managers do.
    Display* application = XOpenDisplay(":0");
    ASSERT_NE(application, nullptr);
    const Window window =
        XCreateSimpleWindow(application, DefaultRootWindow(application), 0, 0, 1024, 768, 0, 0, 0);
    XSelectInput(application, window, PointerMotionMask | ButtonPressMask | ButtonReleaseMask);
    XMapWindow(application, window);
    Display* manager = XOpenDisplay(":0");
    ASSERT_NE(manager, nullptr);
    XSelectInput(manager, DefaultRootWindow(manager), ButtonPressMask);
    XSync(application, False);
    XSync(manager, False);

    const Events session{"motion 100 100", "motion 200 150", "press 1",   "motion 300 200",
                         "release 1",      "press 3",        "release 3", "motion 1023 767"};
    std::vector<ChildProcess> watchers;
    for (int i = 0; i < 2; ++i) {
        watchers.push_back(StartProgram({POINTERPIPE_WATCH, "--count", "8"}));
        TimedLine line;
        ASSERT_TRUE(ReadLine(watchers.back().output, 5000, line));
        ASSERT_EQ(line.text, "pointerpipe-watch: watching :0.0");
    }
    for (const RecordBytes& record :
         {MotionTo(100, 100), MotionTo(200, 150, 0x1), MotionTo(300, 200, 0x2), ButtonsOnly(0x4),
          ButtonsOnly(0x2), MotionRecord(65535, 65535, 0, 0, 2000, 2000)})
        Send(record);

    for (ChildProcess& watcher : watchers) {
        Events seen;
        TimedLine line;
        while (seen.size() < session.size() && ReadLine(watcher.output, 5000, line))
            seen.push_back(line.text.substr(line.text.find(' ') + 1));
        EXPECT_EQ(seen, session);
        const std::optional<int> status = WaitForExit(watcher.pid, 2000);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        close(watcher.output);
    }
    EXPECT_GT(XPending(application), 0) << "the window took no events: it was not on top";
    XCloseDisplay(application);
    XCloseDisplay(manager);
}

TEST(WatchOptions, ACountMustBeAWholeNumberFromOne)
{
    for (const char* count : {"abc", "-3", "0", "5x", ""}) {
        ChildProcess watcher = StartProgram({POINTERPIPE_WATCH, "--count", count});
        const std::string output = OutputOf(watcher);
        EXPECT_NE(output.find("--count takes a whole number"), std::string::npos) << count;
    }
}

}  // namespace
