#include "doctor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "membership.hpp"
#include "routes.hpp"

constexpr const char* kGroup = "pointerpipe";
constexpr const char* kXorgFix =
    "log in to an Xorg session (\"GNOME on Xorg\" or a plain X session on the login screen)";

bool IsXwayland(bool hasXwaylandExtension, const std::vector<std::string>& outputs,
                const std::vector<std::string>& inputDevices)
{
    for (const std::string& output : outputs)
        if (output.rfind("XWAYLAND", 0) == 0)
            return true;
    for (const std::string& device : inputDevices)
        if (device.rfind("xwayland-", 0) == 0)
            return true;
    return hasXwaylandExtension;
}

namespace {

using Verdicts = std::vector<Verdict>;

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string Relog(const Facts& f)
{
    return NewLoginFix(f.user);
}

std::string Tmpfiles(const char* what)
{
    return std::string("sudo systemd-tmpfiles --create pointerpipe.conf (") + what + ")";
}

// Whether there is a FIFO to look further at.
bool JudgePipe(const Facts& f, Verdicts& v)
{
    const std::string path = kPipePath, folder = kPipeFolder;
    if (f.folderError == ENOENT) {
        v.push_back({Level::Fail, "pipe", "no folder " + folder + ", so no pipe",
                     Tmpfiles("the package's entry makes both")});
        return false;
    }
    if (f.folderError != 0 || !f.folderSearchable) {
        v.push_back({Level::Fail, "folder",
                     f.user + " can't reach the pipe in " + folder + " (" +
                         (f.folderError != 0 ? std::strerror(f.folderError)
                                             : "mode " + Octal(f.folderMode)) +
                         ")",
                     "sudo chmod 0755 " + folder});
        return false;
    }
    if (f.pipeError != 0) {
        v.push_back({Level::Fail, "pipe",
                     f.pipeError == ENOENT ? "nothing at " + path
                                           : path + ": " + std::strerror(f.pipeError),
                     Tmpfiles("the package's entry makes it")});
        return false;
    }
    if (!S_ISFIFO(f.pipeMode)) {
        const char* kind = S_ISREG(f.pipeMode)   ? "a regular file"
                           : S_ISDIR(f.pipeMode) ? "a directory"
                                                 : "not a FIFO";
        v.push_back({Level::Fail, "pipe",
                     path + " is " + kind + ", not a FIFO: pointerpipe never reads it",
                     Tmpfiles("puts the FIFO in its place")});
        return false;
    }
    v.push_back({Level::Ok, "pipe", path + " is a FIFO", ""});

    const std::string found = "owner " + f.pipeOwner + ", group " + f.pipeGroup + " (gid " +
                              std::to_string(f.pipeGid) + "), mode " + Octal(f.pipeMode);
    if (f.pipeMode & S_IWOTH)
        v.push_back({Level::Warn, "pipe access",
                     found + ": anyone may write it and drive the pointer",
                     "sudo chmod o-rw " + path});
    else if (f.pipeMode & S_IROTH)
        v.push_back({Level::Warn, "pipe access",
                     found + ": anyone may read it and take records from the daemon",
                     "sudo chmod o-rw " + path});
    else if (f.groupExists && f.pipeGid != f.gid)
        v.push_back({Level::Warn, "pipe access", found + ": not group " + kGroup,
                     std::string("sudo chgrp ") + kGroup + " " + path});
    else
        v.push_back({Level::Ok, "pipe access", found, ""});

    if (f.folderMode & (S_IWGRP | S_IWOTH))
        v.push_back({Level::Warn, "folder",
                     folder + " has mode " + Octal(f.folderMode) +
                         ": others than root may replace the pipe",
                     "sudo chmod 0755 " + folder});
    return true;
}

// Whether this user may write the pipe, and why not.
void JudgeAccess(const Facts& f, Verdicts& v)
{
    if (!f.groupExists)
        v.push_back({f.canWrite ? Level::Warn : Level::Fail, "group",
                     std::string("no group ") + kGroup + " on this machine" +
                         (f.canWrite ? ", but " + f.user + " may write the pipe" : ""),
                     std::string("sudo groupadd --system ") + kGroup + ", then " +
                         Tmpfiles("gives the pipe to the group")});
    else if (f.processInGroup)
        v.push_back({Level::Ok, "group",
                     f.user + " is in group " + kGroup + " (gid " + std::to_string(f.gid) + ")",
                     ""});
    else if (f.listedInGroup)
        v.push_back({f.canWrite ? Level::Warn : Level::Fail, "group",
                     LoginPredatesGroup(f.user, kGroup), Relog(f)});
    else if (f.root)
        v.push_back({Level::Ok, "group", "root, who may write the pipe anyway", ""});
    else
        v.push_back({f.canWrite ? Level::Ok : Level::Warn, "group",
                     f.user + " is not in group " + kGroup,
                     f.canWrite ? ""
                                : "sudo usermod -aG " + std::string(kGroup) + " " + f.user +
                                      ", then " + Relog(f)});

    if (f.canWrite) {
        v.push_back({Level::Ok, "write", f.user + " may write the pipe", ""});
        return;
    }
    std::string fix;
    if (f.groupExists && f.pipeGid != f.gid)
        fix = std::string("sudo chgrp ") + kGroup + " " + kPipePath;
    else if ((f.pipeMode & S_IWGRP) == 0)
        fix = std::string("sudo chmod 0660 ") + kPipePath;
    else if (f.listedInGroup && !f.processInGroup)
        fix = Relog(f);
    else
        fix = "sudo usermod -aG " + std::string(kGroup) + " " + f.user + ", then " + Relog(f);
    v.push_back({Level::Fail, "write",
                 f.user + " may not write the pipe (" + std::strerror(f.writeError) + ")", fix});
}

// Where the compositor offers no way in, another session is the way left.
const std::string kNoWayInFix = std::string(kXorgFix) + ", or a GNOME, KDE Plasma or sway session";

bool NoWayIn(const Facts& f)
{
    return f.waylandSession && f.waylandRoute.empty() && f.waylandTrouble.empty();
}

void JudgeReaders(const Facts& f, Verdicts& v)
{
    const std::string start = NoWayIn(f) ? kNoWayInFix
                              : f.waylandSession
                                  ? "systemctl --user enable --now pointerpipe (in the Wayland "
                                    "session), or run pointerpipe there"
                                  : "systemctl --user enable --now pointerpipe (in the X session), "
                                    "or run pointerpipe there";
    if (!f.someoneReads && f.readerOpenError == 0) {
        v.push_back({Level::Fail, "reader", "no process reads the pipe", start});
        return;
    }
    if (f.readers.empty()) {
        v.push_back({Level::Warn, "reader",
                     f.someoneReads ? "a process of another user reads the pipe: not checked"
                                    : std::string("can't tell whether a process reads it: ") +
                                          std::strerror(f.readerOpenError),
                     ""});
        return;
    }
    std::string list;
    for (const Reader& r : f.readers)
        list += (list.empty() ? "" : ", ") + std::to_string(r.pid) + " (" + r.name + ")";
    for (const Reader& r : f.readers)
        if (!r.pointerpipe) {
            v.push_back({Level::Fail, "reader",
                         "read by " + list + ": " + std::to_string(r.pid) + " (" + r.name +
                             ") is not pointerpipe and takes records from it",
                         "stop " + std::to_string(r.pid) + " (" + r.name +
                             "); only pointerpipe may read the pipe"});
            return;
        }
    if (f.readers.size() > 1) {
        v.push_back({Level::Fail, "reader",
                     std::to_string(f.readers.size()) + " processes read the pipe: " + list +
                         "; they share out the records and each misses the others' button "
                         "changes",
                     "keep one: stop the others (kill PID, or systemctl --user stop pointerpipe "
                     "in the other session)"});
        return;
    }
    const Reader& r = f.readers.front();
    const std::string who = std::to_string(r.pid) + " (" + r.name + ")";
    if (!r.holdsTheFifo) {
        v.push_back({Level::Fail, "reader", who + " reads a pipe that is no longer at " + kPipePath,
                     "restart it: systemctl --user restart pointerpipe"});
        return;
    }
    if (r.stopped)
        v.push_back({Level::Fail, "reader",
                     who + " is stopped (a signal or a debugger): records wait in the pipe",
                     "let it go on: kill -CONT " + std::to_string(r.pid)});
    else if (r.binaryDeleted)
        v.push_back({Level::Warn, "reader",
                     who + " runs a binary that has been replaced or removed (an upgrade)",
                     "restart it: systemctl --user restart pointerpipe"});
    else
        v.push_back({Level::Ok, "reader", "read by " + who, ""});
}

void JudgeDisplay(const Facts& f, Verdicts& v)
{
    if (f.waylandSession && !f.waylandTrouble.empty()) {
        v.push_back({Level::Fail, "display", "Wayland: " + f.waylandTrouble,
                     "check that this session's compositor ($WAYLAND_DISPLAY) runs as this "
                     "user and answers"});
        return;
    }
    if (NoWayIn(f)) {
        // And XTEST on :0 would reach Xwayland's windows only, and start it.
        const std::string who = f.compositor.empty() ? "its compositor can't be reached"
                                                     : "its compositor is " + f.compositor;
        v.push_back({Level::Fail, "display",
                     "this Wayland session offers no way in for pointer input (" + who +
                         "): neither " + WaysInLacked() + ", and " + kXwaylandVerdict,
                     kNoWayInFix});
        return;
    }
    if (f.waylandSession) {
        const RouteDescription* route = RouteNamed(f.waylandRoute);
        std::string found =
            "Wayland: pointer input goes to " + f.compositor + " through " + f.waylandRoute;
        if (route != nullptr && route->whileOpen != nullptr)
            found += std::string("; ") + route->whileOpen;
        if (!f.kwinGrant.empty())
            found += ", granted by " + f.kwinGrant;
        v.push_back({Level::Ok, "display", found, ""});
        if (!f.kwinBarriers.empty())
            v.push_back({Level::Warn, "screen edges", f.kwinBarriers, f.kwinBarriersFix});
        if (f.screenLocked && route != nullptr && route->lockedLine != nullptr)
            v.push_back({Level::Warn, "screen lock", route->lockedLine, "unlock the screen"});
        return;
    }
    if (f.ownDisplay != ":0" && f.ownDisplay != ":0.0")
        v.push_back({Level::Warn, "your display",
                     "this session's DISPLAY is " +
                         (f.ownDisplay.empty() ? std::string("unset") : f.ownDisplay) +
                         ", but pointerpipe always drives " + kDisplayName,
                     "run the record writer for the display :0.0, or log in on :0"});
    if (f.displayOpens == Seen::Unknown) {
        v.push_back({Level::Warn, "display",
                     std::string(kDisplayName) + " as the daemon opens it: not checked (" +
                         f.whyUnknown + ")",
                     ""});
        return;
    }
    if (f.displayOpens == Seen::No) {
        v.push_back({Level::Fail, "display",
                     std::string(kDisplayName) + " can't be opened with " + f.displayCookie +
                         (f.displayRefusal.empty() ? "" : ": " + f.displayRefusal),
                     "check the X server runs on :0 and that the daemon's XAUTHORITY names its "
                     "cookie (systemctl --user import-environment DISPLAY XAUTHORITY in the "
                     "session, then systemctl --user restart pointerpipe)"});
        return;
    }
    v.push_back(
        {Level::Ok, "display", std::string(kDisplayName) + " opens with " + f.displayCookie, ""});
    if (f.xtest)
        v.push_back({Level::Ok, "XTEST",
                     "version " + std::to_string(f.xtestMajor) + "." + std::to_string(f.xtestMinor),
                     ""});
    else
        v.push_back({Level::Fail, "XTEST",
                     std::string("the X server on ") + kDisplayName + " has no XTEST extension",
                     "start the X server with XTEST (it is on by default; remove '-extension "
                     "XTEST')"});
    if (f.xwayland)
        v.push_back({Level::Fail, "Xwayland",
                     std::string(kDisplayName) + " is Xwayland: " + kXwaylandVerdict, kXorgFix});
    v.push_back(
        {Level::Ok, "screen", std::to_string(f.width) + "x" + std::to_string(f.height), ""});
}

void JudgeService(const Facts& f, Verdicts& v)
{
    if (!f.managerAnswers) {
        v.push_back({Level::Ok, "service", "no user manager answers: not checked", ""});
        return;
    }
    if (!f.unitFound) {
        v.push_back({Level::Warn, "service",
                     "no unit file pointerpipe.service in the user manager's search path",
                     "install the package, or copy the built unit to "
                     "~/.config/systemd/user/ and run systemctl --user daemon-reload"});
        return;
    }
    std::string found = "pointerpipe.service is " + f.unitFileState + " and " + f.activeState +
                        ", " + std::to_string(f.restarts) + " restarts";
    if (!f.lastMessage.empty())
        found += ", last message: " + f.lastMessage;
    if (f.unitFileState != "enabled")
        v.push_back({Level::Warn, "service", found, "systemctl --user enable --now pointerpipe"});
    else if (f.activeState == "activating")  // ready once the pipe opens; restarted by itself
        v.push_back({Level::Warn, "service", found,
                     "it starts once the daemon can open the pipe, and tries again by itself: "
                     "mend what the lines above say"});
    else if (f.activeState != "active")
        v.push_back({Level::Warn, "service", found, "systemctl --user start pointerpipe"});
    else
        v.push_back({Level::Ok, "service", found, ""});
    if (f.serviceHasGroup == Seen::No)
        v.push_back({Level::Fail, "service groups",
                     "the service's pointerpipe runs without group " + std::string(kGroup) +
                         ": the user manager started before " + f.user + " joined it",
                     Relog(f)});
}

}  // namespace

std::vector<Verdict> Judge(const Facts& f)
{
    Verdicts v;
    // In a Wayland session, that is the cause of all the rest.
    if (f.waylandSession)
        JudgeDisplay(f, v);
    if (JudgePipe(f, v)) {
        JudgeAccess(f, v);
        JudgeReaders(f, v);
    }
    if (!f.waylandSession)
        JudgeDisplay(f, v);
    JudgeService(f, v);
    // The first cause comes with its fix; where a later verdict needs the
    // same step, it isn't said twice.
    std::vector<std::string> given;
    for (Verdict& verdict : v) {
        if (std::find(given.begin(), given.end(), verdict.fix) != given.end())
            verdict.fix = "as above";
        else if (!verdict.fix.empty())
            given.push_back(verdict.fix);
    }
    return v;
}

int ExitStatus(const std::vector<Verdict>& verdicts)
{
    for (const Verdict& verdict : verdicts)
        if (verdict.level == Level::Fail)
            return 1;
    return 0;
}

const char* StatusWord(Level level)
{
    return level == Level::Ok ? "ok" : level == Level::Warn ? "warn" : "fail";
}

std::string VerdictLine(const Verdict& verdict)
{
    char status[8];
    std::snprintf(status, sizeof status, "%-4s", StatusWord(verdict.level));
    return std::string(status) + "  " + verdict.check + ": " + verdict.found +
           (verdict.fix.empty() ? "" : "; fix: " + verdict.fix);
}

std::string VerdictsJson(const std::vector<Verdict>& verdicts)
{
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const Verdict& verdict : verdicts)
        checks.push_back({{"check", verdict.check},
                          {"status", StatusWord(verdict.level)},
                          {"found", verdict.found},
                          {"fix", verdict.fix}});
    // Names of processes and journal lines may hold anything: replaced, not
    // refused, where they aren't UTF-8.
    return nlohmann::ordered_json{{"ok", ExitStatus(verdicts) == 0}, {"checks", checks}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}
