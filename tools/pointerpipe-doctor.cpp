// pointerpipe-doctor: checks a deployment and says what to fix. One line per
// check: ok, warn or fail, what was found, and for anything not ok the fix.
// Exit status 0 when records written now would move the pointer, 1 when
// something stops them. It never writes a record into the pipe and never
// opens it for reading: a reader would take records from the daemon.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/XTest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config.hpp"
#include "diagnose.hpp"

constexpr const char* kGroup = "pointerpipe";
constexpr const char* kFolder = "/opt/kavrenot";

struct Check {
    const char* status;  // "ok", "warn" or "fail"
    std::string name, found, fix;
};

// The checks so far, in the order they were made.
static std::vector<Check> checks;

static void Say(const char* status, const char* name, std::string found, std::string fix = "")
{
    checks.push_back({status, name, std::move(found), std::move(fix)});
}

static std::string UserName()
{
    const passwd* user = getpwuid(getuid());
    return user != nullptr ? user->pw_name : std::to_string(getuid());
}

static const char* KindOf(mode_t mode)
{
    return S_ISREG(mode)    ? "a regular file"
           : S_ISDIR(mode)  ? "a directory"
           : S_ISCHR(mode)  ? "a character device"
           : S_ISBLK(mode)  ? "a block device"
           : S_ISSOCK(mode) ? "a socket"
                            : "not a FIFO";
}

static std::string RelogFix()
{
    const std::string user = UserName();
    return "log out of every session of " + user + " and log in again (as root: loginctl " +
           "terminate-user " + user + "); the user manager keeps the groups it started with";
}

// Whether this user is a member of the group in the group database, and
// whether this process has it.
static void CheckGroup(gid_t gid)
{
    const std::string user = UserName();
    bool listed = getgid() == gid;
    if (const group* g = getgrgid(gid))
        for (char** member = g->gr_mem; *member != nullptr; ++member)
            listed |= user == *member;
    if (const passwd* pw = getpwuid(getuid()))
        listed |= pw->pw_gid == gid;
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
    bool has = getegid() == gid;
    for (gid_t g : groups)
        has |= g == gid;

    if (has)
        Say("ok", "group", user + " is in group " + kGroup);
    else if (listed)
        Say("fail", "group",
            user + " is in group " + kGroup + " in the group database, but this login predates it",
            RelogFix());
    else if (getuid() == 0)
        Say("ok", "group", "root, who may write the pipe anyway");
    else
        Say("warn", "group", user + " is not in group " + kGroup,
            "sudo usermod -aG " + std::string(kGroup) + " " + user + ", then " + RelogFix());
}

// Returns whether a FIFO is there for the other pipe checks.
static bool CheckPipe(struct stat& pipe)
{
    if (stat(kPipePath, &pipe) != 0) {
        Say("fail", "pipe", std::string("nothing at ") + kPipePath,
            "sudo systemd-tmpfiles --create pointerpipe.conf (the package's entry makes it)");
        return false;
    }
    if (!S_ISFIFO(pipe.st_mode)) {
        Say("fail", "pipe",
            std::string(kPipePath) + " is " + KindOf(pipe.st_mode) +
                ", not a FIFO: pointerpipe never reads it",
            "sudo systemd-tmpfiles --create pointerpipe.conf (puts the FIFO in its place)");
        return false;
    }
    Say("ok", "pipe", std::string(kPipePath) + " is a FIFO");

    const passwd* owner = getpwuid(pipe.st_uid);
    const group* g = getgrgid(pipe.st_gid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", pipe.st_mode & 07777);
    const std::string found = std::string("owner ") + (owner ? owner->pw_name : "?") + ", group " +
                              (g ? g->gr_name : "?") + ", mode " + mode;
    if (pipe.st_mode & S_IWOTH)
        Say("warn", "pipe access", found + ": anyone may write it and drive the pointer",
            std::string("sudo chmod o-rw ") + kPipePath);
    else if (g == nullptr || std::strcmp(g->gr_name, kGroup) != 0)
        Say("warn", "pipe access", found + ": not group " + kGroup,
            std::string("sudo chgrp ") + kGroup + " " + kPipePath);
    else
        Say("ok", "pipe access", found);

    struct stat folder;
    if (stat(kFolder, &folder) == 0 && (folder.st_mode & S_IWOTH))
        Say("warn", "folder",
            std::string(kFolder) + " is writable by others, who may replace the pipe",
            std::string("sudo chmod o-w ") + kFolder);
    return true;
}

static void CheckWrite()
{
    if (access(kPipePath, W_OK) == 0)
        Say("ok", "write", UserName() + " may write the pipe");
    else
        Say("fail", "write", UserName() + " may not write the pipe (" + std::strerror(errno) + ")",
            "join group " + std::string(kGroup) + ": sudo usermod -aG " + kGroup + " " +
                UserName() + ", then " + RelogFix());
}

// Processes that hold the pipe open for reading, as far as /proc shows them.
static std::vector<std::string> Readers(const struct stat& pipe)
{
    std::vector<std::string> readers;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return readers;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid()))
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = opendir(fds.c_str());
        if (dir == nullptr)
            continue;
        bool reads = false;
        while (const dirent* fd = readdir(dir)) {
            struct stat target;
            if (fd->d_name[0] == '.' || stat((fds + "/" + fd->d_name).c_str(), &target) != 0 ||
                target.st_dev != pipe.st_dev || target.st_ino != pipe.st_ino)
                continue;
            std::ifstream info("/proc/" + pid + "/fdinfo/" + fd->d_name);
            for (std::string word; info >> word;)
                if (word == "flags:") {
                    std::string flags;
                    info >> flags;
                    reads |= (std::stoi(flags, nullptr, 8) & O_ACCMODE) != O_WRONLY;
                    break;
                }
        }
        closedir(dir);
        if (reads) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string name;
            std::getline(comm, name);
            readers.push_back(pid + " (" + name + ")");
        }
    }
    closedir(proc);
    return readers;
}

static void CheckReaders(const struct stat& pipe)
{
    // Without a reader, a non-blocking open for writing fails with ENXIO; it
    // writes nothing, and the reader that is there sees only a writer come
    // and go.
    const int fd = open(kPipePath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0)
        close(fd);
    // A reader still waiting in open(2) has no file in /proc yet; the open
    // above ended its wait, so look again for a moment.
    std::vector<std::string> readers = Readers(pipe);
    for (int tries = 0; fd >= 0 && readers.empty() && tries < 20; ++tries) {
        usleep(10000);
        readers = Readers(pipe);
    }
    std::string list;
    for (const std::string& reader : readers)
        list += (list.empty() ? "" : ", ") + reader;

    if (fd < 0 && error == ENXIO) {
        Say("fail", "reader", "no process reads the pipe",
            "systemctl --user enable --now pointerpipe (in the X session), or run pointerpipe "
            "there");
        return;
    }
    if (fd < 0) {
        Say("warn", "reader",
            std::string("can't tell whether a process reads it: ") + std::strerror(error));
        return;
    }
    if (readers.size() > 1) {
        Say("fail", "reader",
            std::to_string(readers.size()) + " processes read the pipe: " + list +
                "; they share out the records and each misses the others' button changes",
            "keep one: stop the others (kill PID, or systemctl --user stop pointerpipe in the "
            "other session)");
        return;
    }
    Say("ok", "reader",
        readers.empty() ? "a process of another user reads the pipe" : "read by " + list);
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

static void CheckDisplay()
{
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (session != nullptr && std::strcmp(session, "wayland") == 0) {
        // Opening :0 here would start Xwayland on demand.
        Say("fail", "display", std::string("this is a Wayland session, and ") + kXwaylandVerdict,
            "log in to an Xorg session (\"GNOME on Xorg\" or a plain X session on the login "
            "screen)");
        return;
    }
    const char* own = std::getenv("DISPLAY");
    if (own == nullptr || (std::strcmp(own, ":0") != 0 && std::strcmp(own, ":0.0") != 0))
        Say("warn", "your display",
            std::string("this session's DISPLAY is ") + (own ? own : "unset") +
                ", but pointerpipe always drives " + kDisplayName,
            "run the record writer for the display :0.0, or log in on :0");

    const char* cookie = std::getenv("XAUTHORITY");
    const std::string cookieText = cookie != nullptr ? std::string("XAUTHORITY=") + cookie
                                                     : "XAUTHORITY unset, so ~/.Xauthority";
    Display* display = XOpenDisplay(kDisplayName);
    if (display == nullptr) {
        Say("fail", "display", std::string("can't open ") + kDisplayName + " with " + cookieText,
            "check the X server runs on :0 and that XAUTHORITY names its cookie (the service gets "
            "it from the session: systemctl --user import-environment DISPLAY XAUTHORITY)");
        return;
    }
    Say("ok", "display", std::string("opened ") + kDisplayName + " with " + cookieText);

    int event, error, major, minor;
    if (XTestQueryExtension(display, &event, &error, &major, &minor))
        Say("ok", "XTEST", "version " + std::to_string(major) + "." + std::to_string(minor));
    else
        Say("fail", "XTEST", std::string("the X server on ") + kDisplayName + " has no XTEST",
            "start the X server with XTEST (it is on by default; remove '-extension XTEST')");
    if (IsXwaylandServer(display))
        Say("fail", "Xwayland", std::string(kDisplayName) + " is Xwayland: " + kXwaylandVerdict,
            "log in to an Xorg session");
    const Screen* screen = DefaultScreenOfDisplay(display);
    Say("ok", "screen",
        std::to_string(WidthOfScreen(screen)) + "x" + std::to_string(HeightOfScreen(screen)));
    XCloseDisplay(display);
}

// What a command prints, or "" when it can't run.
static std::string Output(const char* command)
{
    std::string text;
    if (FILE* out = popen(command, "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, out) != nullptr)
            text += chunk;
        pclose(out);
    }
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

static void CheckService(gid_t gid)
{
    const std::string enabled =
        Output("systemctl --user is-enabled pointerpipe.service 2>/dev/null");
    if (enabled.empty()) {
        Say("ok", "service", "no user manager answers: not checked");
        return;
    }
    const std::string active = Output("systemctl --user is-active pointerpipe.service 2>/dev/null");
    const std::string restarts =
        Output("systemctl --user show --value -p NRestarts pointerpipe.service 2>/dev/null");
    const std::string last = Output(
        "journalctl --user -u pointerpipe.service -n 1 -o cat --no-pager 2>/dev/null | tail -n 1");
    std::string found =
        "pointerpipe.service is " + enabled + " and " + active + ", " + restarts + " restarts";
    if (!last.empty())
        found += ", last message: " + last;
    if (enabled != "enabled")
        Say("warn", "service", found, "systemctl --user enable --now pointerpipe");
    else if (active != "active")
        Say("warn", "service", found, "systemctl --user start pointerpipe");
    else
        Say("ok", "service", found);

    // The daemon runs with its user manager's groups, which may predate the
    // user's joining the group.
    const std::string pid = Output("systemctl --user show --value -p MainPID pointerpipe.service");
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; pid != "0" && std::getline(status, line);)
        if (line.rfind("Groups:", 0) == 0) {
            std::istringstream words(line.substr(7));
            bool has = false;
            for (long g; words >> g;)
                has |= static_cast<gid_t>(g) == gid;
            if (!has)
                Say("fail", "service groups",
                    "the service's pointerpipe runs without group " + std::string(kGroup) +
                        ": the user manager started before " + UserName() + " joined it",
                    RelogFix());
        }
}

static std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    return quoted + "\"";
}

int main(int argc, char** argv)
{
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            json = true;
        } else {
            const bool help =
                std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0;
            std::fputs("usage: pointerpipe-doctor [--json]\n"
                       "Checks the pipe, this user, the reader, the display :0.0 and the user\n"
                       "service, and says what to fix. Exit status 1 when something stops\n"
                       "records from moving the pointer.\n",
                       help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }

    const group* g = getgrnam(kGroup);
    const gid_t gid = g != nullptr ? g->gr_gid : static_cast<gid_t>(-1);
    if (g == nullptr)
        Say("fail", "group", std::string("no group ") + kGroup + " on this machine",
            "install the package, or: sudo groupadd --system pointerpipe");
    struct stat pipe;
    if (CheckPipe(pipe)) {
        if (g != nullptr)
            CheckGroup(gid);
        CheckWrite();
        CheckReaders(pipe);
    }
    CheckDisplay();
    CheckService(gid);

    bool failed = false;
    for (const Check& c : checks)
        failed |= std::strcmp(c.status, "fail") == 0;
    if (json) {
        std::printf("{\"ok\":%s,\"checks\":[", failed ? "false" : "true");
        for (std::size_t i = 0; i < checks.size(); ++i)
            std::printf("%s{\"check\":%s,\"status\":\"%s\",\"found\":%s,\"fix\":%s}", i ? "," : "",
                        Quoted(checks[i].name).c_str(), checks[i].status,
                        Quoted(checks[i].found).c_str(), Quoted(checks[i].fix).c_str());
        std::puts("]}");
    } else {
        for (const Check& c : checks)
            std::printf("%-4s  %s: %s%s\n", c.status, c.name.c_str(), c.found.c_str(),
                        c.fix.empty() ? "" : ("; fix: " + c.fix).c_str());
    }
    return failed ? 1 : 0;
}
