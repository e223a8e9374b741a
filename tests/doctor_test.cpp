// pointerpipe-doctor's verdicts, in-process: one row per deployment fault,
// from the facts the doctor would gather.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "doctor.hpp"
#include "kwin.hpp"

namespace {

// alice, in the group, the packaged pipe, her daemon reading it, :0 with
// XTEST, her service enabled and running.
Facts AllWell()
{
    Facts f;
    f.user = "alice";
    f.groupExists = f.listedInGroup = f.processInGroup = true;
    f.gid = 4242;
    f.folderMode = S_IFDIR | 0755;
    f.pipeMode = S_IFIFO | 0660;
    f.pipeOwner = "root";
    f.pipeGroup = "pointerpipe";
    f.pipeGid = 4242;
    f.canWrite = f.someoneReads = true;
    f.readers = {{100, "pointerpipe", true, true, false, false}};
    f.ownDisplay = ":0";
    f.displayOpens = Seen::Yes;
    f.displayCookie = "the daemon's XAUTHORITY=/home/alice/.Xauthority";
    f.xtest = true;
    f.xtestMajor = 2;
    f.xtestMinor = 2;
    f.width = 1024;
    f.height = 768;
    f.managerAnswers = f.unitFound = true;
    f.unitFileState = "enabled";
    f.activeState = "active";
    f.serviceHasGroup = Seen::Yes;
    return f;
}

void Nothing(Facts&) {}

// A source install: no group, but root writes the pipe and a daemon reads it.
void NoGroupWhileThePipeIsWritable(Facts& f)
{
    f.groupExists = f.listedInGroup = f.processInGroup = false;
    f.user = "root";
    f.root = true;
    f.pipeGroup = "root";
    f.pipeGid = 0;
    f.serviceHasGroup = Seen::Unknown;
}

void NoGroupAndNoWay(Facts& f)
{
    NoGroupWhileThePipeIsWritable(f);
    f.user = "bob";
    f.root = f.canWrite = false;
    f.writeError = EACCES;
}

// bob writes records; alice's daemon reads them, with her cookie.
void AWritersAccountWithoutTheDisplaysCookie(Facts& f)
{
    f.user = "bob";
    f.displayOpens = Seen::Unknown;
    f.whyUnknown = "the daemon runs as another user, whose environment this user can't read";
    f.managerAnswers = false;
}

void ADaemonWithARefusedCookie(Facts& f)
{
    f.displayOpens = Seen::No;
}

void AForeignReader(Facts& f)
{
    f.readers = {{21, "cat", false, true, false, false}};
}

void TwoDaemons(Facts& f)
{
    f.readers.push_back({101, "pointerpipe", true, true, false, false});
}

void ADeletedBinary(Facts& f)
{
    f.readers[0].binaryDeleted = true;
}

void ADeletedPipe(Facts& f)
{
    f.readers[0].holdsTheFifo = false;
    f.readers[0].holdsAnother = true;
}

void NoReader(Facts& f)
{
    f.someoneReads = false;
    f.readers.clear();
}

void Mode0662(Facts& f)
{
    f.pipeMode = S_IFIFO | 0662;
}

void Mode0664(Facts& f)
{
    f.pipeMode = S_IFIFO | 0664;
}

void Mode0600(Facts& f)
{
    f.pipeMode = S_IFIFO | 0600;
    f.canWrite = false;
    f.writeError = EACCES;
}

void NotThePipesGroup(Facts& f)
{
    f.pipeGroup = "root";
    f.pipeGid = 0;
    f.canWrite = false;
    f.writeError = EACCES;
}

void Folder0757(Facts& f)
{
    f.folderMode = S_IFDIR | 0757;
}

void Folder0775(Facts& f)
{
    f.folderMode = S_IFDIR | 0775;
}

void Folder0700(Facts& f)
{
    f.folderMode = S_IFDIR | 0700;
    f.folderSearchable = false;
    f.pipeError = EACCES;
}

void NoPipe(Facts& f)
{
    f.pipeError = ENOENT;
}

void ALoginThatPredatesTheGroup(Facts& f)
{
    f.processInGroup = f.canWrite = false;
    f.writeError = EACCES;
}

void AUserOutsideTheGroup(Facts& f)
{
    f.listedInGroup = f.processInGroup = f.canWrite = false;
    f.writeError = EACCES;
}

void AWaylandSession(Facts& f)
{
    f.waylandSession = true;
    f.compositor = "weston";
    NoReader(f);  // nothing to drive there
}

void ASwaySession(Facts& f)
{
    f.waylandSession = true;
    f.compositor = "sway";
    f.waylandRoute = "the wlroots virtual pointer";
}

void ALockedGnomeSession(Facts& f)
{
    f.waylandSession = true;
    f.compositor = "gnome-shell";
    f.waylandRoute = "mutter's RemoteDesktop";
    f.screenLocked = true;
}

void NoUnitFile(Facts& f)
{
    f.unitFound = false;
}

// Ready once the pipe opens: until then systemd says activating.
void AServiceThatCantOpenThePipe(Facts& f)
{
    f.activeState = "activating";
    f.lastMessage = "Can't open pipe!!! /opt/kavrenot/comReadPipe: Permission denied";
}

void AStoppedService(Facts& f)
{
    f.activeState = "inactive";
}

void AServiceWithoutTheGroup(Facts& f)
{
    f.serviceHasGroup = Seen::No;
}

struct VerdictCase {
    const char* name;
    void (*arrange)(Facts&);
    int status;
    std::string line;  // the start of the line that says it
    std::string fix;   // a part of its fix, or "" for none
};

void PrintTo(const VerdictCase& c, std::ostream* out)
{
    *out << c.name;
}

class Verdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, NameTheCauseAndItsFix)
{
    Facts facts = AllWell();
    GetParam().arrange(facts);
    const std::vector<Verdict> verdicts = Judge(facts);
    std::string all, said;
    for (const Verdict& verdict : verdicts) {
        const std::string line = VerdictLine(verdict);
        all += line + "\n";
        if (said.empty() && line.rfind(GetParam().line, 0) == 0)
            said = line;
    }
    ASSERT_FALSE(said.empty()) << "no line starts '" << GetParam().line << "' in:\n" << all;
    const std::size_t fix = said.find("; fix: ");
    if (GetParam().fix.empty())
        EXPECT_EQ(fix, std::string::npos) << said;
    else
        EXPECT_NE(said.find(GetParam().fix, fix == std::string::npos ? 0 : fix), std::string::npos)
            << said;
    EXPECT_EQ(ExitStatus(verdicts), GetParam().status) << all;
}

INSTANTIATE_TEST_SUITE_P(
    Deployments, Verdicts,
    testing::Values(
        VerdictCase{"AllWell", Nothing, 0, "ok    reader: read by 100 (pointerpipe)", ""},
        VerdictCase{"TheGidIsShown", Nothing, 0,
                    "ok    pipe access: owner root, group pointerpipe (gid 4242), mode 0660", ""},
        VerdictCase{"NoGroupWhileThePipeIsWritable", NoGroupWhileThePipeIsWritable, 0,
                    "warn  group: no group pointerpipe on this machine, but root may write",
                    "sudo groupadd --system pointerpipe"},
        VerdictCase{"NoGroupAndNoWay", NoGroupAndNoWay, 1,
                    "fail  group: no group pointerpipe on this machine",
                    "sudo groupadd --system pointerpipe"},
        VerdictCase{"AWritersAccountWithoutTheDisplaysCookie",
                    AWritersAccountWithoutTheDisplaysCookie, 0,
                    "warn  display: :0.0 as the daemon opens it: not checked (the daemon runs as "
                    "another user",
                    ""},
        VerdictCase{"ADaemonWithARefusedCookie", ADaemonWithARefusedCookie, 1,
                    "fail  display: :0.0 can't be opened with the daemon's "
                    "XAUTHORITY=/home/alice/.Xauthority",
                    "systemctl --user restart pointerpipe"},
        VerdictCase{"AForeignReader", AForeignReader, 1,
                    "fail  reader: read by 21 (cat): 21 (cat) is not pointerpipe", "stop 21 (cat)"},
        VerdictCase{"TwoDaemons", TwoDaemons, 1, "fail  reader: 2 processes read the pipe",
                    "keep one"},
        VerdictCase{"ADeletedBinary", ADeletedBinary, 0,
                    "warn  reader: 100 (pointerpipe) runs a binary that has been replaced",
                    "systemctl --user restart pointerpipe"},
        VerdictCase{"ADeletedPipe", ADeletedPipe, 1,
                    "fail  reader: 100 (pointerpipe) reads a pipe that is no longer at "
                    "/opt/kavrenot/comReadPipe",
                    "systemctl --user restart pointerpipe"},
        VerdictCase{"NoReader", NoReader, 1, "fail  reader: no process reads the pipe",
                    "systemctl --user enable --now pointerpipe"},
        VerdictCase{"Mode0662", Mode0662, 0,
                    "warn  pipe access: owner root, group pointerpipe "
                    "(gid 4242), mode 0662: anyone may write it",
                    "sudo chmod o-rw /opt/kavrenot/comReadPipe"},
        VerdictCase{"Mode0664", Mode0664, 0,
                    "warn  pipe access: owner root, group pointerpipe "
                    "(gid 4242), mode 0664: anyone may read it",
                    "sudo chmod o-rw /opt/kavrenot/comReadPipe"},
        VerdictCase{"Mode0600", Mode0600, 1,
                    "fail  write: alice may not write the pipe (Permission denied)",
                    "sudo chmod 0660 /opt/kavrenot/comReadPipe"},
        VerdictCase{"NotThePipesGroup", NotThePipesGroup, 1,
                    "warn  pipe access: owner root, group root (gid 0), mode 0660: not group "
                    "pointerpipe",
                    "sudo chgrp pointerpipe /opt/kavrenot/comReadPipe"},
        VerdictCase{"Folder0757", Folder0757, 0,
                    "warn  folder: /opt/kavrenot has mode 0757: others than root may replace",
                    "sudo chmod 0755 /opt/kavrenot"},
        VerdictCase{"Folder0775", Folder0775, 0,
                    "warn  folder: /opt/kavrenot has mode 0775: others than root may replace",
                    "sudo chmod 0755 /opt/kavrenot"},
        VerdictCase{"Folder0700", Folder0700, 1,
                    "fail  folder: alice can't reach the pipe in /opt/kavrenot (mode 0700)",
                    "sudo chmod 0755 /opt/kavrenot"},
        VerdictCase{"NoPipe", NoPipe, 1, "fail  pipe: nothing at /opt/kavrenot/comReadPipe",
                    "sudo systemd-tmpfiles --create pointerpipe.conf"},
        VerdictCase{"ALoginThatPredatesTheGroup", ALoginThatPredatesTheGroup, 1,
                    "fail  group: alice is in group pointerpipe in the group database, but this "
                    "login predates it",
                    "log out of every session of alice"},
        VerdictCase{"ALoginThatPredatesTheGroupSaysItsFixOnce", ALoginThatPredatesTheGroup, 1,
                    "fail  write: alice may not write the pipe (Permission denied)", "as above"},
        VerdictCase{"AUserOutsideTheGroup", AUserOutsideTheGroup, 1,
                    "warn  group: alice is not in group pointerpipe",
                    "sudo usermod -aG pointerpipe alice"},
        VerdictCase{"AWaylandSessionFirst", AWaylandSession, 1,
                    "fail  display: this Wayland session offers no way in for pointer input (its "
                    "compositor is weston)",
                    "log in to an Xorg session"},
        VerdictCase{"ASwaySession", ASwaySession, 0,
                    "ok    display: Wayland: pointer input goes to sway through the wlroots "
                    "virtual pointer",
                    ""},
        VerdictCase{
            "ALockedGnomeSession", ALockedGnomeSession, 0,
            "warn  screen lock: the screen is locked: records move the pointer over GNOME's "
            "lock screen",
            "unlock the screen"},
        VerdictCase{"AWaylandSessionNoEnableNow", AWaylandSession, 1,
                    "fail  reader: no process reads the pipe", "as above"},
        VerdictCase{"NoUnitFile", NoUnitFile, 0, "warn  service: no unit file pointerpipe.service",
                    "install the package"},
        VerdictCase{"AServiceThatCantOpenThePipe", AServiceThatCantOpenThePipe, 0,
                    "warn  service: pointerpipe.service is enabled and activating, 0 restarts, "
                    "last message: Can't open pipe!!!",
                    "tries again by itself"},
        VerdictCase{"AStoppedService", AStoppedService, 0,
                    "warn  service: pointerpipe.service is enabled and inactive",
                    "systemctl --user start pointerpipe"},
        VerdictCase{"AServiceWithoutTheGroup", AServiceWithoutTheGroup, 1,
                    "fail  service groups: the service's pointerpipe runs without group",
                    "log out of every session of alice"}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return info.param.name; });

TEST(VerdictsJson, IsValidWhateverTheStringsHold)
{
    const std::vector<Verdict> verdicts{
        {Level::Fail, "reader", "read by 21 (a\ttab\x01 and \"quotes\")", "stop \\ it"},
        {Level::Ok, "service", std::string("last message: \xff\xfe not UTF-8"), ""}};
    const nlohmann::json parsed = nlohmann::json::parse(VerdictsJson(verdicts));
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_EQ(parsed["checks"][0]["found"], "read by 21 (a\ttab\x01 and \"quotes\")");
    EXPECT_EQ(parsed["checks"][0]["fix"], "stop \\ it");
    EXPECT_EQ(parsed["checks"][1]["status"], "ok");
}

TEST(Xwayland, ByItsOutputsDevicesOrExtension)
{
    const std::vector<std::string> core{"Virtual core pointer", "Virtual core XTEST pointer"};
    // Debian 12's Xwayland has no XWAYLAND extension; under a headless
    // compositor it has no input devices of its own either.
    EXPECT_TRUE(IsXwayland(false, {"XWAYLAND0"}, core));
    EXPECT_TRUE(IsXwayland(false, {}, {"Virtual core pointer", "xwayland-pointer:13"}));
    EXPECT_TRUE(IsXwayland(true, {}, core));
    // Xvfb's and a desktop Xorg's.
    EXPECT_FALSE(IsXwayland(false, {"screen"}, core));
    EXPECT_FALSE(IsXwayland(false, {"HDMI-1", "eDP-1"}, {"Logitech USB Optical Mouse"}));
}

// KWin's barrier settings as KConfig reads kwinrc: the system's file, then
// the user's, each case the pair of them and what they come to.
TEST(KwinBarrierSettings, AreReadAsKConfigReadsThem)
{
    struct Case {
        const char *system, *user;
        int edge;
        bool corner;
    } const cases[] = {
        {"", "", 100, true},  // KWin's defaults
        {"", "[EdgeBarrier]\nEdgeBarrier=0\nCornerBarrier=false\n", 0, false},
        {"", "[EdgeBarrier]\nCornerBarrier=False\n", 100, false},
        {"", "[EdgeBarrier]\nCornerBarrier=off\n", 100, false},
        {"[EdgeBarrier]\nCornerBarrier=false\n", "[EdgeBarrier]\nCornerBarrier=TRUE\n", 100, true},
        {"[EdgeBarrier]\nCornerBarrier=false\n", "[EdgeBarrier]\nCornerBarrier=Yes\n", 100, true},
        {"[EdgeBarrier]\nCornerBarrier=false\n", "[EdgeBarrier]\nCornerBarrier=1\n", 100, true},
        {"[EdgeBarrier]\nCornerBarrier=false\n", "[EdgeBarrier]\nCornerBarrier=On\n", 100, true},
        {"", "[EdgeBarrier]\n  EdgeBarrier = 40  \n", 40, true},
        // An admin's lock: the user's file can't change the key.
        {"[EdgeBarrier]\nEdgeBarrier[$i]=0\nCornerBarrier[$i]=false\n",
         "[EdgeBarrier]\nEdgeBarrier=100\nCornerBarrier=true\n", 0, false},
        {"[EdgeBarrier]\nEdgeBarrier[$i]=0\n", "[EdgeBarrier]\nEdgeBarrier=100\nCornerBarrier=no\n",
         0, false},
        // Or the whole group, or the whole file, keys it doesn't set too.
        {"[EdgeBarrier][$i]\nEdgeBarrier=0\n",
         "[EdgeBarrier]\nEdgeBarrier=50\nCornerBarrier=false\n", 0, true},
        {"[$i]\n[EdgeBarrier]\nCornerBarrier=false\n", "[EdgeBarrier]\nEdgeBarrier=50\n", 100,
         false},
        // Another group's keys, and a translation, are not the barriers'.
        {"", "[Windows]\nEdgeBarrier=0\n[EdgeBarrier]\nEdgeBarrier[de]=7\n", 100, true},
    };
    for (const Case& c : cases) {
        KwinBarriers barriers;
        for (const char* file : {c.system, c.user}) {
            std::istringstream in(file);
            ReadKwinrc(in, barriers);
        }
        EXPECT_EQ(barriers.edge, c.edge) << c.system << "--\n" << c.user;
        EXPECT_EQ(barriers.corner, c.corner) << c.system << "--\n" << c.user;
    }
}

}  // namespace
