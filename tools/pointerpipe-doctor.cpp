// pointerpipe-doctor: checks a deployment and says what to fix. One line per
// check: ok, warn or fail, what was found, and for anything not ok the fix.
// Exit status 0 when a record this user writes now would move the pointer,
// 1 when something stops it, 2 for a usage error. It judges what the running
// daemon can do (its display, with its own cookie), not what the doctor can.
// It never writes a record into the pipe and never opens it for reading: a
// reader would take records from the daemon.
//
// It gathers the facts here; doctor.cpp reaches the verdicts.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>

#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"
#include "config.hpp"
#include "doctor.hpp"
#include "inject.hpp"
#include "kwin.hpp"
#include "membership.hpp"
#include "process_name.hpp"

constexpr const char* kProgram = "pointerpipe-doctor";
constexpr const char* kUsage =
    "Usage: pointerpipe-doctor [--json]\n"
    "Checks the pipe, this user, the reader, the display :0.0 as the daemon opens\n"
    "it and the user service, and says what to fix. Exit status 0 when a record\n"
    "this user writes now would move the pointer, 1 when something stops it.\n";

// What a command prints, and whether it ran and succeeded.
static bool Output(const char* command, std::string& text)
{
    text.clear();
    FILE* out = popen(command, "r");
    if (out == nullptr)
        return false;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, out) != nullptr)
        text += chunk;
    const int status = pclose(out);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return status == 0;
}

static std::string ReadLink(const std::string& path)
{
    char target[4096];
    const ssize_t size = readlink(path.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "";
}

static bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

static void GatherUser(Facts& f)
{
    const passwd* user = getpwuid(getuid());
    f.user = user != nullptr ? user->pw_name : std::to_string(getuid());
    f.root = getuid() == 0;
    const group* g = getgrnam("pointerpipe");
    f.groupExists = g != nullptr;
    if (g == nullptr)
        return;
    f.gid = g->gr_gid;
    const Membership member = MembershipOf(f.gid);
    f.listedInGroup = member.listed;
    f.processInGroup = member.held;
}

static void GatherPipe(Facts& f, struct stat& pipe)
{
    struct stat folder;
    f.folderError = stat(kPipeFolder, &folder) == 0 ? 0 : errno;
    f.folderMode = f.folderError == 0 ? folder.st_mode : 0;
    f.folderSearchable = access(kPipeFolder, X_OK) == 0;
    f.pipeError = stat(kPipePath, &pipe) == 0 ? 0 : errno;
    if (f.pipeError != 0)
        return;
    f.pipeMode = pipe.st_mode;
    f.pipeGid = pipe.st_gid;
    const passwd* owner = getpwuid(pipe.st_uid);
    const group* g = getgrgid(pipe.st_gid);
    f.pipeOwner = owner != nullptr ? owner->pw_name : std::to_string(pipe.st_uid);
    f.pipeGroup = g != nullptr ? g->gr_name : std::to_string(pipe.st_gid);
    f.canWrite = access(kPipePath, W_OK) == 0;
    f.writeError = f.canWrite ? 0 : errno;
}

// Whether the fd of the process was opened for reading.
static bool ReadsThrough(const std::string& pid, const char* fd)
{
    std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
    for (std::string word; info >> word;)
        if (word == "flags:") {
            std::string flags;
            info >> flags;
            return (std::stoi(flags, nullptr, 8) & O_ACCMODE) != O_WRONLY;
        }
    return false;
}

// Stopped by a signal or a debugger: its state in /proc, after its name.
static bool IsStopped(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    const std::string content((std::istreambuf_iterator<char>(stat)), {});
    const std::size_t end = content.rfind(')');
    return end != std::string::npos && end + 2 < content.size() &&
           (content[end + 2] == 'T' || content[end + 2] == 't');
}

// Processes that hold the pipe open for reading, as far as /proc shows
// them: the FIFO at the path now, or one that was there.
static void GatherReaders(Facts& f, const struct stat& pipe)
{
    // Without a reader, a non-blocking open for writing fails with ENXIO; it
    // writes nothing, and the reader that is there sees a writer come and go.
    // Held open while /proc is read: a reader still waiting in a blocking
    // open(2) (a cat, or a daemon of the old kind) comes back from it now and
    // shows its descriptor.
    const int fd = open(kPipePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    f.someoneReads = fd >= 0;
    f.readerOpenError = fd < 0 && errno != ENXIO ? errno : 0;
    if (fd >= 0)
        usleep(20000);

    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        if (fd >= 0)
            close(fd);
        return;
    }
    // The FIFO may be named through a symlink; an fd names it by its own path.
    char real[PATH_MAX];
    const std::string fifoPath = realpath(kPipePath, real) != nullptr ? real : kPipePath;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid()))
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (dir == nullptr)
            continue;
        Reader reader;
        while (const dirent* each = readdir(dir)) {
            const std::string target = ReadLink(fds + "/" + each->d_name);
            if ((target.rfind(kPipePath, 0) != 0 && target.rfind(fifoPath, 0) != 0) ||
                !ReadsThrough(pid, each->d_name))
                continue;
            struct stat held;
            if (stat((fds + "/" + each->d_name).c_str(), &held) != 0 || !S_ISFIFO(held.st_mode))
                continue;
            if (held.st_dev == pipe.st_dev && held.st_ino == pipe.st_ino)
                reader.holdsTheFifo = true;
            else
                reader.holdsAnother = true;
        }
        closedir(dir);
        if (!reader.holdsTheFifo && !reader.holdsAnother)
            continue;
        reader.pid = std::stoi(pid);
        reader.name = ProcessName(reader.pid);
        reader.stopped = IsStopped(pid);
        const std::string exe = ReadLink("/proc/" + pid + "/exe");
        reader.binaryDeleted = EndsWith(exe, " (deleted)");
        const std::string binary = exe.substr(0, exe.size() - (reader.binaryDeleted ? 10 : 0));
        reader.pointerpipe =
            exe.empty() ? reader.name == "pointerpipe" : EndsWith(binary, "/pointerpipe");
        reader.binary = binary;
        f.readers.push_back(reader);
    }
    closedir(proc);
    if (fd >= 0)
        close(fd);
}

// NAME=VALUE lines, or NUL-separated ones, as a map.
static std::map<std::string, std::string> Variables(const std::string& text, char separator)
{
    std::map<std::string, std::string> variables;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line, separator);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            variables[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return variables;
}

struct Service {
    std::map<std::string, std::string> properties;
    bool answers = false;
};

static Service AskTheUserManager()
{
    Service service;
    std::string text;
    service.answers =
        Output("systemctl --user show -p LoadState,UnitFileState,ActiveState,NRestarts,MainPID "
               "pointerpipe.service 2>/dev/null",
               text);
    service.properties = Variables(text, '\n');
    return service;
}

// The cookie the daemon opens :0.0 with: its XAUTHORITY, or its home's
// .Xauthority. Empty when it can't be known, with the reason.
static bool DaemonsCookie(const Reader& daemon, const Service& service, std::string& cookie,
                          std::string& why)
{
    std::ifstream environment("/proc/" + std::to_string(daemon.pid) + "/environ");
    std::string text(std::istreambuf_iterator<char>(environment), {});
    if (!environment.is_open()) {
        const auto pid = service.properties.find("MainPID");
        std::string manager;
        if (pid == service.properties.end() || pid->second != std::to_string(daemon.pid) ||
            !Output("systemctl --user show-environment 2>/dev/null", manager)) {
            why = "the daemon runs as another user, whose environment this user can't read";
            return false;
        }
        text = manager;
        std::replace(text.begin(), text.end(), '\n', '\0');
    }
    const std::map<std::string, std::string> variables = Variables(text, '\0');
    const auto xauthority = variables.find("XAUTHORITY");
    const auto home = variables.find("HOME");
    if (xauthority != variables.end())
        cookie = xauthority->second;
    else if (home != variables.end())
        cookie = home->second + "/.Xauthority";
    else
        cookie = "";
    return true;
}

// Asks the server for the signs IsXwayland reads.
static bool IsXwaylandServer(Display* display)
{
    std::vector<std::string> devices;
    int count = 0;
    if (XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count)) {
        for (int i = 0; i < count; ++i)
            devices.emplace_back(info[i].name);
        XIFreeDeviceInfo(info);
    }
    std::vector<std::string> outputs;
    if (XRRScreenResources* screens =
            XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display))) {
        for (int i = 0; i < screens->noutput; ++i)
            if (XRROutputInfo* output = XRRGetOutputInfo(display, screens, screens->outputs[i])) {
                outputs.emplace_back(output->name, output->nameLen);
                XRRFreeOutputInfo(output);
            }
        XRRFreeScreenResources(screens);
    }
    int opcode, event, error;
    return IsXwayland(XQueryExtension(display, "XWAYLAND", &opcode, &event, &error), outputs,
                      devices);
}

// Whether the bus's `name` answers this method, which takes no arguments;
// and its boolean reply, where `answer` asks for one.
static bool AskBus(sd_bus* bus, const char* name, const char* path, const char* interface,
                   const char* method, bool* answer = nullptr)
{
    sd_bus_message* reply = nullptr;
    bool asked = sd_bus_call_method(bus, name, path, interface, method, nullptr, &reply, "") >= 0;
    int value = 0;
    if (asked && answer != nullptr) {
        asked = sd_bus_message_read(reply, "b", &value) >= 0;
        *answer = value != 0;
    }
    sd_bus_message_unref(reply);
    return asked;
}

// Whether the desktop's lock screen is up, as its screen saver says.
static bool ScreenLocked(const LockQuery& lock)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return false;
    sd_bus_set_method_call_timeout(bus, 1000000);
    bool locked = false;
    AskBus(bus, lock.service, lock.path, lock.interface, "GetActive", &locked);
    sd_bus_flush_close_unref(bus);
    return locked;
}

// Who serves the Wayland socket, by its name in /proc; "" where none does.
static std::string CompositorName()
{
    wl_display* wayland = wl_display_connect(nullptr);
    if (wayland == nullptr)
        return "";
    const std::string name = PeerName(wl_display_get_fd(wayland));
    wl_display_disconnect(wayland);
    return name;
}

// The daemon that reads the pipe, else the one installed beside the doctor.
static std::string DaemonBinary(const Facts& f)
{
    for (const Reader& reader : f.readers)
        if (reader.pointerpipe && !reader.binaryDeleted && !reader.binary.empty())
            return reader.binary;
    const std::string own = ReadLink("/proc/self/exe");
    return own.substr(0, own.rfind('/') + 1) + "pointerpipe";
}

// The way in that the daemon takes in this Wayland session, found the
// daemon's way: its routes in its order, each opened as it opens them (the
// socket and who serves it, the bus calls), no input sent; then what the
// route tells of the desktop.
static void GatherWayland(Facts& f)
{
    f.compositor = CompositorName();
    const std::vector<Route*> routes = CreateRoutes(SessionRoutes());
    OpenResult result;
    Route* route = OpenFirstRoute(routes, result);
    if (route == nullptr && result.outcome == Opening::NotGranted) {
        // KWin grants its fake input to the daemon, not to the doctor: what
        // KWin would do for the daemon is read from the grant it would read.
        const std::string daemon = DaemonBinary(f);
        f.kwinGrant = KwinGrantFile(daemon);
        if (f.kwinGrant.empty())
            f.waylandTrouble = KwinFakeInputRefusal(result.compositor, daemon);
        else
            f.waylandRoute = kKwinFakeInputRoute.name;
    } else if (route == nullptr) {
        f.waylandTrouble = result.outcome != Opening::NotOffered ? result.reason : "";
    } else {
        const RouteDescription& description = *route->ops->description;
        f.waylandRoute = description.name;
        const RouteFacts facts =
            route->ops->facts != nullptr ? route->ops->facts(*route) : RouteFacts{};
        f.kwinBarriers = facts.barriers.what;
        f.kwinBarriersFix = facts.barriers.fix;
        if (facts.lock.service != nullptr) {
            if (f.compositor.empty())
                f.compositor = facts.compositor;
            f.screenLocked = ScreenLocked(facts.lock);
        }
    }
    for (Route* each : routes)
        DestroyRoute(each);
}

static void GatherDisplay(Facts& f, const Service& service)
{
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    f.waylandSession = (session != nullptr && std::strcmp(session, "wayland") == 0) ||
                       (wayland != nullptr && *wayland != '\0');
    const char* own = std::getenv("DISPLAY");
    f.ownDisplay = own != nullptr ? own : "";
    if (f.waylandSession) {
        GatherWayland(f);  // and never :0, which would start Xwayland on demand
        return;
    }

    const Reader* daemon = nullptr;
    for (const Reader& r : f.readers)
        if (r.pointerpipe && daemon == nullptr)
            daemon = &r;
    std::string cookie;
    if (daemon == nullptr && f.someoneReads && f.readers.empty()) {
        f.displayOpens = Seen::Unknown;
        f.whyUnknown = "the daemon runs as another user, whose environment this user can't read";
        return;
    }
    if (daemon == nullptr) {
        // No daemon to judge by: as this session would start one.
        const char* mine = std::getenv("XAUTHORITY");
        cookie = mine != nullptr ? mine : "";
        f.displayCookie = mine != nullptr ? std::string("this session's XAUTHORITY=") + mine
                                          : "~/.Xauthority (XAUTHORITY unset)";
    } else if (DaemonsCookie(*daemon, service, cookie, f.whyUnknown)) {
        f.displayCookie = cookie.empty() ? "no cookie (neither XAUTHORITY nor HOME is set)"
                                         : "the daemon's XAUTHORITY=" + cookie;
    } else {
        f.displayOpens = Seen::Unknown;
        return;
    }
    if (cookie.empty())
        unsetenv("XAUTHORITY");
    else
        setenv("XAUTHORITY", cookie.c_str(), 1);
    // The daemon's own way first: its socket, its check of who serves it,
    // its cookie, and its bounds on a server that doesn't answer. Then Xlib,
    // for what only the doctor asks.
    Route* xtest = CreateRoute(kXtest);
    const OpenResult opened = xtest->ops->open(*xtest);
    DestroyRoute(xtest);
    if (opened.outcome != Opening::Opened && opened.outcome != Opening::NoXtest) {
        f.displayOpens = Seen::No;
        f.displayRefusal = opened.reason;
        return;
    }
    Display* display = XOpenDisplay(kDisplayName);
    f.displayOpens = display != nullptr ? Seen::Yes : Seen::No;
    if (display == nullptr)
        return;
    int event, error;
    f.xtest = XTestQueryExtension(display, &event, &error, &f.xtestMajor, &f.xtestMinor);
    f.xwayland = IsXwaylandServer(display);
    f.width = DisplayWidth(display, DefaultScreen(display));
    f.height = DisplayHeight(display, DefaultScreen(display));
    XCloseDisplay(display);
}

static void GatherService(Facts& f, const Service& service)
{
    f.managerAnswers = service.answers;
    if (!f.managerAnswers)
        return;
    const auto property = [&](const char* name) {
        const auto found = service.properties.find(name);
        return found != service.properties.end() ? found->second : std::string();
    };
    f.unitFound = property("LoadState") != "not-found";
    f.unitFileState = property("UnitFileState");
    f.activeState = property("ActiveState");
    f.restarts = std::atoi(property("NRestarts").c_str());
    Output("journalctl --user -u pointerpipe.service -n 1 -o cat --no-pager 2>/dev/null | "
           "tail -n 1",
           f.lastMessage);

    // The daemon runs with its user manager's groups, which may predate the
    // user's joining the group.
    const std::string pid = property("MainPID");
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; f.groupExists && pid != "0" && std::getline(status, line);)
        if (line.rfind("Groups:", 0) == 0) {
            std::istringstream words(line.substr(7));
            f.serviceHasGroup = Seen::No;
            for (long gid; words >> gid;)
                if (static_cast<gid_t>(gid) == f.gid)
                    f.serviceHasGroup = Seen::Yes;
        }
}

int main(int argc, char** argv)
{
    static const option options[] = {{"json", no_argument, nullptr, 'j'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {}};
    bool json = false;
    while (NextOption(kProgram, kUsage, argc, argv, ":h", options) == 'j')
        json = true;
    NoMoreArguments(kProgram, argc, argv, optind);

    Facts facts;
    struct stat pipe {};
    GatherUser(facts);
    GatherPipe(facts, pipe);
    if (facts.pipeError == 0 && S_ISFIFO(facts.pipeMode))
        GatherReaders(facts, pipe);
    const Service service = AskTheUserManager();
    GatherDisplay(facts, service);
    GatherService(facts, service);

    const std::vector<Verdict> verdicts = Judge(facts);
    if (json)
        std::puts(VerdictsJson(verdicts).c_str());
    else
        for (const Verdict& verdict : verdicts)
            std::puts(VerdictLine(verdict).c_str());
    return ExitStatus(verdicts);
}
