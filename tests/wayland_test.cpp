// The daemon in a Wayland session: a real headless sway, the real daemon
// binary and FIFO, and a client of our own that reports where the pointer
// lands. sway won't run as root, so it runs as uid 1000 of a user namespace
// of its own, root or not outside; its socket is then served by us.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "records.hpp"

static const char* const kRuntime = "/tmp/runtime";  // the sandbox's XDG_RUNTIME_DIR

struct Seen {
    std::string kind;  // enter, motion, press, release
    double x = 0, y = 0;
    unsigned button = 0;
};

class WaylandTest : public testing::Test {
  public:
    void TearDown() override
    {
        Stop(daemon.pid);
        if (daemon.output >= 0) {
            const std::string output = Drain(daemon.output);
            EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
            EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        }
        if (writer >= 0)
            close(writer);
        Stop(sway);
    }

    // sway on headless outputs, each "WIDTHxHEIGHT X Y", with the observer
    // started from its configuration; returns once it covers them all.
    void StartSway(const std::vector<std::string>& outputs)
    {
        const std::string observed = std::string(kRuntime) + "/observed";
        ASSERT_EQ(mkfifo(observed.c_str(), 0666), 0);
        chmod(observed.c_str(), 0666);
        // Read and write, so that it never reads an end while no one writes.
        observer = open(observed.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(observer, 0);
        const std::string config = std::string(kRuntime) + "/sway.config";
        {
            std::ofstream out(config);
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                char mode[32], x[16], y[16];
                ASSERT_EQ(std::sscanf(outputs[i].c_str(), "%31s %15s %15s", mode, x, y), 3);
                out << "output HEADLESS-" << i + 1 << " mode " << mode << " position " << x << " "
                    << y << "\n";
            }
            out << "default_border none\nxwayland disable\n"
                << "exec " << WAYLAND_OBSERVER << " >" << observed << " 2>&1\n";
        }
        const std::string count = std::to_string(outputs.size());
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_HEADLESS_OUTPUTS", count.c_str(), 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        ChildProcess child = StartProgram({"unshare", "--user", "--map-user=1000",
                                           "--map-group=1000", "--", "sway", "-c", config.c_str()});
        sway = child.pid;
        swayLog = child.output;
        TimedLine line;
        ASSERT_TRUE(ReadLine(observer, 20000, line)) << Drain(swayLog);
        char socket[64];
        std::size_t covered = 0;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "wayland %63s %zu", socket, &covered), 2)
            << line.text << Drain(swayLog);
        ASSERT_EQ(covered, outputs.size());
        socketName = socket;
    }

    void StartDaemonInSession()
    {
        setenv("WAYLAND_DISPLAY", socketName.c_str(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        MakeFifo();
        daemon = StartDaemon(DaemonOutput::Pipe);
        writer = OpenWriter();
        ASSERT_GE(writer, 0);
        // A record that moves nothing opens the daemon's virtual pointer,
        // which gives the seat its pointer.
        WriteRecord(writer, ButtonsOnly(0));
        Seen seen;
        while (seen.kind != "pointer")
            ASSERT_TRUE(Next(seen)) << "the seat never gained a pointer";
        said = DaemonSaid();
    }

    // What the observer says next, within the time.
    bool Next(Seen& seen, int timeoutMillis = 5000)
    {
        TimedLine line;
        if (!ReadLine(observer, timeoutMillis, line))
            return false;
        char kind[16] = "";
        seen = {};
        std::sscanf(line.text.c_str(), "%15s", kind);
        seen.kind = kind;
        if (seen.kind == "enter" || seen.kind == "motion")
            std::sscanf(line.text.c_str(), "%*s %lf %lf", &seen.x, &seen.y);
        else
            std::sscanf(line.text.c_str(), "%*s %u", &seen.button);
        return true;
    }

    // The pointer comes to rest at this pixel: whatever enters and motions
    // lead there, the last says so.
    void ExpectPointerAt(double x, double y)
    {
        Seen seen;
        while (Next(seen))
            if ((seen.kind == "enter" || seen.kind == "motion") && seen.x == x && seen.y == y)
                return;
        ADD_FAILURE() << "the pointer never reached (" << x << ", " << y << ")";
    }

    void ExpectButton(const char* kind, unsigned button)
    {
        Seen seen;
        while (Next(seen))
            if (seen.kind == kind && seen.button == button)
                return;
        ADD_FAILURE() << "no " << kind << " of " << button;
    }

    std::string DaemonSaid()
    {
        TimedLine line;
        return ReadLine(daemon.output, 5000, line) ? line.text : "";
    }

    pid_t sway = -1;
    int swayLog = -1;
    int observer = -1;
    std::string socketName;
    std::string said;  // the daemon's first line
    ChildProcess daemon;
    int writer = -1;
};

TEST_F(WaylandTest, CornersAndCentreOfOneOutputAreExact)
{
    StartSway({"1024x768 0 0"});
    StartDaemonInSession();
    struct Case {
        int x, y;
    } const cases[] = {{0, 0}, {1023, 0}, {1023, 767}, {0, 767}, {511, 383}, {3000, -50}};
    for (const Case& c : cases) {
        WriteRecord(writer, MotionTo(c.x, c.y));
        ExpectPointerAt(std::clamp(c.x, 0, 1023), std::clamp(c.y, 0, 767));
    }
    EXPECT_EQ(said, "pointerpipe: pointer input goes to sway on " + socketName +
                        " through the wlroots virtual pointer");
}

TEST_F(WaylandTest, TwoOutputsSideBySideWithAnOffset)
{
    // The desktop is their bounding box: 1824 by 700, from (0, 0).
    StartSway({"1024x768 0 0", "800x600 1024 100"});
    StartDaemonInSession();
    struct Case {
        int x, y;          // asked for
        int seenX, seenY;  // where it lands
    } const cases[] = {
        {1024, 100, 1024, 100},  // the second output's top left
        {1823, 699, 1823, 699},  // its bottom right
        {1023, 767, 1023, 767},  // the first's bottom right
        {1500, 20, 1500, 100},   // above the second: onto its nearest edge
        {100, 100, 100, 100},
    };
    for (const Case& c : cases) {
        WriteRecord(writer, MotionTo(c.x, c.y));
        ExpectPointerAt(c.seenX, c.seenY);
    }
}

TEST_F(WaylandTest, TheDesktopFollowsTheLayout)
{
    StartSway({"1024x768 0 0", "800x600 1024 0"});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(1500, 300));
    ExpectPointerAt(1500, 300);
    // The second output moves below the first: the desktop is 1024 by 1368.
    const Finished moved = RunToEnd({"sh", "-c",
                                     "swaymsg -s /tmp/runtime/sway-ipc.*.sock "
                                     "output HEADLESS-2 position 0 768"});
    ASSERT_EQ(moved.status, 0) << moved.output;
    WriteRecord(writer, MotionTo(700, 1300));
    ExpectPointerAt(700, 1300);
    WriteRecord(writer, MotionTo(1023, 0));
    ExpectPointerAt(1023, 0);
}

TEST_F(WaylandTest, AStopReleasesTheButtonsItPressed)
{
    StartSway({"1024x768 0 0"});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask | kButton3Mask));
    ExpectButton("press", 273);
    kill(daemon.pid, SIGTERM);
    ExpectButton("release", 272);
    ExpectButton("release", 273);
}

TEST_F(WaylandTest, EachButtonClicks)
{
    constexpr uint16_t kAllUp = 0x2;  // 0 would report no buttons at all
    StartSway({"1024x768 0 0"});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
    ExpectPointerAt(300, 200);
    ExpectButton("press", 272);
    WriteRecord(writer, MotionTo(301, 200, kAllUp));
    ExpectButton("release", 272);
    WriteRecord(writer, ButtonsOnly(kButton3Mask));
    ExpectButton("press", 273);
    WriteRecord(writer, ButtonsOnly(kAllUp));
    ExpectButton("release", 273);
}

TEST_F(WaylandTest, ABurstArrivesWhole)
{
    StartSway({"1024x768 0 0"});
    StartDaemonInSession();
    constexpr int kRecords = 5000;
    std::string burst;
    for (int i = 0; i < kRecords; ++i) {
        const RecordBytes record = MotionTo(10 + i % 1000, 10 + i / 1000);
        burst.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    WriteAll(writer, burst.data(), burst.size());
    int motions = 0;
    Seen seen;
    while (Next(seen) &&
           !(seen.x == 10 + (kRecords - 1) % 1000 && seen.y == 10 + (kRecords - 1) / 1000))
        motions += seen.kind == "motion";
    EXPECT_EQ(seen.x, 10 + (kRecords - 1) % 1000);
    EXPECT_GE(motions + 1, kRecords - 1);  // the first may come as the enter
}

TEST_F(WaylandTest, TheDaemonEndsWithItsCompositor)
{
    StartSway({"1024x768 0 0"});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(50, 60));
    ExpectPointerAt(50, 60);
    Stop(sway);
    sway = -1;
    const std::optional<int> status = WaitForExit(daemon.pid, 5000);
    ASSERT_TRUE(status.has_value()) << "the daemon outlived its compositor";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    daemon.pid = -1;
    std::string said = Drain(daemon.output);
    EXPECT_NE(said.find("Wayland compositor sway on " + socketName + " went away"),
              std::string::npos)
        << said;
}
