// The daemon in a Wayland session: a real headless compositor (sway, and
// mutter with PipeWire on a session bus of the test's own), the real daemon
// binary and FIFO, and a client of our own that reports where the pointer
// lands. sway won't run as root, so it runs as uid 1000 of a user namespace
// of its own, root or not outside; its socket is then served by us.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cases.hpp"
#include "daemon_fixture.hpp"
#include "harness.hpp"
#include "inject.hpp"
#include "process.hpp"
#include "process_name.hpp"
#include "records.hpp"

static const std::string kRuntime = "/tmp/runtime";  // the sandbox's XDG_RUNTIME_DIR
// KWin's virtual outputs all have this size in their own pixels; each shows
// its place's logical size at a scale of its own (KWin's are in 120ths).
constexpr int kKwinWidth = 1280, kKwinHeight = 960;
static const char* const kKwinLayouts =
    "this case's layout can't be made on KWin: its headless outputs are 1280x960 each, scaled "
    "in steps of 1/120, and no such scale gives this layout's sizes";

// mutter is reached through its D-Bus input calls, or, where it offers
// them (mutter 46 and later) and the daemon is built with libei, its EIS.
// GnomeShell: GNOME 48's own shell on mutter, through its EIS. KWin:
// through its EIS where it offers one (Plasma 6) and the daemon is built
// with libei, else through its fake input. labwc: a second wlroots
// compositor, its outputs laid out by wlr-randr.
enum class Compositor { Sway, Mutter, MutterEis, GnomeShell, Kwin, Labwc };

static const char* NameOf(Compositor compositor)
{
    return compositor == Compositor::Sway         ? "sway"
           : compositor == Compositor::Mutter     ? "mutter"
           : compositor == Compositor::MutterEis  ? "mutter_eis"
           : compositor == Compositor::GnomeShell ? "gnome_shell"
           : compositor == Compositor::Kwin       ? "kwin"
                                                  : "labwc";
}

void PrintTo(Compositor compositor, std::ostream* out)
{
    *out << NameOf(compositor);
}

// The major version of the mutter here, 0 if none answers.
static int MutterVersion()
{
    const Finished version = RunToEnd({"mutter", "--version"});
    int major = 0;
    std::sscanf(version.output.c_str(), "mutter %d", &major);
    return major;
}

// KWin, copied into the runtime folder: Debian 12's kwin_wayland carries a
// file capability that a sandbox may not grant, and a copy runs without it.
static std::string KwinCopy()
{
    const std::string copy = kRuntime + "/kwin_wayland";
    if (access(copy.c_str(), X_OK) != 0) {
        std::string installed = RunToEnd({"sh", "-c", "command -v kwin_wayland"}).output;
        installed.resize(installed.find_first_of('\n'));
        std::filesystem::copy_file(installed, copy);
    }
    return copy;
}

// The major version of the KWin here.
static int KwinVersion()
{
    static int major = 0;
    if (major != 0)
        return major;
    const Finished version = RunToEnd({KwinCopy().c_str(), "--version"});
    const std::size_t at = version.output.find("kwin ");
    if (at != std::string::npos)
        std::sscanf(version.output.c_str() + at, "kwin %d", &major);
    return major;
}

static bool KwinEis()
{
    return KwinVersion() >= 6 && DAEMON_HAS_EIS;
}

// The Debian release here: 12, 13; 0 where /etc/os-release names none.
static int DebianRelease()
{
    std::ifstream release("/etc/os-release");
    for (std::string line; std::getline(release, line);)
        if (line.rfind("VERSION_ID=", 0) == 0)
            return std::atoi(line.c_str() +
                             std::min(line.find_first_of("0123456789"), line.size()));
    return 0;
}

// Tests that need Debian 13's packages: there the fix is to install them
// (`fix`); on an older release, they run in the Debian 13 root.
static std::string OnDebian13(const std::string& missing, const std::string& fix)
{
    if (DebianRelease() >= 13)
        return missing + " (" + fix + ")";
    return missing + ": on Debian " + std::to_string(DebianRelease()) +
           " these tests run in the Debian 13 root (tests/debian13/run)";
}

// A test about KWin alone, on another compositor.
static std::string KwinOnly(const std::string& why = "")
{
    return "a test for KWin only, run by its /kwin instance" +
           (why.empty() ? "" : " (" + why + ")");
}

// Why the daemon takes no EIS here.
static std::string NoEis(const std::string& compositor, int version, int first)
{
    if (version < first)
        return OnDebian13(compositor + " " + std::to_string(version) + " here offers no EIS (" +
                              std::to_string(first) + " and later do)",
                          "install a newer one");
    return OnDebian13("the daemon is built without libei",
                      "install libei-dev, as scripts/deps build does, and configure the build "
                      "again");
}

// An output: its size in its own pixels, its place on the desktop in
// logical ones, and its scale from those to these.
struct Place {
    int width, height, x, y;
    double scale = 1;
};

// The words for kwin_outputs, for each of the outputs (the rest off), or
// none where KWin can't show the layout.
static std::vector<std::string> KwinLayoutWords(const std::vector<Place>& layout,
                                                std::size_t outputs)
{
    std::vector<std::string> words;
    for (const Place& place : layout) {
        const double width = place.width / place.scale, height = place.height / place.scale;
        const double scale = kKwinWidth / width;
        const double twelfths = scale * 120;
        if (twelfths != static_cast<int>(twelfths) || kKwinHeight / height != scale)
            return {};
        char word[64];
        std::snprintf(word, sizeof word, "%d,%d,%.6f", place.x, place.y, scale);
        words.emplace_back(word);
    }
    words.resize(outputs, "off");
    return words;
}

struct Seen {
    std::string kind;  // enter, motion, press, release
    double x = 0, y = 0;
    unsigned button = 0;
};

static long long NowNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Waits, within the time, until `name` appears in the folder.
static bool AppearsIn(const std::string& folder, const std::string& name, int timeoutMillis)
{
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    const long long deadline = NowNanos() + timeoutMillis * 1000000LL;
    bool there = false;
    while (!(there = access((folder + "/" + name).c_str(), F_OK) == 0)) {
        pollfd ready{watch, POLLIN, 0};
        const long long left = (deadline - NowNanos()) / 1000000;
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0)
            break;
        char events[4096];
        while (read(watch, events, sizeof events) > 0) {
        }
    }
    close(watch);
    return there;
}

// Runs a program with its output in a file of the runtime folder: a pipe
// that no one reads would stop it once full.
static pid_t StartLogged(const std::vector<const char*>& argv, const std::string& log)
{
    const int fd =
        open((kRuntime + "/" + log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = Spawn({argv, 0, -1, fd});
    close(fd);
    return pid;
}

static std::string ReadLog(const std::string& log)
{
    std::ifstream in(kRuntime + "/" + log);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A child of `parent`, from /proc: -1 where it has none.
static pid_t ChildOf(pid_t parent)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const std::size_t command = stat.rfind(')');
        int ppid = 0;
        if (command != std::string::npos &&
            std::sscanf(stat.c_str() + command + 1, " %*c %d", &ppid) == 1 && ppid == parent)
            return std::stoi(name);
    }
    return -1;
}

class WaylandTest : public testing::TestWithParam<Compositor> {
  public:
    // Each mutter row where the daemon takes its route here.
    void SetUp() override
    {
        if (GetParam() == Compositor::Sway) {
            if (RunToEnd({"sh", "-c", "command -v sway"}).status != 0)
                GTEST_SKIP() << "sway is not installed here (scripts/deps test installs it)";
            if (RunToEnd({"unshare", "--user", "--map-user=1000", "--map-group=1000", "true"})
                    .status != 0)
                GTEST_SKIP() << "sway won't run as root, and no user namespace can be made here "
                                "to run it as another user";
            return;
        }
        if (GetParam() == Compositor::Labwc) {
            if (RunToEnd({"sh", "-c", "command -v labwc && command -v wlr-randr"}).status != 0)
                GTEST_SKIP() << OnDebian13("labwc or wlr-randr is not installed here",
                                           "scripts/deps test installs both");
            return;
        }
        if (GetParam() == Compositor::Kwin) {
            if (RunToEnd({"sh", "-c", "command -v kwin_wayland"}).status != 0)
                GTEST_SKIP()
                    << "kwin_wayland is not installed here (scripts/deps test installs it)";
            return;
        }
        const int version = MutterVersion();
        const bool eisHere = version >= 46 && DAEMON_HAS_EIS;
        const bool viaEis = GetParam() == Compositor::MutterEis || Shell();
        if (Shell() && RunToEnd({"sh", "-c", "command -v gnome-shell"}).status != 0)
            GTEST_SKIP() << "gnome-shell is not installed here, nor by scripts/deps: the Debian 13 "
                            "root of tests/debian13/run has it";
        if (viaEis && !DAEMON_HAS_EIS)
            GTEST_SKIP() << NoEis("mutter", 46, 46);
        if (viaEis && !eisHere)
            GTEST_SKIP() << NoEis("mutter", version, 46);
        if (GetParam() == Compositor::Mutter && eisHere)
            GTEST_SKIP() << "mutter " << version
                         << " here offers EIS, which the daemon takes rather than its D-Bus "
                            "input calls: the /mutter_eis instance runs instead";
    }

    void TearDown() override
    {
        StopAndCheck(daemon);
        if (writer >= 0)
            close(writer);
        for (pid_t pid : {standIn, seatMouse, watcher, compositor, pipewire, bus, systemBus})
            Stop(pid);
    }

    // The compositor, on headless outputs laid out so, and the observer
    // covering them all.
    void StartCompositor(const std::vector<Place>& layout)
    {
        setenv("XDG_RUNTIME_DIR", kRuntime.c_str(), 1);
        if (Wlroots())
            StartWlroots(layout);
        else if (GetParam() == Compositor::Kwin)
            StartKwin(layout);
        else
            StartMutter(layout);
        if (IsSkipped())
            return;
        TimedLine line;
        ASSERT_TRUE(ReadLine(observer, 20000, line)) << ReadLog("compositor.log");
        char socket[64];
        std::size_t covered = 0;
        ASSERT_EQ(std::sscanf(line.text.c_str(), "wayland %63s %zu", socket, &covered), 2)
            << line.text << ReadLog("compositor.log");
        ASSERT_EQ(covered, layout.size());
        socketName = socket;
    }

    // Lays the outputs out anew, while all runs.
    void ApplyLayout(const std::vector<Place>& layout)
    {
        std::string command;
        if (GetParam() == Compositor::Kwin) {
            const std::vector<std::string> words = KwinLayoutWords(layout, kwinOutputs);
            if (words.empty())
                GTEST_SKIP() << kKwinLayouts;
            command = KWIN_OUTPUTS;
            for (const std::string& word : words)
                command += " " + word;
        } else if (GetParam() == Compositor::Labwc) {
            command = "wlr-randr";
            for (std::size_t i = 0; i < outputCount; ++i)
                command += " --output HEADLESS-" + std::to_string(i + 1) +
                           (i < layout.size() ? " --on " + WlrRandrPlace(layout[i]) : " --off");
        } else if (GetParam() == Compositor::Sway) {
            for (std::size_t i = 0; i < layout.size(); ++i)
                command += "swaymsg -s " + kRuntime + "/sway-ipc.*.sock output HEADLESS-" +
                           std::to_string(i + 1) + " position " + std::to_string(layout[i].x) +
                           " " + std::to_string(layout[i].y) + " >/dev/null && ";
            command += "true";
        } else {
            // mutter's monitors, by connector and mode, in a temporary
            // configuration of its display settings.
            std::string monitors;
            for (std::size_t i = 0; i < layout.size(); ++i) {
                const Place& place = layout[i];
                monitors += std::string(i ? "," : "") + "(" + std::to_string(place.x) + "," +
                            std::to_string(place.y) + "," + std::to_string(place.scale) + ",0," +
                            (i ? "false" : "true") + ",[('Meta-" + std::to_string(i) + "','" +
                            std::to_string(place.width) + "x" + std::to_string(place.height) +
                            "@60.000',{})])";
            }
            const std::string call = "gdbus call --session --dest org.gnome.Mutter.DisplayConfig "
                                     "--object-path /org/gnome/Mutter/DisplayConfig --method "
                                     "org.gnome.Mutter.DisplayConfig.";
            command = "serial=$(" + call +
                      "GetCurrentState | sed 's/^(uint32 \\([0-9]*\\),.*/\\1/') && " + call +
                      "ApplyMonitorsConfig $serial 1 \"[" + monitors + "]\" {} >/dev/null";
        }
        const Finished applied = RunToEnd({"sh", "-c", command.c_str()});
        ASSERT_EQ(applied.status, 0) << command << "\n" << applied.output;
    }

    // The daemon and a writer, in the compositor's session; no record yet.
    void StartDaemonAndWriter()
    {
        setenv("WAYLAND_DISPLAY", socketName.c_str(), 1);
        setenv("XDG_SESSION_TYPE", "wayland", 1);
        MakeFifo();
        daemon = StartDaemon(DaemonOutput::Pipe);
        writer = OpenWriter();
        ASSERT_GE(writer, 0);
    }

    void StartDaemonInSession()
    {
        StartDaemonAndWriter();
        ASSERT_FALSE(HasFatalFailure());
        // The first record opens the daemon's way in. The seat gains its
        // pointer then (sway), and its motion is seen; or with the first
        // motion (mutter), before the observer can follow the pointer.
        WriteRecord(writer, MotionTo(2, 3));
        said = DaemonSaid();
        Seen seen;
        while (seen.kind != "pointer" && GetParam() != Compositor::Kwin)
            ASSERT_TRUE(Next(seen)) << "the seat never gained a pointer; the daemon said:\n"
                                    << said << Drain(daemon.output);
        if (Wlroots() || GetParam() == Compositor::Kwin)
            ExpectPointerAt(origin.x + 2, origin.y + 3);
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
    void ExpectPointerAt(double x, double y, int timeoutMillis = 5000)
    {
        Seen seen;
        std::string last = "nothing";
        while (Next(seen, timeoutMillis)) {
            if ((seen.kind == "enter" || seen.kind == "motion") && seen.x == x && seen.y == y)
                return;
            last = seen.kind + " " + std::to_string(seen.x) + " " + std::to_string(seen.y);
        }
        ADD_FAILURE() << "the pointer never reached (" << x << ", " << y << "), last seen: " << last
                      << "; the daemon said:\n"
                      << Drain(daemon.output);
    }

    // Each record to one of `points` lands there, in turn.
    void ExpectEachExact(std::initializer_list<std::pair<int, int>> points)
    {
        for (const auto& [x, y] : points) {
            WriteRecord(writer, MotionTo(x, y));
            ExpectPointerAt(x, y);
        }
    }

    // The record to (x, y) lands there. On mutter it may open a new session
    // (after a relayout), whose first motion gives the seat its pointer
    // before the observer can follow it: then it is written once more. On
    // KWin it may land before the observer's window is back on its moved
    // output, and the pointer leaves it; KWin says nothing more until the
    // pointer moves, so it is moved a pixel and back until the window is
    // there.
    void MoveThroughANewSession(int desktopX, int desktopY)
    {
        const int x = desktopX + origin.x, y = desktopY + origin.y;
        WriteRecord(writer, MotionTo(x, y));
        Seen seen;
        std::string path;   // what was seen instead
        bool left = false;  // the pointer is off the observer's windows
        const long long deadline = NowNanos() + 5000 * 1000000LL;
        while (NowNanos() < deadline) {
            if (!Next(seen, left ? 200 : 5000)) {
                if (!left)
                    break;
                WriteRecord(writer, MotionTo(desktopX ^ 1, desktopY));
                WriteRecord(writer, MotionTo(desktopX, desktopY));
                continue;
            }
            if ((seen.kind == "enter" || seen.kind == "motion") && seen.x == x && seen.y == y)
                return;
            left = seen.kind == "leave" || (left && seen.kind != "enter");
            if (seen.kind == "pointer")
                WriteRecord(writer, MotionTo(desktopX, desktopY));
            path += " " + seen.kind +
                    (seen.kind == "enter" || seen.kind == "motion"
                         ? " " + std::to_string(static_cast<int>(seen.x)) + "," +
                               std::to_string(static_cast<int>(seen.y))
                         : "");
        }
        ADD_FAILURE() << "the pointer never reached (" << x << ", " << y << "); seen:" << path;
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

    // How the daemon names its way in, and the compositor's end.
    std::string Route() const
    {
        return Wlroots() ? std::string(NameOf(GetParam())) + " on " + socketName +
                               " through the wlroots virtual pointer"
               : GetParam() == Compositor::Kwin
                   ? (KwinEis() ? "KWin on the session bus through its EIS"
                                : kwinServer + " on " + socketName + " through KWin's fake input")
               : GetParam() == Compositor::Mutter
                   ? "mutter on the session bus through its RemoteDesktop"
                   : "mutter on the session bus through its EIS";
    }

    bool Wlroots() const
    {
        return GetParam() == Compositor::Sway || GetParam() == Compositor::Labwc;
    }

    bool Shell() const
    {
        return GetParam() == Compositor::GnomeShell;
    }

    std::string GoneLine() const
    {
        return Wlroots() ? "Wayland compositor " + std::string(NameOf(GetParam())) + " on " +
                               socketName + " went away"
               : GetParam() != Compositor::Kwin ? "mutter went away from the session bus"
               : KwinEis()
                   ? "KWin went away from the session bus"
                   : "Wayland compositor " + kwinServer + " on " + socketName + " went away";
    }

    pid_t compositor = -1, pipewire = -1, bus = -1, systemBus = -1, watcher = -1, seatMouse = -1,
          standIn = -1;
    int observer = -1;  // the observer's lines
    std::string socketName;
    std::string said;    // the daemon's first line
    Pixel origin{0, 0};  // the desktop's top left, where the compositor has one of its own
    ChildProcess daemon;
    int writer = -1;
    bool observeNewOutputs = false;  // the observer covers outputs added later too

  private:
    // sway starts the observer itself, once its socket is up.
    // A wlroots compositor on headless outputs, which starts the observer
    // itself once its socket is up: sway, laid out by its configuration, or
    // labwc, by wlr-randr.
    void StartWlroots(const std::vector<Place>& layout)
    {
        const std::string observed = kRuntime + "/observed";
        ASSERT_EQ(mkfifo(observed.c_str(), 0666), 0);
        chmod(observed.c_str(), 0666);
        // Read and write, so that it never reads an end while no one writes.
        observer = open(observed.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(observer, 0);
        const std::string startObserver = std::string(WAYLAND_OBSERVER) +
                                          (observeNewOutputs ? " --new-outputs" : "") + " >" +
                                          observed + " 2>&1";
        outputCount = layout.size();
        const std::string count = std::to_string(outputCount);
        setenv("WLR_BACKENDS", "headless", 1);
        setenv("WLR_HEADLESS_OUTPUTS", count.c_str(), 1);
        setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
        setenv("WLR_RENDERER", "pixman", 1);
        if (GetParam() == Compositor::Labwc) {
            std::string command = "wlr-randr";
            for (std::size_t i = 0; i < layout.size(); ++i)
                command += " --output HEADLESS-" + std::to_string(i + 1) + " --custom-mode " +
                           std::to_string(layout[i].width) + "x" +
                           std::to_string(layout[i].height) + " " + WlrRandrPlace(layout[i]);
            const std::string config = kRuntime + "/labwc";
            std::filesystem::create_directories(config);
            // labwc splits its start-up command as a shell would, and runs it
            // without one.
            const std::string startup = "sh -c '" + command + " && exec " + startObserver + "'";
            compositor = StartLogged({"labwc", "-C", config.c_str(), "-s", startup.c_str()},
                                     "compositor.log");
            return;
        }
        const std::string config = kRuntime + "/sway.config";
        {
            std::ofstream out(config);
            for (std::size_t i = 0; i < layout.size(); ++i)
                out << "output HEADLESS-" << i + 1 << " mode " << layout[i].width << "x"
                    << layout[i].height << " position " << layout[i].x << " " << layout[i].y
                    << " scale " << layout[i].scale << "\n";
            out << "default_border none\nxwayland disable\n"
                << "exec " << startObserver << "\n";
        }
        compositor = StartLogged({"unshare", "--user", "--map-user=1000", "--map-group=1000", "--",
                                  "sway", "-c", config.c_str()},
                                 "compositor.log");
    }

    static std::string WlrRandrPlace(const Place& place)
    {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", place.scale);
        return "--pos " + std::to_string(place.x) + "," + std::to_string(place.y) + " --scale " +
               scale;
    }

    std::size_t outputCount = 0;  // the wlroots compositor's, on or off

    // A bus of the test's own at this address: -1 where it didn't start.
    pid_t StartBus(const std::string& address)
    {
        const std::string listen = "--address=" + address;
        const ChildProcess dbus = StartProgram({"dbus-daemon", "--session", "--nofork",
                                                "--nosyslog", "--print-address=1", listen.c_str()});
        TimedLine line;
        EXPECT_TRUE(ReadLine(dbus.output, 10000, line)) << Drain(dbus.output);
        return dbus.pid;
    }

    // A session bus and PipeWire of the test's own, mutter on them, then
    // the observer. gnome-shell also wants a system bus: one of the test's
    // own stands in, with no services on it.
    void StartMutter(const std::vector<Place>& layout)
    {
        const std::string address = "unix:path=" + kRuntime + "/bus";
        bus = StartBus(address);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        if (Shell()) {
            const std::string system = "unix:path=" + kRuntime + "/system_bus";
            systemBus = StartBus(system);
            setenv("DBUS_SYSTEM_BUS_ADDRESS", system.c_str(), 1);
        }

        // A scale other than 1 in mutter's logical layout mode, as GNOME
        // sets it for fractional scaling; else mutter's own mode.
        if (std::any_of(layout.begin(), layout.end(),
                        [](const Place& p) { return p.scale != 1; })) {
            const std::string settings = kRuntime + "/config/glib-2.0/settings";
            std::filesystem::create_directories(settings);
            std::ofstream(settings + "/keyfile")
                << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
            setenv("XDG_CONFIG_HOME", (kRuntime + "/config").c_str(), 1);
            setenv("GSETTINGS_BACKEND", "keyfile", 1);
        }

        pipewire = StartLogged({"pipewire"}, "pipewire.log");
        ASSERT_TRUE(AppearsIn(kRuntime, "pipewire-0", 10000)) << "PipeWire did not start";

        std::vector<std::string> arguments = {"mutter", "--headless", "--wayland", "--no-x11"};
        if (Shell()) {
            // GNOME's user session, without what would come between the
            // pointer and the observer: the overview it opens at start-up,
            // and banners at the top of the screen.
            const std::string modes = kRuntime + "/share/gnome-shell/modes";
            std::filesystem::create_directories(modes);
            std::ofstream(modes + "/pointerpipe-test.json")
                << R"({"parentMode": "user", "hasOverview": false, "hasNotifications": false})"
                << "\n";
            setenv("XDG_DATA_DIRS", (kRuntime + "/share:/usr/share").c_str(), 1);
            arguments[0] = "gnome-shell";
            arguments.emplace_back("--mode=pointerpipe-test");
        }
        for (const Place& place : layout)
            arguments.push_back("--virtual-monitor=" + std::to_string(place.width) + "x" +
                                std::to_string(place.height));
        std::vector<const char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        compositor = StartLogged(argv, "compositor.log");
        const Finished up = RunToEnd(
            {"gdbus", "wait", "--session", "--timeout", "20", "org.gnome.Mutter.RemoteDesktop"}, "",
            25000);
        ASSERT_EQ(up.status, 0) << up.output << ReadLog("compositor.log");
        ApplyLayout(layout);

        StartObserver();
    }

  public:
    // KWin's virtual outputs, laid out so, on a session bus of the test's
    // own. Every client is offered fake input unless `grantChecked`; Plasma
    // 6's edge barriers are off unless `kwinBarriers`, as they move the
    // records that cross from one output to another.
    void StartKwin(const std::vector<Place>& layout, bool grantChecked = false)
    {
        const std::vector<std::string> words = KwinLayoutWords(layout, layout.size());
        if (words.empty())
            GTEST_SKIP() << kKwinLayouts;
        setenv("XDG_RUNTIME_DIR", kRuntime.c_str(), 1);
        socketName = "wayland-0";
        if (!kwinBarriers) {
            std::filesystem::create_directories(kRuntime + "/config");
            std::ofstream(kRuntime + "/config/kwinrc")
                << "[EdgeBarrier]\nCornerBarrier=false\nEdgeBarrier=0\n";
            setenv("XDG_CONFIG_HOME", (kRuntime + "/config").c_str(), 1);
        }
        const std::string address = "unix:path=" + kRuntime + "/bus";
        bus = StartBus(address);
        setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        const std::string copy = KwinCopy();
        if (grantChecked)
            unsetenv("KWIN_WAYLAND_NO_PERMISSION_CHECKS");
        else
            setenv("KWIN_WAYLAND_NO_PERMISSION_CHECKS", "1", 1);
        kwinOutputs = layout.size();
        const std::string width = std::to_string(kKwinWidth);
        const std::string height = std::to_string(kKwinHeight);
        const std::string count = std::to_string(kwinOutputs);
        std::vector<const char*> argv = {copy.c_str(),     "--virtual",   "--width",
                                         width.c_str(),    "--height",    height.c_str(),
                                         "--output-count", count.c_str(), "--no-global-shortcuts"};
        if (kwinWrapped) {
            // As Plasma runs it: the wrapper makes the socket (the first free
            // name, wayland-0 here) and runs kwin_wayland from PATH, the copy.
            setenv("PATH", (kRuntime + ":" + std::getenv("PATH")).c_str(), 1);
            argv.front() = "kwin_wayland_wrapper";
        } else {
            argv.insert(argv.end(), {"--socket", "wayland-0"});
        }
        if (!kwinLocks)
            argv.push_back("--no-lockscreen");
        compositor = StartLogged(argv, "compositor.log");
        ASSERT_TRUE(AppearsIn(kRuntime, "wayland-0", 20000)) << ReadLog("compositor.log");
        if (kwinWrapped)
            kwinServer = ProcessName(compositor);
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        ApplyLayout(layout);
        StartObserver();
    }

    bool kwinBarriers = false;  // as Plasma 6 sets them
    bool kwinLocks = false;     // with Plasma's lock screen
    bool kwinWrapped = false;   // under kwin_wayland_wrapper, `compositor` then
    // Who serves KWin's socket, as the daemon names it: its wrapper's comm
    // (cut to 15 characters) where that made the socket.
    std::string kwinServer = "kwin_wayland";
    std::size_t kwinOutputs = 0;  // KWin's, laid out or off

  public:
    void StartObserver()
    {
        setenv("WAYLAND_DISPLAY", "wayland-0", 1);
        const ChildProcess watching = observeNewOutputs
                                          ? StartProgram({WAYLAND_OBSERVER, "--new-outputs"})
                                          : StartProgram({WAYLAND_OBSERVER});
        watcher = watching.pid;
        observer = watching.output;
    }
};

// A compositor with these outputs, or the row skipped where it can't have
// them (KWin's).
#define START_COMPOSITOR(...)                                                                      \
    StartCompositor(__VA_ARGS__);                                                                  \
    if (IsSkipped() || HasFatalFailure())                                                          \
    return

TEST_P(WaylandTest, CornersAndCentreOfOneOutputAreExact)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    struct Case {
        int x, y;
    } const cases[] = {{0, 0}, {1023, 0}, {1023, 767}, {0, 767}, {511, 383}, {3000, -50}};
    for (const Case& c : cases) {
        WriteRecord(writer, MotionTo(c.x, c.y));
        ExpectPointerAt(std::clamp(c.x, 0, 1023), std::clamp(c.y, 0, 767));
    }
    EXPECT_EQ(said, "pointerpipe: pointer input goes to " + Route());
}

// The route's state is its instance's: two instances of the session's
// route open on one compositor, in this process, each on a connection of
// its own, and the second moves the pointer after the first has closed.
TEST_P(WaylandTest, TwoInstancesOfTheRouteHoldTheirOwnState)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    setenv("WAYLAND_DISPLAY", socketName.c_str(), 1);
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    const std::vector<::Route*> first = CreateRoutes(SessionRoutes());
    const std::vector<::Route*> second = CreateRoutes(SessionRoutes());
    OpenResult opened;
    ::Route* one = OpenFirstRoute(first, opened);
    ASSERT_NE(one, nullptr) << opened.reason;
    ::Route* two = OpenFirstRoute(second, opened);
    ASSERT_NE(two, nullptr) << opened.reason;
    EXPECT_EQ(one->ops, two->ops);
    EXPECT_NE(one->ops->connection(*one), two->ops->connection(*two));
    DestroyRoute(one);
    // Sent again until seen: a seat that gains its pointer with the route's
    // device shows the first motions before the observer follows it.
    const long long deadline = Now() + 10000 * kNanosPerMilli;
    Seen seen;
    bool there = false;
    while (!there && Now() < deadline) {
        CarryOut(PlanRecord(0, DecodeRecord(MotionTo(300 + origin.x, 200 + origin.y))), *two,
                 [](int) { return true; });
        while (two->ops->sendWhatFits(*two) && two->ops->blockedOn(*two) != 0 &&
               AwaitSocket(two->ops->connection(*two), two->ops->blockedOn(*two), deadline)) {
        }
        while (!there && Next(seen, 500))
            there = (seen.kind == "enter" || seen.kind == "motion") && seen.x == 300 + origin.x &&
                    seen.y == 200 + origin.y;
        ASSERT_TRUE(two->ops->takeIncoming(*two)) << "the second instance lost its compositor";
    }
    EXPECT_TRUE(there) << "the second instance never moved the pointer to (300, 200)";
    for (const std::vector<::Route*>& routes : {first, second})
        for (::Route* route : routes)
            if (route != one)
                DestroyRoute(route);
}

TEST_P(WaylandTest, TwoOutputsSideBySideWithAnOffset)
{
    // The desktop is their bounding box: 1824 by 700, from (0, 0).
    START_COMPOSITOR({{1024, 768, 0, 0}, {800, 600, 1024, 100}});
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

TEST_P(WaylandTest, TheDesktopFollowsTheLayout)
{
    START_COMPOSITOR({{1024, 768, 0, 0}, {800, 600, 1024, 0}});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(1500, 300));
    ExpectPointerAt(1500, 300);
    // The second output moves to the left of the first: the desktop's
    // (0, 0) is its top left now.
    ApplyLayout({{1024, 768, 800, 0}, {800, 600, 0, 0}});
    MoveThroughANewSession(100, 100);
    WriteRecord(writer, MotionTo(1823, 767));
    ExpectPointerAt(1823, 767);
    WriteRecord(writer, MotionTo(799, 599));
    ExpectPointerAt(799, 599);
}

// GNOME's fractional scaling: a monitor of 2048 by 1536 pixels at scale 2
// shows 1024 by 768 of the desktop, beside one at scale 1.
TEST_P(WaylandTest, AScaledMonitorIsExact)
{
    START_COMPOSITOR({{2048, 1536, 0, 0, 2}, {1024, 768, 1024, 0}});
    StartDaemonInSession();
    ExpectEachExact({{100, 100}, {1000, 700}, {1023, 767}, {600, 300}, {1500, 300}, {2047, 767}});
}

// A connected monitor switched off (a closed lid): the desktop is what the
// others show.
TEST_P(WaylandTest, ADisabledMonitorIsLeftOut)
{
    if (GetParam() == Compositor::Sway)
        GTEST_SKIP() << "sway's outputs are laid out by sway's own commands, which the tests "
                        "use for positions only";
    START_COMPOSITOR({{1024, 768, 0, 0}, {800, 600, 1024, 0}});
    ApplyLayout({{1024, 768, 0, 0}});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(1000, 700));
    ExpectPointerAt(1000, 700);
    WriteRecord(writer, MotionTo(1500, 300));  // where the other was
    ExpectPointerAt(1023, 300);
}

// At a relayout the daemon's remote desktop session ends, and mutter
// releases what it held: the new session presses it again. The seat has a mouse of its
// own, as on a real desktop, so that the observer keeps its pointer.
TEST_P(WaylandTest, ADragOutlivesARelayout)
{
    if (GetParam() == Compositor::Sway)
        GTEST_SKIP() << "sway keeps the virtual pointer, and its buttons, through a relayout";
    constexpr uint16_t kAllUp = 0x2;
    START_COMPOSITOR({{1024, 768, 0, 0}, {800, 600, 1024, 0}});
    if (GetParam() != Compositor::Kwin) {
        const ChildProcess mouse = StartProgram({SEAT_MOUSE});
        seatMouse = mouse.pid;
        TimedLine ready;
        ASSERT_TRUE(ReadLine(mouse.output, 10000, ready)) << Drain(mouse.output);
    }
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
    ExpectButton("press", 272);
    ApplyLayout({{1024, 768, 800, 0}, {800, 600, 0, 0}});
    // The first record may reach the old session, before the daemon has
    // heard of the relayout; the second reaches the new one.
    bool held = true;  // as the observer sees the left button
    for (const int x : {1100, 1101}) {
        WriteRecord(writer, MotionTo(x, 300, kButton1Mask));
        Seen seen;
        while (Next(seen) && !(seen.kind == "motion" && seen.x == x && seen.y == 300))
            if (seen.button == 272)
                held = seen.kind == "press";
    }
    EXPECT_TRUE(held) << "the drag ended at the relayout";
    WriteRecord(writer, MotionTo(1102, 300, kAllUp));
    ExpectButton("release", 272);
}

// Monitors left of and above the first one's (0, 0), at the start and
// after a relayout: every corner of each is reached. libei takes a region's
// offset unsigned and drops a point in such a region silently, so on KWin
// the daemon takes KWin's fake input there instead.
TEST_P(WaylandTest, MonitorsLeftOfAndAboveTheOriginAreReached)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly("the tests lay out the other compositors' monitors from (0, 0)");
    const std::vector<Place> left = {{1024, 768, -1024, -300}, {1024, 768, 0, 0}};
    const std::vector<Place> above = {{800, 600, 200, -600}, {1024, 768, 0, 0}};
    START_COMPOSITOR(left);
    origin = {-1024, -300};
    StartDaemonInSession();
    bool relaidOut = false;
    for (const std::vector<Place>* layout : {&left, &above}) {
        if (layout != &left) {
            ApplyLayout(*layout);
            relaidOut = true;
        }
        origin = {INT32_MAX, INT32_MAX};
        for (const Place& place : *layout)
            origin = {std::min(origin.x, place.x), std::min(origin.y, place.y)};
        for (const Place& place : *layout) {
            const int width = static_cast<int>(place.width / place.scale);
            const int height = static_cast<int>(place.height / place.scale);
            for (const auto& [x, y] : {std::pair{place.x, place.y},
                                       {place.x + width - 1, place.y + height - 1},
                                       {place.x + width / 2, place.y + height / 2}}) {
                if (relaidOut) {
                    MoveThroughANewSession(x - origin.x, y - origin.y);
                } else {
                    WriteRecord(writer, MotionTo(x - origin.x, y - origin.y));
                    ExpectPointerAt(x, y);
                }
                relaidOut = false;
                ASSERT_FALSE(HasFailure()) << "at (" << x << ", " << y << ") of a monitor at ("
                                           << place.x << ", " << place.y << ")";
            }
        }
    }
}

// Where KWin grants its fake input to no one, the daemon says once why a
// monitor left of (0, 0) can't be reached, and a record there goes to the
// nearest point of a monitor that can.
TEST_P(WaylandTest, AMonitorKwinsEisCantReachIsSaidOnce)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly("its EIS");
    if (!KwinEis())
        GTEST_SKIP() << NoEis("KWin", KwinVersion(), 6);
    StartKwin({{1024, 768, -1024, -300}, {1024, 768, 0, 0}}, true);
    ASSERT_FALSE(HasFatalFailure());
    origin = {-2, -3};  // the first record, to (-1022, -297), lands at (0, 0)
    StartDaemonInSession();
    EXPECT_EQ(said, "pointerpipe: KWin's EIS can't reach a monitor left of or above KWin's "
                    "(0, 0): libei drops a point there, and kwin_wayland on wayland-0 offers no "
                    "KWin fake input to " +
                        std::filesystem::canonical(POINTERPIPE_DAEMON).string() +
                        ": KWin grants it to a program that an installed .desktop file names, "
                        "and none names it (pointerpipe.desktop, installed with the daemon, "
                        "names the daemon's installed path): records there go to the nearest "
                        "monitor it reaches");
    WriteRecord(writer, MotionTo(1524, 400));
    ExpectPointerAt(500, 100);
    WriteRecord(writer, MotionTo(100, 700));  // (-924, 400)
    ExpectPointerAt(0, 400);
    TimedLine line;
    ASSERT_TRUE(ReadLine(daemon.output, 2000, line));
    EXPECT_EQ(line.text, "pointerpipe: pointer input goes to " + Route());
    EXPECT_FALSE(ReadLine(daemon.output, 500, line)) << "said again: " << line.text;
}

// KWin replaces its EIS device at every relayout: a second output turned
// off and on again between clicks on the first. Every motion and every
// click arrives, each release too, and the daemon lives through it.
TEST_P(WaylandTest, RelayoutsInQuickSuccessionLoseNoInput)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly("mutter's sessions end at a relayout, and wlroots keeps its "
                                 "virtual pointer through one");
    constexpr uint16_t kAllUp = 0x2;
    constexpr int kRelayouts = 40;
    const std::vector<Place> both = {{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
    START_COMPOSITOR(both);
    StartDaemonInSession();
    for (int i = 0; i < kRelayouts; ++i) {
        // A daemon held up meanwhile hears of several at once.
        if (i % 8 == 4)
            kill(daemon.pid, SIGSTOP);
        if (i % 2 == 0)
            ApplyLayout({both[0]});
        else
            ApplyLayout(both);
        if (i % 8 == 7)
            kill(daemon.pid, SIGCONT);
        ASSERT_FALSE(HasFatalFailure());
        for (const RecordBytes& record :
             {MotionTo(100 + i, 200, kButton1Mask), MotionTo(100 + i, 300, kAllUp)}) {
            try {
                WriteRecord(writer, record);
            } catch (const std::exception& error) {
                FAIL() << error.what() << " at relayout " << i << "; the daemon said:\n"
                       << Drain(daemon.output);
            }
        }
    }
    int presses = 0, releases = 0;
    std::vector<bool> moved(2 * kRelayouts);
    Seen seen;
    while (releases < kRelayouts && Next(seen, 3000)) {
        presses += seen.kind == "press" && seen.button == 272;
        releases += seen.kind == "release" && seen.button == 272;
        const int i = static_cast<int>(seen.x) - 100;
        if ((seen.kind == "motion" || seen.kind == "enter") && i >= 0 && i < kRelayouts &&
            (seen.y == 200 || seen.y == 300))
            moved[2 * i + (seen.y == 300)] = true;
    }
    const std::string output = Drain(daemon.output);
    EXPECT_EQ(presses, kRelayouts) << "the daemon said:\n" << output;
    EXPECT_EQ(releases, kRelayouts) << "the daemon said:\n" << output;
    EXPECT_EQ(std::count(moved.begin(), moved.end(), true), 2 * kRelayouts) << "motions lost";
    EXPECT_FALSE(WaitForExit(daemon.pid, 0).has_value()) << "the daemon died; it said:\n" << output;
    EXPECT_EQ(output.find("libei"), std::string::npos) << output;
}

// A stop that the daemon takes before it hears that KWin has replaced its
// EIS device (stopped while KWin relays out), a button held: the release
// sent to the old device is lost with it, and goes again to the new one
// before the daemon ends.
TEST_P(WaylandTest, AStopDuringARelayoutReleasesTheButton)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    const std::vector<Place> both = {{1024, 768, 0, 0}, {1024, 768, 1024, 0}};
    START_COMPOSITOR(both);
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
    ExpectButton("press", 272);
    kill(daemon.pid, SIGSTOP);
    ApplyLayout({both[0]});
    kill(daemon.pid, SIGTERM);
    kill(daemon.pid, SIGCONT);
    ExpectButton("release", 272);
}

// Any client of the session bus may send mutter's and GNOME's signals:
// only their owners' count. A spoofed relayout would strand the held
// button in a session given up; a spoofed lock would flood the log.
TEST_P(WaylandTest, SignalsFromOthersThanTheirOwnersChangeNothing)
{
    if (Wlroots() || (GetParam() == Compositor::Kwin && !KwinEis()))
        GTEST_SKIP() << "the Wayland socket's routes take no bus signals";
    constexpr uint16_t kAllUp = 0x2;
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
    ExpectButton("press", 272);
    const std::string emit = "for i in 1 2 3; do gdbus emit --session --object-path "
                             "/org/gnome/Mutter/DisplayConfig --signal "
                             "org.gnome.Mutter.DisplayConfig.MonitorsChanged && gdbus emit "
                             "--session --object-path /org/gnome/ScreenSaver --signal "
                             "org.gnome.ScreenSaver.ActiveChanged true && gdbus emit --session "
                             "--object-path /org/freedesktop/ScreenSaver --signal "
                             "org.freedesktop.ScreenSaver.ActiveChanged true || exit 1; done";
    ASSERT_EQ(RunToEnd({"sh", "-c", emit.c_str()}).status, 0);
    WriteRecord(writer, MotionTo(301, 200, kAllUp));
    ExpectButton("release", 272);
    TimedLine line;
    EXPECT_FALSE(ReadLine(daemon.output, 500, line)) << "said: " << line.text;
}

TEST_P(WaylandTest, AStopReleasesTheButtonsItPressed)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask | kButton3Mask));
    ExpectButton("press", 273);
    kill(daemon.pid, SIGTERM);
    ExpectButton("release", 272);
    ExpectButton("release", 273);
}

// A daemon killed with both buttons down can't release them. Where the
// compositor keeps a dead client's buttons down, the next daemon releases
// them before its first record, as the X route does; where it releases
// them itself, nothing more is seen. The seat has a mouse of its own, as on
// a real desktop, so that the observer keeps its pointer meanwhile.
TEST_P(WaylandTest, AKilledDaemonsButtonsAreReleasedByTheNext)
{
    if (Wlroots())
        GTEST_SKIP() << "sway and labwc keep the buttons down too, but take the pointer from the "
                        "client as the daemon's device goes: no client sees the release";
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << "mutter releases a remote desktop session's buttons at its end";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    const ChildProcess mouse = StartProgram({WAYLAND_SEAT_MOUSE});
    seatMouse = mouse.pid;
    TimedLine ready;
    ASSERT_TRUE(ReadLine(mouse.output, 10000, ready)) << Drain(mouse.output);
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask | kButton3Mask));
    ExpectButton("press", 273);
    kill(daemon.pid, SIGKILL);
    ASSERT_TRUE(WaitForExit(daemon.pid, 5000).has_value());
    daemon.pid = -1;
    close(writer);
    // Then a daemon after it, and one after that, each with a record of
    // no button down: only the first of them has anything to release.
    for (const int x : {310, 320}) {
        daemon = StartDaemon(DaemonOutput::Pipe);
        writer = OpenWriter();
        ASSERT_GE(writer, 0);
        WriteRecord(writer, MotionTo(x, 210));
        std::vector<unsigned> released;
        Seen seen;
        while (Next(seen) && !(seen.kind == "motion" && seen.x == x && seen.y == 210))
            if (seen.kind == "release")
                released.push_back(seen.button);
        std::sort(released.begin(), released.end());
        const std::vector<unsigned> owed =
            x == 310 ? std::vector<unsigned>{272, 273} : std::vector<unsigned>{};
        EXPECT_EQ(released, owed) << "after the daemon at " << x;
        StopAndCheck(daemon);
        close(writer);
        writer = -1;
    }
}

// Button 3 alone, held by a record that released button 1 on the way.
TEST_P(WaylandTest, AStopReleasesButton3HeldAlone)
{
    if (GetParam() != Compositor::Sway)
        GTEST_SKIP() << "the stop's releases are the daemon's own, whatever the route: its "
                        "/sway instance shows it";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
    ExpectButton("press", 272);
    WriteRecord(writer, MotionTo(301, 200, kButton3Mask));
    ExpectButton("press", 273);
    kill(daemon.pid, SIGTERM);
    ExpectButton("release", 273);
    const std::optional<int> status = WaitForExit(daemon.pid, 2000);
    ASSERT_TRUE(status.has_value()) << "still running";
    daemon.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
}

// A stop in a burst, while a record waits for its turn at a mouse's rate:
// the record in hand is carried out, then the daemon ends by the signal.
// What it read is what the pipe lost; every one of those records lands.
TEST_P(WaylandTest, AStopInABurstFinishesTheRecordInHand)
{
    if (GetParam() != Compositor::Sway)
        GTEST_SKIP() << "the wait for a record's turn is the daemon's own, whatever the route, "
                        "and sway shows every motion";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    constexpr int kRecords = 3000;
    std::string burst;
    for (int i = 0; i < kRecords; ++i) {
        const Pixel pixel = PixelOf(i);
        const RecordBytes record = MotionTo(pixel.x, pixel.y);
        burst.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    WriteAll(writer, burst.data(), burst.size());
    std::vector<long> reached;  // the records seen, by index
    Seen seen;
    const auto take = [&](std::size_t until, int timeoutMillis) {
        while (reached.size() < until && Next(seen, timeoutMillis)) {
            const long index = IndexOf(static_cast<int>(seen.x), static_cast<int>(seen.y));
            if (seen.kind == "motion" && seen.x >= 10 && seen.x < 1010 && index >= 0 &&
                index < kRecords)
                reached.push_back(index);
        }
    };
    take(500, 5000);  // well past the first burst: one record a millisecond now
    ASSERT_EQ(reached.size(), 500u) << "the burst stopped short";
    kill(daemon.pid, SIGTERM);
    const std::optional<int> status = WaitForExit(daemon.pid, 2000);
    ASSERT_TRUE(status.has_value()) << "still running";
    daemon.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
    const int unread = UnreadBytes(writer);
    ASSERT_EQ(unread % static_cast<int>(kRecordSize), 0);
    const long read = kRecords - unread / static_cast<long>(kRecordSize);
    ASSERT_LT(read, kRecords) << "the stop came after the burst";
    take(kRecords, 1000);  // what the compositor still had to tell
    EXPECT_EQ(reached.back(), read - 1) << "of " << read << " records read";
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(read));
}

TEST_P(WaylandTest, EachButtonClicks)
{
    constexpr uint16_t kAllUp = 0x2;  // 0 would report no buttons at all
    START_COMPOSITOR({{1024, 768, 0, 0}});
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

// mutter takes a window for hung after 400 motions that it gave it no time
// to answer, and sway and KWin hand the client every motion at once, which
// stopped a slow one: the daemon keeps every compositor to a mouse's rate,
// so the burst takes about 5 s. sway, labwc and KWin show every motion;
// mutter merges the motions that queue up in it between its frames (a
// loaded machine saw 4,920 of 5,000), so there each one seen must be a
// record's, in order, through the last. Through EIS a round trip answers a
// batch of records, not each: the daemon wakes about once a record, for
// its turn (0.90 to 0.96 times, 0.70 to 0.80 beside 16 busy loops; a round
// trip after each record woke it 1.63 to 1.69 times). Only its own
// wake-ups count: a loaded machine put it off the CPU up to 1.4 times a
// record besides.
TEST_P(WaylandTest, ABurstArrivesWhole)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    constexpr int kRecords = 5000;
    std::string burst;
    for (int i = 0; i < kRecords; ++i) {
        const Pixel pixel = PixelOf(i);
        const RecordBytes record = MotionTo(pixel.x, pixel.y);
        burst.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    const long long switches = ProcessWakeUps(daemon.pid);
    const long long preempted = ProcessPreemptions(daemon.pid);
    WriteAll(writer, burst.data(), burst.size());
    std::vector<long> reached;  // the records seen, by index
    Seen seen;
    while ((reached.empty() || reached.back() != kRecords - 1) && Next(seen)) {
        if (seen.kind == "leave") {
            ADD_FAILURE() << "the pointer left the observer after " << reached.size() << " records";
            break;
        }
        const long index = IndexOf(static_cast<int>(seen.x), static_cast<int>(seen.y));
        if (seen.x >= 10 && seen.x < 1010 && index >= 0 && index < kRecords)
            reached.push_back(index);
    }
    ASSERT_FALSE(reached.empty());
    EXPECT_EQ(reached.back(), kRecords - 1) << "the burst stopped short";
    EXPECT_TRUE(std::is_sorted(reached.begin(), reached.end())) << "motions out of order";
    if (Wlroots() || GetParam() == Compositor::Kwin) {
        EXPECT_EQ(reached.size(), static_cast<std::size_t>(kRecords));
    }
    if (KwinEis() || GetParam() == Compositor::MutterEis || Shell()) {
        const double wakeUps =
            static_cast<double>(ProcessWakeUps(daemon.pid) - switches) / kRecords;
        std::printf("the daemon's wake-ups per record: %.2f, preemptions %.2f\n", wakeUps,
                    static_cast<double>(ProcessPreemptions(daemon.pid) - preempted) / kRecords);
        EXPECT_LT(wakeUps, 1.3);
    }
    const std::string output = Drain(daemon.output);
    EXPECT_EQ(output.find("refuses"), std::string::npos) << output;
}

// tests/cases/*.t, the files the X rows run, on the compositor: one output
// of 1024x768 with the pointer first at its centre, as on X; its buttons by
// their Linux codes. Each case with a daemon of its own. mutter merges the
// motions that come within one of its frames, so there a case's motions
// can't each be seen.
TEST_P(WaylandTest, TheCasesFilesShowAsOnX)
{
    if (!Wlroots() && GetParam() != Compositor::Kwin)
        GTEST_SKIP() << "mutter merges the motions that come within one of its frames";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    for (const Case& c : ReadCases()) {
        WriteRecord(writer, MotionTo(512, 384));
        ExpectPointerAt(512, 384);
        const ChildProcess send = StartWriter({POINTERPIPE_SEND});
        WriteAll(send.input, c.script.data(), c.script.size());
        close(send.input);
        ASSERT_TRUE(WaitForExit(send.pid, 10000).has_value()) << c.name;
        WriteRecord(writer, MotionTo(1013, 757));
        std::vector<std::string> seen;
        Seen event;
        while (Next(event) && !(event.kind == "motion" && event.x == 1013 && event.y == 757)) {
            if (event.kind == "motion" || event.kind == "enter")
                seen.push_back("motion " + std::to_string(static_cast<int>(event.x)) + " " +
                               std::to_string(static_cast<int>(event.y)));
            else if (event.kind == "press" || event.kind == "release")
                seen.push_back(event.kind + (event.button == 272 ? " 1" : " 3"));
        }
        EXPECT_EQ(seen, c.expected) << c.name;
        // Each case starts from a daemon's start, with no button down.
        StopAndCheck(daemon);
        close(writer);
        daemon = StartDaemon(DaemonOutput::Pipe);
        writer = OpenWriter();
        ASSERT_GE(writer, 0);
    }
}

// A monitor plugged in while the daemon runs: the very first record to a
// point on it lands there, as the daemon has asked about the new output
// when the compositor told of it, not with that record. sway's headless
// outputs can't be switched off and on again, but sway makes new ones.
TEST_P(WaylandTest, TheFirstRecordOnAnAddedMonitorIsExact)
{
    if (!Wlroots() && (GetParam() != Compositor::Kwin || KwinEis()))
        GTEST_SKIP() << "the daemon learns this compositor's monitors from its session bus or "
                        "EIS, not from its Wayland socket's outputs";
    observeNewOutputs = true;
    const std::vector<Place> both = {{1024, 768, 0, 0}, {800, 600, 1024, 0}};
    if (GetParam() == Compositor::Sway) {
        START_COMPOSITOR({both[0]});
        StartDaemonInSession();
        const std::string add = "swaymsg -s " + kRuntime +
                                "/sway-ipc.*.sock output HEADLESS-2 mode 800x600 position 1024 0 "
                                ">/dev/null && swaymsg -s " +
                                kRuntime + "/sway-ipc.*.sock create_output";
        const Finished added = RunToEnd({"sh", "-c", add.c_str()});
        ASSERT_EQ(added.status, 0) << added.output;
    } else {
        START_COMPOSITOR(both);
        ApplyLayout({both[0]});
        StartDaemonInSession();
        ApplyLayout(both);
    }
    Seen seen;
    while (seen.kind != "shown")
        ASSERT_TRUE(Next(seen)) << "the observer never covered the added monitor";
    WriteRecord(writer, MotionTo(1500, 300));
    ExpectPointerAt(1500, 300);
}

// A seat with no pointer of its own (a kiosk; and these headless seats):
// it gains one with the daemon's device, and its clients take that up a
// little later. None of the records from the very first on is lost to
// that: a burst written at once shows whole, each record once (mutter
// tells of an enter and a motion at the first).
TEST_P(WaylandTest, ASeatWithNoOtherPointerGetsEveryRecord)
{
    if (GetParam() == Compositor::Mutter)
        GTEST_SKIP() << "mutter merges the motions that come within one of its frames";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    Seen seen;
    if (Next(seen, 300) && seen.kind == "pointer")
        GTEST_SKIP() << "the seat here has a pointer before the daemon's";
    StartDaemonAndWriter();
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kRecords = 300;
    std::string burst;
    for (int i = 0; i < kRecords; ++i) {
        const Pixel pixel = PixelOf(i);
        const RecordBytes record = MotionTo(pixel.x, pixel.y);
        burst.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    WriteAll(writer, burst.data(), burst.size());
    std::vector<long> reached;  // the records seen, by index
    while ((reached.empty() || reached.back() != kRecords - 1) && Next(seen)) {
        const long index = IndexOf(static_cast<int>(seen.x), static_cast<int>(seen.y));
        if ((seen.kind == "enter" || seen.kind == "motion") && index >= 0 && index < kRecords &&
            (reached.empty() || reached.back() != index))
            reached.push_back(index);
    }
    ASSERT_FALSE(reached.empty()) << Drain(daemon.output);
    EXPECT_EQ(reached.front(), 0) << "records lost before the seat's clients had its pointer";
    EXPECT_EQ(reached.size(), static_cast<std::size_t>(kRecords));
}

TEST_P(WaylandTest, TheDaemonEndsWithItsCompositor)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    WriteRecord(writer, MotionTo(50, 60));
    ExpectPointerAt(50, 60);
    Stop(compositor);
    compositor = -1;
    const std::optional<int> status = WaitForExit(daemon.pid, 5000);
    ASSERT_TRUE(status.has_value()) << "the daemon outlived its compositor";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    daemon.pid = -1;
    std::string said = Drain(daemon.output);
    EXPECT_NE(said.find(GoneLine()), std::string::npos) << said;
}

// A compositor busy with its start (stopped here, longer than a second,
// across the daemon's first open) has taken the daemon's connection: the
// first record is kept until it answers, and lands.
TEST_P(WaylandTest, TheFirstRecordWaitsForABusyCompositor)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonAndWriter();
    ASSERT_FALSE(HasFatalFailure());
    kill(compositor, SIGSTOP);
    WriteRecord(writer, MotionTo(300, 200));
    // The daemon opens within a second of its first writer: the open
    // waits 1.5 s at least, and no more than 2.5 s.
    pollfd none{-1, 0, 0};
    poll(&none, 1, 2500);
    kill(compositor, SIGCONT);
    const std::string first = DaemonSaid();
    EXPECT_EQ(first.rfind("pointerpipe: pointer input goes to ", 0), 0) << first;
    ExpectPointerAt(300, 200);
}

// That wait is within a stop's reach: a stop ends it within the bound of
// one attempt, a second.
TEST_P(WaylandTest, AStopEndsTheWaitForABusyCompositor)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonAndWriter();
    ASSERT_FALSE(HasFatalFailure());
    kill(compositor, SIGSTOP);
    WriteRecord(writer, MotionTo(300, 200));
    pollfd none{-1, 0, 0};
    poll(&none, 1, 2500);  // the daemon waits on the compositor by then
    kill(daemon.pid, SIGTERM);
    const std::optional<int> status = WaitForExit(daemon.pid, 2000);
    kill(compositor, SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the daemon waited on past its stop";
    daemon.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << *status;
}

// Plasma runs KWin under kwin_wayland_wrapper, which keeps the session's
// socket and starts KWin again after a crash. The daemon follows: one line
// when KWin went, one when it's back, and the new KWin gets the next records
// exact, and the writer's next press, though the writer held that button
// when KWin crashed (the new KWin holds none). The session's end, the
// wrapper's with KWin's (killed, as a killed session is), still ends it.
TEST_P(WaylandTest, AKwinRestartedByItsWrapperIsFollowed)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (RunToEnd({"sh", "-c", "command -v kwin_wayland_wrapper"}).status != 0)
        GTEST_SKIP() << "kwin_wayland_wrapper is not installed here (kwin-wayland has it: "
                        "scripts/deps test installs it)";
    constexpr uint16_t kAllUp = 0x2;
    constexpr long long kBackWithinNanos = 20000 * 1000000LL;  // from the crash to a click
    kwinWrapped = true;
    START_COMPOSITOR({{1280, 960, 0, 0}});  // KWin's own layout, as it starts again
    StartDaemonInSession();
    const std::string went = "pointerpipe: " + GoneLine() +
                             ", but the session's Wayland socket still listens: waiting up to "
                             "30 s for the compositor to come back";
    const std::string back = " ms: pointer input goes to " + Route();
    for (const int crash : {SIGSEGV, SIGKILL}) {
        SCOPED_TRACE(strsignal(crash));
        WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
        ExpectButton("press", 272);
        const pid_t kwin = ChildOf(compositor);
        ASSERT_GT(kwin, 0);
        const long long crashed = NowNanos();
        kill(kwin, crash);
        TimedLine line;
        ASSERT_TRUE(ReadLine(daemon.output, 5000, line)) << "nothing said of the crash";
        EXPECT_EQ(line.text, went);
        ASSERT_TRUE(ReadLine(daemon.output, 20000, line)) << ReadLog("compositor.log");
        EXPECT_TRUE(line.text.starts_with("pointerpipe: the compositor is back after ") &&
                    line.text.ends_with(back))
            << line.text;
        const std::string cameBack = line.text;
        const pid_t restarted = ChildOf(compositor);
        EXPECT_TRUE(restarted > 0 && restarted != kwin) << "the wrapper started no new KWin";
        Stop(watcher);  // it went with the old KWin
        StartObserver();
        ASSERT_TRUE(ReadLine(observer, 20000, line)) << ReadLog("compositor.log");
        ExpectEachExact({{100, 100}, {1279, 959}, {640, 480}});
        // The writer still holds button 1: the new KWin gets its press.
        WriteRecord(writer, MotionTo(400, 300, kButton1Mask));
        ExpectButton("press", 272);
        WriteRecord(writer, MotionTo(401, 300, kAllUp));
        ExpectButton("release", 272);
        const long long took = NowNanos() - crashed;
        EXPECT_LT(took, kBackWithinNanos);
        std::printf("%s: %s; clicked on it %lld ms after the crash\n", strsignal(crash),
                    cameBack.c_str(), took / 1000000);
    }
    const pid_t kwin = ChildOf(compositor);
    kill(compositor, SIGKILL);
    waitpid(compositor, nullptr, 0);
    compositor = -1;
    kill(kwin, SIGKILL);
    const std::optional<int> status = WaitForExit(daemon.pid, 5000);
    ASSERT_TRUE(status.has_value()) << "the daemon outlived its session";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    daemon.pid = -1;
    const std::string said = Drain(daemon.output);
    EXPECT_NE(said.find(GoneLine()), std::string::npos) << said;
}

// A wrapper that holds the socket but starts no KWin (stopped here): the
// daemon gives up after its 30 s and fails, so that the unit, which leaves
// a clean end be, starts it again.
TEST_P(WaylandTest, AKwinThatNeverComesBackFailsTheDaemon)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (RunToEnd({"sh", "-c", "command -v kwin_wayland_wrapper"}).status != 0)
        GTEST_SKIP() << "kwin_wayland_wrapper is not installed here (kwin-wayland has it: "
                        "scripts/deps test installs it)";
    kwinWrapped = true;
    START_COMPOSITOR({{1280, 960, 0, 0}});
    StartDaemonInSession();
    const pid_t kwin = ChildOf(compositor);
    ASSERT_GT(kwin, 0);
    kill(compositor, SIGSTOP);
    kill(kwin, SIGKILL);
    const long long crashed = NowNanos();
    const std::optional<int> status = WaitForExit(daemon.pid, 45000);
    kill(compositor, SIGCONT);
    ASSERT_TRUE(status.has_value()) << "the daemon waited on for ever";
    daemon.pid = -1;
    const long long waited = (NowNanos() - crashed) / 1000000;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
    EXPECT_GE(waited, 30000);
    const std::string said = Drain(daemon.output);
    EXPECT_NE(said.find("pointerpipe: the compositor did not come back within 30 s: "),
              std::string::npos)
        << said;
}

// KWin's outputs side by side, with Plasma 6's edge and corner barriers off
// in the user's settings (which the daemon reads too): every crossing, at
// the corners too, is exact.
TEST_P(WaylandTest, AcrossKwinsOutputsWithItsBarriersOff)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    START_COMPOSITOR({{1024, 768, 0, 0}, {1024, 768, 1024, 0}});
    StartDaemonInSession();
    ExpectEachExact({{1023, 0}, {1024, 0}, {1500, 300}, {100, 700}, {2047, 767}, {0, 767}});
    TimedLine line;
    EXPECT_FALSE(ReadLine(daemon.output, 300, line)) << "said: " << line.text;
}

// With the barriers on, as Plasma 6 sets them, the daemon says once what
// they do to records and how to turn them off, and the doctor warns.
TEST_P(WaylandTest, KwinsBarriersAreSaidOnce)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (KwinVersion() < 6)
        GTEST_SKIP() << OnDebian13("KWin " + std::to_string(KwinVersion()) +
                                       " here has no edge barriers (6 and later do)",
                                   "install a newer one");
    kwinBarriers = true;
    START_COMPOSITOR({{1024, 768, 0, 0}, {1024, 768, 1024, 0}});
    StartDaemonInSession();
    const std::string barriers =
        "KWin's edge barrier (100 px) and its corner barrier hold the pointer back where it "
        "crosses from one screen to another, so a record that crosses lands short of where it "
        "says";
    const std::string fix = "in System Settings, Screen Edges, set Edge barrier to None and turn "
                            "Corner barrier off";
    TimedLine line;
    ASSERT_TRUE(ReadLine(daemon.output, 5000, line));
    EXPECT_EQ(line.text, "pointerpipe: " + barriers + ": " + fix);
    for (int x : {1500, 100, 1500})
        WriteRecord(writer, MotionTo(x, 300));
    EXPECT_FALSE(ReadLine(daemon.output, 500, line)) << "said again: " << line.text;
    const Finished doctor = RunToEnd({POINTERPIPE_DOCTOR});
    EXPECT_NE(doctor.output.find("warn  screen edges: " + barriers + "; fix: " + fix),
              std::string::npos)
        << doctor.output;
}

// With one screen on, there is nothing to cross: neither the daemon nor the
// doctor says a word of the barriers, however they are set. A second
// output switched off, as a closed lid, is no screen either.
static void ExpectNoWordOfBarriers(WaylandTest& test)
{
    test.StartDaemonInSession();
    test.ExpectEachExact({{1023, 0}, {100, 700}, {1023, 767}});
    TimedLine line;
    EXPECT_FALSE(ReadLine(test.daemon.output, 500, line)) << "said: " << line.text;
    const Finished doctor = RunToEnd({POINTERPIPE_DOCTOR});
    EXPECT_EQ(doctor.output.find("screen edges"), std::string::npos) << doctor.output;
}

TEST_P(WaylandTest, KwinsBarriersAreNotSaidWithOneScreen)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (KwinVersion() < 6)
        GTEST_SKIP() << OnDebian13("KWin " + std::to_string(KwinVersion()) +
                                       " here has no edge barriers (6 and later do)",
                                   "install a newer one");
    kwinBarriers = true;
    START_COMPOSITOR({{1024, 768, 0, 0}});
    ExpectNoWordOfBarriers(*this);
}

TEST_P(WaylandTest, KwinsBarriersAreNotSaidWithTheOtherScreenOff)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (KwinVersion() < 6)
        GTEST_SKIP() << OnDebian13("KWin " + std::to_string(KwinVersion()) +
                                       " here has no edge barriers (6 and later do)",
                                   "install a newer one");
    kwinBarriers = true;
    START_COMPOSITOR({{1024, 768, 0, 0}, {1024, 768, 1024, 0}});
    ApplyLayout({{1024, 768, 0, 0}});
    ExpectNoWordOfBarriers(*this);
}

// KWin, checking who may have its fake input, with the package's .desktop
// file in place before it starts, as after an install and a login: a copy
// of the daemon elsewhere, which the file doesn't name, is refused, and the
// doctor says so in its words; the daemon it names opens the way in, and
// the doctor names the grant.
TEST_P(WaylandTest, KwinGrantsFakeInputToTheDaemonItsDesktopFileNames)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (KwinEis())
        GTEST_SKIP() << "the daemon takes KWin's EIS here, which asks for no grant";
    const std::string share = kRuntime + "/share";
    std::filesystem::create_directories(share + "/applications");
    const std::string program = std::filesystem::canonical(POINTERPIPE_DAEMON).string();
    std::ifstream in(POINTERPIPE_DESKTOP_FILE);
    std::string entry{std::istreambuf_iterator<char>(in), {}};
    const std::string placeholder = "@POINTERPIPE_INSTALLED_DAEMON@";
    entry.replace(entry.find(placeholder), placeholder.size(), program);
    const std::string file = share + "/applications/pointerpipe.desktop";
    std::ofstream(file) << entry;
    setenv("XDG_DATA_DIRS", (share + ":/usr/share").c_str(), 1);
    setenv("XDG_DATA_HOME", (kRuntime + "/home-share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (kRuntime + "/cache").c_str(), 1);
    StartKwin({{1024, 768, 0, 0}}, true);
    ASSERT_FALSE(HasFatalFailure());
    setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    MakeFifo();

    const std::string copy = kRuntime + "/pointerpipe";
    std::filesystem::copy_file(program, copy);
    ChildProcess unnamed = StartProgram({copy.c_str()});
    writer = OpenWriter();
    ASSERT_GE(writer, 0);
    WriteRecord(writer, MotionTo(2, 3));
    const std::string refused =
        "kwin_wayland on wayland-0 offers no KWin fake input to " + copy +
        ": KWin grants it to a program that an installed .desktop file names, and none names it "
        "(pointerpipe.desktop, installed with the daemon, names the daemon's installed path)";
    TimedLine line;
    ASSERT_TRUE(ReadLine(unnamed.output, 5000, line));
    EXPECT_EQ(line.text, "pointerpipe: " + refused);
    // A burst meanwhile is dropped as fast as it comes: KWin isn't asked
    // again for each record (3,000 of them took 3.1 s and 1.5 s of the
    // daemon's CPU when it was), and the refusal isn't said again.
    const long long cpu = ProcessCpuNanos(unnamed.pid);
    const long long start = NowNanos();
    std::string burst;
    for (int i = 0; i < 3000; ++i) {
        const RecordBytes record = MotionTo(i % 1000, 3);
        burst.append(reinterpret_cast<const char*>(record.data()), record.size());
    }
    WriteAll(writer, burst.data(), burst.size());
    ASSERT_TRUE(DaemonTest::Await(
        unnamed.pid, [this](pid_t pid) { return UnreadBytes(writer) == 0 && WaitingForever(pid); },
        10000));
    const long long spent = ProcessCpuNanos(unnamed.pid) - cpu;
    std::printf("3,000 refused records: %lld ms, %lld ms of the daemon's CPU\n",
                (NowNanos() - start) / 1000000, spent / 1000000);
    EXPECT_LT(spent, 300 * 1000000LL);
    EXPECT_FALSE(ReadLine(unnamed.output, 300, line)) << "said again: " << line.text;
    Finished doctor = RunToEnd({POINTERPIPE_DOCTOR});
    EXPECT_NE(doctor.output.find("fail  display: Wayland: " + refused), std::string::npos)
        << doctor.output;
    close(writer);
    StopAndCheck(unnamed);

    StartDaemonInSession();
    EXPECT_EQ(said, "pointerpipe: pointer input goes to " + Route());
    doctor = RunToEnd({POINTERPIPE_DOCTOR});
    EXPECT_NE(doctor.output.find("ok    display: Wayland: pointer input goes to kwin_wayland "
                                 "through KWin's fake input, granted by " +
                                 file),
              std::string::npos)
        << doctor.output;
}

INSTANTIATE_TEST_SUITE_P(Compositors, WaylandTest,
                         testing::Values(Compositor::Sway, Compositor::Mutter,
                                         Compositor::MutterEis, Compositor::GnomeShell,
                                         Compositor::Kwin, Compositor::Labwc),
                         [](const testing::TestParamInfo<Compositor>& info) {
                             return std::string(NameOf(info.param));
                         });

// gnome-shell says when its lock screen comes and goes, as KWin does for
// Plasma's; while it is up, no window gets the records, and the daemon says
// so once a lock. A stand-in serves the screen saver where no gnome-shell or
// Plasma does; only its owner's signals count, and it may come after the
// daemon.
TEST_P(WaylandTest, ALockedScreenIsSaidOnce)
{
    if (Wlroots())
        GTEST_SKIP() << NameOf(GetParam()) << " has no lock of its own";
    const bool kwin = GetParam() == Compositor::Kwin;
    const char* name = kwin ? "org.freedesktop.ScreenSaver" : "org.gnome.ScreenSaver";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    const Finished owned =
        RunToEnd({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                  "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", name});
    if (owned.output.find("true") != std::string::npos)
        GTEST_SKIP() << "gnome-shell serves its screen saver here, and locks only where GDM is: "
                        "its real lock is measured in the booted GNOME login (tests/session)";
    // As in a login, the screen saver comes after the daemon's first record.
    StartDaemonInSession();
    const ChildProcess screenSaver = kwin ? StartWriter({SCREENSAVER_STAND_IN, "--freedesktop"})
                                          : StartWriter({SCREENSAVER_STAND_IN});
    standIn = screenSaver.pid;
    ASSERT_EQ(RunToEnd({"gdbus", "wait", "--session", "--timeout", "10", name}).status, 0);
    const std::string actives = "true\ntrue\nfalse\n";
    WriteAll(screenSaver.input, actives.data(), actives.size());
    close(screenSaver.input);
    TimedLine line;
    ASSERT_TRUE(ReadLine(daemon.output, 5000, line));
    EXPECT_EQ(line.text, kwin ? "pointerpipe: the screen is locked: records reach no window "
                                "until it is unlocked"
                              : "pointerpipe: the screen is locked: records move the pointer "
                                "over GNOME's lock screen and reach no window until it is "
                                "unlocked");
    ASSERT_TRUE(ReadLine(daemon.output, 5000, line));
    EXPECT_EQ(line.text, "pointerpipe: the screen is unlocked");
}

// GNOME ends the daemon's session at the lock and holds a new one until
// the unlock: on GNOME 48 one asked for under the lock came with the
// unlock, and a click that asked for it reached a window after it; on
// GNOME 43 each ask stalled the records for a second. Under the lock the
// daemon asks for no session, on either of mutter's routes, so what it is
// sent there reaches no window, then or later. Here a relayout under a
// stand-in's lock ends the session as the daemon sees it (mutter tells of
// the relayout on the bus: the daemon has heard of it within 2 s), and
// headless mutter would make a new one at once.
TEST_P(WaylandTest, NoMutterSessionIsAskedForUnderTheLock)
{
    if (GetParam() != Compositor::MutterEis && GetParam() != Compositor::Mutter)
        GTEST_SKIP() << "only mutter's sessions end at the lock: tested on headless mutter, "
                        "with a stand-in screen saver";
    constexpr uint16_t kAllUp = 0x2;
    START_COMPOSITOR({{1024, 768, 0, 0}, {800, 600, 1024, 0}});
    const ChildProcess mouse = StartProgram({SEAT_MOUSE});
    seatMouse = mouse.pid;
    TimedLine line;
    ASSERT_TRUE(ReadLine(mouse.output, 10000, line)) << Drain(mouse.output);
    StartDaemonInSession();
    const ChildProcess screenSaver = StartWriter({SCREENSAVER_STAND_IN});
    standIn = screenSaver.pid;
    ASSERT_EQ(
        RunToEnd({"gdbus", "wait", "--session", "--timeout", "10", "org.gnome.ScreenSaver"}).status,
        0);
    WriteRecord(writer, MotionTo(300, 200));
    ExpectPointerAt(300, 200);
    WriteAll(screenSaver.input, "true\n", 5);
    ASSERT_TRUE(ReadLine(daemon.output, 5000, line));
    ASSERT_NE(line.text.find("the screen is locked"), std::string::npos) << line.text;
    ApplyLayout({{1024, 768, 800, 0}, {800, 600, 0, 0}});
    usleep(2000000);
    for (const int x : {1100, 1101}) {
        WriteRecord(writer, MotionTo(x, 300, kButton1Mask));
        WriteRecord(writer, MotionTo(x, 300, kAllUp));
    }
    usleep(1000000);  // the records are handled within milliseconds, before the unlock
    WriteAll(screenSaver.input, "false\n", 6);
    ASSERT_TRUE(ReadLine(daemon.output, 5000, line));
    EXPECT_EQ(line.text, "pointerpipe: the screen is unlocked");
    WriteRecord(writer, MotionTo(420, 330));
    Seen seen;
    while (Next(seen) && !(seen.kind == "motion" && seen.x == 420 && seen.y == 330))
        EXPECT_TRUE(seen.kind != "press" && seen.kind != "release" &&
                    !(seen.kind == "motion" && seen.x >= 1100))
            << "a record sent under the lock: " << seen.kind << " " << seen.x << " " << seen.y;
    EXPECT_EQ(seen.kind, "motion") << "the record after the unlock never landed";
}

// Plasma's real lock screen, in KWin with its greeter: the daemon says
// so once, and a record's motion and click reach no window of the session.
TEST_P(WaylandTest, PlasmasRealLockIsSaidAndHoldsTheRecords)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    kwinLocks = true;
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    const Finished locked =
        RunToEnd({"gdbus", "call", "--session", "--dest", "org.freedesktop.ScreenSaver",
                  "--object-path", "/ScreenSaver", "--method", "org.freedesktop.ScreenSaver.Lock"});
    ASSERT_EQ(locked.status, 0) << locked.output;
    TimedLine line;
    ASSERT_TRUE(ReadLine(daemon.output, 10000, line)) << ReadLog("compositor.log");
    EXPECT_EQ(line.text, "pointerpipe: the screen is locked: records reach no window until it "
                         "is unlocked");
    WriteRecord(writer, MotionTo(300, 200, kButton1Mask));
    Seen seen;
    while (Next(seen, 1000))
        EXPECT_TRUE(seen.kind == "leave") << "seen through the lock: " << seen.kind;
}

TEST_P(WaylandTest, TheDoctorNamesTheWayIn)
{
    START_COMPOSITOR({{1024, 768, 0, 0}});
    StartDaemonInSession();
    const Finished doctor = RunToEnd({POINTERPIPE_DOCTOR});
    const std::string route =
        Wlroots() ? std::string(NameOf(GetParam())) + " through the wlroots virtual pointer"
        : GetParam() == Compositor::Kwin
            ? std::string("kwin_wayland through KWin's ") + (KwinEis() ? "EIS" : "fake input")
            : std::string(Shell() ? "gnome-shell" : "mutter") + " through mutter's " +
                  (GetParam() == Compositor::Mutter ? "RemoteDesktop" : "EIS") +
                  "; GNOME shows its remote desktop indicator";
    EXPECT_NE(doctor.output.find("ok    display: Wayland: pointer input goes to " + route),
              std::string::npos)
        << doctor.output;
}

// KWin's fake input grants the keyboard too, from its version 4: the
// daemon binds it at the version of absolute motion, 3, and no higher. Its
// opening is the doctor's, whose requests WAYLAND_DEBUG shows.
TEST_P(WaylandTest, KwinsFakeInputIsAskedForThePointerOnly)
{
    if (GetParam() != Compositor::Kwin)
        GTEST_SKIP() << KwinOnly();
    if (KwinEis())
        GTEST_SKIP() << "the daemon takes KWin's EIS here, asking for its pointer capability";
    START_COMPOSITOR({{1024, 768, 0, 0}});
    const Finished doctor = RunToEnd({"env", "WAYLAND_DEBUG=client", POINTERPIPE_DOCTOR});
    std::vector<int> versions;
    std::istringstream lines(doctor.output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t named = line.find("\"org_kde_kwin_fake_input\", ");
        if (line.find(".bind(") != std::string::npos && named != std::string::npos)
            versions.push_back(std::atoi(line.c_str() + named + 27));
    }
    EXPECT_EQ(versions, std::vector<int>{3}) << doctor.output.substr(0, 4000);
}

// weston and the others: neither a virtual pointer, KWin's ways in nor
// mutter's RemoteDesktop. The daemon names the compositor and what it
// lacks, once, in the order it tries them.
// Its name is longer than the 15 characters of a process's comm, as
// kwin_wayland_wrapper's is: the name said is whole.
TEST(WaylandWithoutARoute, IsRefusedByName)
{
    setenv("XDG_RUNTIME_DIR", kRuntime.c_str(), 1);
    const std::string named = kRuntime + "/bare-compositor-wrapper";
    std::filesystem::create_directories(kRuntime);
    std::filesystem::copy_file(BARE_COMPOSITOR, named);
    const ChildProcess compositor = StartProgram({named.c_str()});
    TimedLine socket;
    ASSERT_TRUE(ReadLine(compositor.output, 10000, socket));
    setenv("WAYLAND_DISPLAY", socket.text.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    MakeFifo();
    const ChildProcess daemon = StartDaemon(DaemonOutput::Pipe);
    const int writer = OpenWriter();
    ASSERT_GE(writer, 0);
    for (int i = 0; i < 3; ++i)
        WriteRecord(writer, MotionTo(10 + i, 10));
    TimedLine said;
    ASSERT_TRUE(ReadLine(daemon.output, 5000, said));
    const std::string bare = "bare-compositor-wrapper on " + socket.text;
    const std::string noBus = "no session bus: No such file or directory";
    EXPECT_EQ(said.text, "pointerpipe: this Wayland session offers no way in for pointer input: " +
                             bare + " offers no wlroots virtual pointer; " +
                             (DAEMON_HAS_EIS ? noBus + "; " + bare + " offers no KWin fake input"
                                             : bare + " offers no KWin fake input; " + noBus));
    EXPECT_FALSE(ReadLine(daemon.output, 500, said)) << "said again: " << said.text;
    close(writer);
    Stop(daemon.pid);
    Stop(compositor.pid);
}

// A compositor that takes the connection and never answers: the doctor
// gives up on it within the daemon's bound, in the daemon's words.
TEST(DoctorOnASilentCompositor, GivesUpWithinItsBound)
{
    setenv("XDG_RUNTIME_DIR", kRuntime.c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const ChildProcess silent = StartProgram({"python3", "-c",
                                              "import socket, time\n"
                                              "s = socket.socket(socket.AF_UNIX)\n"
                                              "s.bind('/tmp/runtime/wayland-9')\n"
                                              "s.listen()\n"
                                              "print('up', flush=True)\n"
                                              "c = s.accept()\n"
                                              "time.sleep(60)\n"});
    TimedLine up;
    ASSERT_TRUE(ReadLine(silent.output, 10000, up));
    setenv("WAYLAND_DISPLAY", "wayland-9", 1);
    const Finished doctor = RunToEnd({POINTERPIPE_DOCTOR}, "", 10000);
    EXPECT_NE(doctor.status, -1) << "the doctor waited on the silent compositor";
    EXPECT_NE(doctor.output.find("fail  display: Wayland: python3 on wayland-9 doesn't answer"),
              std::string::npos)
        << doctor.output;
    Stop(silent.pid);
}

// A compositor's socket that another user serves: the daemon won't send it
// pointer input, and the doctor says so in the daemon's words.
TEST(AnotherUsersCompositor, IsRefusedByTheDaemonAndTheDoctorAlike)
{
    if (const std::string why = WhyNotAs(kNobody, "/"); !why.empty())
        GTEST_SKIP() << why;
    mkdir("/tmp/other", 0777);
    chmod("/tmp/other", 0777);
    const char* path = "/tmp/other/wayland-0";
    const ChildProcess other = StartProgram({"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups", "/usr/bin/python3", "-c",
                                             "import socket, sys, time\n"
                                             "s = socket.socket(socket.AF_UNIX)\n"
                                             "s.bind(sys.argv[1])\n"
                                             "s.listen()\n"
                                             "print('up', flush=True)\n"
                                             "while True: s.accept()\n",
                                             path});
    TimedLine up;
    ASSERT_TRUE(ReadLine(other.output, 10000, up));
    ASSERT_EQ(up.text, "up") << Drain(other.output);
    setenv("XDG_RUNTIME_DIR", kRuntime.c_str(), 1);
    setenv("WAYLAND_DISPLAY", path, 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    MakeFifo();
    ChildProcess daemon = StartDaemon(DaemonOutput::Pipe);
    const int writer = OpenWriter();
    ASSERT_GE(writer, 0);
    WriteRecord(writer, MotionTo(10, 10));
    TimedLine said;
    ASSERT_TRUE(ReadLine(daemon.output, 5000, said));
    const std::string reason = std::string(path) +
                               " is served by uid 65534, neither root nor this user: not trusted "
                               "with pointer input";
    EXPECT_EQ(said.text, "pointerpipe: " + reason);
    const Finished doctor = RunToEnd({POINTERPIPE_DOCTOR});
    EXPECT_NE(doctor.output.find("fail  display: Wayland: " + reason), std::string::npos)
        << doctor.output;
    close(writer);
    StopAndCheck(daemon);
    Stop(other.pid);
}
