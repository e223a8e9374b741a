// The shipped tools against the real daemon and a real Xvfb: what
// pointerpipe-watch sees on a desktop with windows, what pointerpipe-doctor
// says about each way a deployment goes wrong, and pointerpipe-decode's
// account of a stream beside what the daemon does with it.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "daemon_fixture.hpp"
#include "doctor.hpp"

namespace {

// Everything a program prints until it ends (or the deadline passes).
// All it prints, once it has ended (its wait status in `status`, where
// asked for; none if it didn't end in time).
std::string OutputOf(ChildProcess& child, std::optional<int>* status = nullptr,
                     int timeoutMillis = 10000)
{
    std::string text;
    TimedLine line;
    while (ReadLine(child.output, timeoutMillis, line))
        text += line.text + "\n";
    const std::optional<int> ended = WaitForExit(child.pid, timeoutMillis);
    if (status != nullptr)
        *status = ended;
    close(child.output);
    return text;
}

// --- pointerpipe-watch ------------------------------------------------------

using Watcher = DaemonTest;

TEST_F(Watcher, TwoWatchersSeeEveryEventOverAWindowBesideARootButtonSelection)
{
    StartAll();
    StopWatching();  // the fixture's own observer holds ButtonPress on the root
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

using Decoder = DaemonTest;

// --- pointerpipe-doctor ------------------------------------------------------

constexpr gid_t kGroupId = 4242;

// This sandbox's own group database, with the group the package makes and
// its members.
void AddTheGroup(const char* members = "")
{
    static const std::string original = [] {
        std::ifstream in("/etc/group");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream("/tmp/group") << original << "pointerpipe:x:" << kGroupId << ":" << members
                                << "\n";
    if (mount("/tmp/group", "/etc/group", nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("can't bind /tmp/group over /etc/group");
}

// The pipe as the package makes it.
// Whether its group could be given: not in a user namespace that maps only
// root, as the sandbox makes for an ordinary user.
bool packagedGroup = true;

void MakePackagedFifo()
{
    MakeFifo();
    packagedGroup = chown(kPipePath, 0, kGroupId) == 0;
    chmod(kPipePath, 0660);
}

struct DoctorCase {
    const char* name;
    void (*arrange)(DaemonTest&);
    uid_t user;
    std::vector<const char*> environment;     // NAME=VALUE for it
    int status;                               // its exit status
    const char* verdict;                      // the start of the line that says it
    const char* fix;                          // a part of that line's fix ("" for none)
    std::vector<const char*> following = {};  // the other lines not ok, its effects: their starts
};

void PrintTo(const DoctorCase& c, std::ostream* out)
{
    *out << c.name;
}

class Doctor : public DaemonTest, public testing::WithParamInterface<DoctorCase> {};

TEST_P(Doctor, SaysWhatIsWrongAndHowToFixIt)
{
    const DoctorCase& c = GetParam();
    if (const std::string why = c.user != 0 ? WhyNotAs(c.user, POINTERPIPE_DOCTOR) : "";
        !why.empty())
        GTEST_SKIP() << why;
    AddTheGroup();
    mkdir(kPipeFolder, 0755);
    c.arrange(*this);

    std::vector<const char*> command{"env"};
    command.insert(command.end(), c.environment.begin(), c.environment.end());
    command.push_back(POINTERPIPE_DOCTOR);
    ChildProcess doctor = StartProgram(command, c.user);
    std::optional<int> status;
    const std::string report = OutputOf(doctor, &status);
    ASSERT_TRUE(status.has_value()) << "the doctor still runs";
    // Its one finding, and every other line ok: a healthy part of the
    // deployment is never warned of.
    std::istringstream lines(report);
    std::string said;
    for (std::string line; std::getline(lines, line);) {
        const auto starts = [&line](const char* start) { return line.rfind(start, 0) == 0; };
        if (starts(c.verdict))
            said = line;
        else if (std::none_of(c.following.begin(), c.following.end(), starts) &&
                 (packagedGroup || !starts("warn  pipe access: "))) {
            EXPECT_TRUE(starts("ok    ")) << "not ok: " << line << "\nin:\n" << report;
        }
    }
    ASSERT_FALSE(said.empty()) << "no line starts '" << c.verdict << "' in:\n" << report;
    if (*c.fix == '\0') {
        EXPECT_EQ(said.find("; fix: "), std::string::npos) << said;
    } else {
        const std::size_t fix = said.find("; fix: ");
        EXPECT_TRUE(fix != std::string::npos && said.find(c.fix, fix) != std::string::npos) << said;
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status)
        << "wait status " << *status << "\n"
        << report;
    doctor.pid = -1;
}

// The usual deployment: the packaged pipe, a daemon reading it, an X server.
void Healthy(DaemonTest& t)
{
    t.StartX();
    MakePackagedFifo();
    t.StartDaemon();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

// A source install: no group, the pipe root's, a daemon reading it.
void NoGroupButAWritablePipe(DaemonTest& t)
{
    if (umount("/etc/group") != 0)
        throw std::runtime_error("can't take the group away again");
    t.StartX();
    MakeFifo();
    t.StartDaemon();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

// An Xauthority file with one cookie for display 0 on any host.
void WriteCookie(const std::string& path, const std::string& cookie)
{
    std::string file = "\xff\xff";  // FamilyWild
    for (const std::string& field :
         {std::string(), std::string("0"), std::string("MIT-MAGIC-COOKIE-1"), cookie}) {
        file += static_cast<char>(field.size() >> 8);
        file += static_cast<char>(field.size() & 0xff);
        file += field;
    }
    std::ofstream(path, std::ios::binary) << file;
}

// After `systemctl --user set-environment XAUTHORITY=...` and a restart,
// say: the doctor's own cookie is right, the daemon's is refused.
void ADaemonWithARefusedCookie(DaemonTest& t)
{
    WriteCookie("/tmp/server-cookie", "0123456789abcdef");
    WriteCookie("/tmp/daemon-cookie", "fedcba9876543210");
    setenv("XAUTHORITY", "/tmp/server-cookie", 1);
    t.StartX({"-auth", "/tmp/server-cookie"});
    MakePackagedFifo();
    setenv("XAUTHORITY", "/tmp/daemon-cookie", 1);
    t.StartDaemon();
    setenv("XAUTHORITY", "/tmp/server-cookie", 1);
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

// A record writer's account: it may write the pipe, and root's daemon reads
// it with a cookie this account can't see.
void APipeNobodyOwns(DaemonTest& t)
{
    Healthy(t);
    chown(kPipePath, kNobody, kGroupId);
}

// After an upgrade: the binary it runs has been replaced.
void ADaemonWhoseBinaryIsGone(DaemonTest& t)
{
    t.StartX();
    MakePackagedFifo();
    {
        std::ifstream in(POINTERPIPE_DAEMON, std::ios::binary);
        std::ofstream("/tmp/pointerpipe", std::ios::binary) << in.rdbuf();
    }
    chmod("/tmp/pointerpipe", 0755);
    t.daemon = StartProgram({"/tmp/pointerpipe"});
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
    unlink("/tmp/pointerpipe");
}

void ArrangePipeMissing(DaemonTest& t)
{
    t.StartX();
}

void ArrangeARegularFile(DaemonTest& t)
{
    t.StartX();
    close(open(kPipePath, O_WRONLY | O_CREAT, 0660));
}

void ArrangeWorldWritable(DaemonTest& t)
{
    Healthy(t);
    chmod(kPipePath, 0666);
}

void ArrangeNoReader(DaemonTest& t)
{
    t.StartX();
    MakePackagedFifo();
}

void ArrangeAForeignReader(DaemonTest& t)
{
    Healthy(t);
    // A reader that is no pointerpipe, as `cat PIPE` would be.
    open(kPipePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// `cat PIPE`, which waits in open(2) while no writer is there: only the
// doctor's own probe brings it out.
void ArrangeACatWaitingInOpen(DaemonTest& t)
{
    Healthy(t);
    static ChildProcess cat;
    cat = StartProgram({"cat", kPipePath});
    ASSERT_TRUE(DaemonTest::Await(cat.pid, BlockedInOpen));
}

void ArrangeNoXServer(DaemonTest& t)
{
    MakePackagedFifo();
    t.StartDaemon();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

void ArrangeAnXServerWithoutXtest(DaemonTest& t)
{
    t.StartX({"-extension", "XTEST"});
    MakePackagedFifo();
    t.StartDaemon();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

void ArrangeALoginThatPredatesTheGroup(DaemonTest& t)
{
    Healthy(t);
    AddTheGroup("nobody");
}

void ArrangeNotThePipesGroup(DaemonTest& t)
{
    Healthy(t);
    chown(kPipePath, 0, 0);
}

void ArrangeAFolderOthersMayWrite(DaemonTest& t)
{
    Healthy(t);
    chmod(kPipeFolder, 0777);
}

// A server stopped, or stuck in a driver: the doctor gives up on it as the
// daemon does, within a second.
void AFrozenXServer(DaemonTest& t)
{
    Healthy(t);
    t.StopWatching();
    kill(t.xvfb, SIGSTOP);
}

void AStoppedDaemon(DaemonTest& t)
{
    Healthy(t);
    kill(t.daemon.pid, SIGSTOP);
}

// The path names a FIFO elsewhere through a symlink.
void APipeBehindASymlink(DaemonTest& t)
{
    t.StartX();
    const char* target = "/tmp/writer/comReadPipe";
    mkdir("/tmp/writer", 0755);
    mkfifo(target, 0660);
    packagedGroup = chown(target, 0, kGroupId) == 0;
    chmod(target, 0660);
    symlink(target, kPipePath);
    t.StartDaemon();
    ASSERT_TRUE(t.AwaitDaemon(WaitingForever));
}

INSTANTIATE_TEST_SUITE_P(
    Deployments, Doctor,
    testing::Values(
        DoctorCase{"AllWell", Healthy, 0, {}, 0, "ok    reader: read by", ""},
        DoctorCase{"PipeMissing",
                   ArrangePipeMissing,
                   0,
                   {},
                   1,
                   "fail  pipe: nothing at /opt/kavrenot/comReadPipe",
                   "sudo systemd-tmpfiles --create pointerpipe.conf"},
        DoctorCase{"ARegularFile",
                   ArrangeARegularFile,
                   0,
                   {},
                   1,
                   "fail  pipe: /opt/kavrenot/comReadPipe is a regular file, not a FIFO",
                   "sudo systemd-tmpfiles --create pointerpipe.conf (puts the FIFO in its place)"},
        DoctorCase{"WorldWritable",
                   ArrangeWorldWritable,
                   0,
                   {},
                   0,
                   "warn  pipe access: owner root, group ",
                   "sudo chmod o-rw /opt/kavrenot/comReadPipe"},
        DoctorCase{"NoReader",
                   ArrangeNoReader,
                   0,
                   {},
                   1,
                   "fail  reader: no process reads the pipe",
                   "systemctl --user enable --now pointerpipe"},
        DoctorCase{"AForeignReader",
                   ArrangeAForeignReader,
                   0,
                   {},
                   1,
                   "fail  reader: read by 1 (tools_test), ",
                   "stop 1 (tools_test); only pointerpipe may read the pipe"},
        DoctorCase{"ACatWaitingInOpen",
                   ArrangeACatWaitingInOpen,
                   0,
                   {},
                   1,
                   "fail  reader: read by ",
                   "only pointerpipe may read the pipe"},
        DoctorCase{"NoGroupWhileThePipeIsWritable",
                   NoGroupButAWritablePipe,
                   0,
                   {},
                   0,
                   "warn  group: no group pointerpipe on this machine, but root may write the pipe",
                   "sudo groupadd --system pointerpipe"},
        DoctorCase{"ADaemonWithARefusedCookie",
                   ADaemonWithARefusedCookie,
                   0,
                   {"XAUTHORITY=/tmp/server-cookie"},
                   1,
                   "fail  display: :0.0 can't be opened with the daemon's "
                   "XAUTHORITY=/tmp/daemon-cookie",
                   "systemctl --user restart pointerpipe"},
        DoctorCase{"AWritersAccountWithoutTheDisplaysCookie",
                   APipeNobodyOwns,
                   kNobody,
                   {},
                   0,
                   "warn  display: :0.0 as the daemon opens it: not checked (the daemon runs as "
                   "another user",
                   "",
                   {"warn  reader: a process of another user reads the pipe: not checked"}},
        DoctorCase{"ADeletedBinary",
                   ADaemonWhoseBinaryIsGone,
                   0,
                   {},
                   0,
                   "warn  reader: ",
                   "systemctl --user restart pointerpipe"},
        DoctorCase{"NoXServer",
                   ArrangeNoXServer,
                   0,
                   {},
                   1,
                   "fail  display: :0.0 can't be opened with the daemon's XAUTHORITY",
                   "systemctl --user restart pointerpipe"},
        DoctorCase{"AnXServerWithoutXtest",
                   ArrangeAnXServerWithoutXtest,
                   0,
                   {},
                   1,
                   "fail  XTEST: the X server on :0.0 has no XTEST extension",
                   "remove '-extension XTEST'"},
        DoctorCase{"AFrozenXServer",
                   AFrozenXServer,
                   0,
                   {},
                   1,
                   "fail  display: :0.0 can't be opened with the daemon's XAUTHORITY",
                   "check the X server runs on :0"},
        DoctorCase{"AStoppedDaemon", AStoppedDaemon, 0, {}, 1, "fail  reader: ", "kill -CONT "},
        DoctorCase{
            "APipeBehindASymlink", APipeBehindASymlink, 0, {}, 0, "ok    reader: read by", ""},
        DoctorCase{"AUserOutsideTheGroup",
                   Healthy,
                   kNobody,
                   {},
                   1,
                   "warn  group: nobody is not in group pointerpipe",
                   "sudo usermod -aG pointerpipe nobody",
                   {"fail  write: nobody may not write the pipe (Permission denied); fix: as above",
                    "warn  reader: can't tell whether a process reads it: Permission denied"}},
        DoctorCase{"ALoginThatPredatesTheGroup",
                   ArrangeALoginThatPredatesTheGroup,
                   kNobody,
                   {},
                   1,
                   "fail  group: nobody is in group pointerpipe in the group database, but this "
                   "login predates it",
                   "log out of every session of nobody and log in again",
                   {"fail  write: nobody may not write the pipe (Permission denied); fix: as above",
                    "warn  reader: can't tell whether a process reads it: Permission denied"}},
        DoctorCase{
            "NotThePipesGroup",
            ArrangeNotThePipesGroup,
            0,
            {},
            0,
            "warn  pipe access: owner root, group root (gid 0), mode 0660: not group pointerpipe",
            "sudo chgrp pointerpipe /opt/kavrenot/comReadPipe"},
        DoctorCase{"AFolderOthersMayWrite",
                   ArrangeAFolderOthersMayWrite,
                   0,
                   {},
                   0,
                   "warn  folder: /opt/kavrenot has mode 0777",
                   "sudo chmod 0755 /opt/kavrenot"},
        DoctorCase{"AnotherDisplay",
                   Healthy,
                   0,
                   {"DISPLAY=:1"},
                   0,
                   "warn  your display: this session's DISPLAY is :1, but pointerpipe always "
                   "drives :0.0",
                   "run the record writer for the display :0.0"},
        DoctorCase{"AWaylandSession",
                   Healthy,
                   0,
                   {"XDG_SESSION_TYPE=wayland"},
                   1,
                   "fail  display: this Wayland session offers no way in for pointer input (its "
                   "compositor can't be reached): neither a wlroots virtual pointer, KWin's EIS "
                   "or fake input, nor mutter's RemoteDesktop, and XTEST input on Xwayland "
                   "reaches X11 windows only",
                   "log in to an Xorg session"}),
    [](const testing::TestParamInfo<DoctorCase>& info) { return info.param.name; });

// --- A login that predates the group ------------------------------------------

// A daemon whose user is outside the pipe's group, listed in the group
// database or not: its "Can't open pipe!!!" comes once a second as ever,
// and where the user is listed, one line besides says what the doctor says
// of it, a new login.
struct Outsider {
    const char* name;
    const char* members;  // of the group, in the group database
    bool predates;        // so the line comes
};

void PrintTo(const Outsider& o, std::ostream* out)
{
    *out << o.name;
}

class APipeRefused : public DaemonTest, public testing::WithParamInterface<Outsider> {};

TEST_P(APipeRefused, SaysOnceWhereTheLoginPredatesTheGroup)
{
    if (const std::string why = WhyNotAs(kNobody, DaemonBinary()); !why.empty())
        GTEST_SKIP() << why;
    AddTheGroup(GetParam().members);
    MakePackagedFifo();
    if (!packagedGroup)
        GTEST_SKIP() << "the pipe can't be given its group here (a user namespace maps only root)";
    StartDaemon(DaemonOutput::Pty, kNobody);  // on a terminal each line shows at once
    std::vector<long long> refusals;
    std::vector<std::string> said;
    TimedLine line;
    while (refusals.size() < 4 && ReadLine(daemon.output, 3500, line)) {
        if (line.text == "Can't open pipe!!!")
            refusals.push_back(line.monotonicNanos);
        else
            said.push_back(line.text);
    }
    ASSERT_EQ(refusals.size(), 4u) << testing::PrintToString(said);
    for (std::size_t i = 1; i < refusals.size(); ++i) {
        EXPECT_GE(refusals[i] - refusals[i - 1], 950 * kMillis);
        EXPECT_LE(refusals[i] - refusals[i - 1], 1300 * kMillis);
    }
    std::vector<std::string> expected{"pointerpipe: /opt/kavrenot/comReadPipe: Permission denied"};
    if (GetParam().predates)
        expected.push_back(
            "pointerpipe: nobody is in group pointerpipe in the group database, but this login "
            "predates it, so the pipe can't be opened until a new login: log out of every "
            "session of nobody and log in again; the user manager keeps the groups it started "
            "with (as root, from a text console or ssh: loginctl terminate-user nobody, which "
            "ends every session of nobody at once, this desktop too)");
    EXPECT_EQ(said, expected);
}

INSTANTIATE_TEST_SUITE_P(Users, APipeRefused,
                         testing::Values(Outsider{"ListedInTheGroup", "nobody", true},
                                         Outsider{"NotInTheGroup", "", false}),
                         [](const testing::TestParamInfo<Outsider>& info) {
                             return info.param.name;
                         });

// --- The doctor and the daemon agree -----------------------------------------

struct Environment {
    const char* name;
    void (*arrange)(DaemonTest&);
};

void PrintTo(const Environment& e, std::ostream* out)
{
    *out << e.name;
}

void AHealthyServer(DaemonTest& t)
{
    t.StartX();
}

void AServerWithoutXtest(DaemonTest& t)
{
    t.StartX({"-extension", "XTEST"});
}

void NoServer(DaemonTest&) {}

void AServerOfAnotherUser(DaemonTest&)
{
    if (StartSquatter(-1) < 0)
        GTEST_SKIP() << "no server can run as another user here: " << WhyNotAs(kNobody, "/");
}

void ARefusedCookie(DaemonTest& t)
{
    WriteCookie("/tmp/server-cookie", "0123456789abcdef");
    WriteCookie("/tmp/daemon-cookie", "fedcba9876543210");
    setenv("XAUTHORITY", "/tmp/server-cookie", 1);
    t.StartX({"-auth", "/tmp/server-cookie"});
    setenv("XAUTHORITY", "/tmp/daemon-cookie", 1);  // the daemon's, and so the doctor's
}

class Agreement : public DaemonTest, public testing::WithParamInterface<Environment> {};

// The daemon's first word on a record, and the doctor's on the display, in
// each environment: where the daemon opens its route the doctor finds it
// well; where the daemon can't, the doctor fails it with the daemon's words.
TEST_P(Agreement, TheDoctorFindsTheDisplayAsTheDaemonDoes)
{
    AddTheGroup();
    mkdir(kPipeFolder, 0755);
    GetParam().arrange(*this);
    if (IsSkipped())
        return;
    MakePackagedFifo();
    StartDaemon();
    Send(MotionTo(100, 100));
    TimedLine first;
    ASSERT_TRUE(ReadLine(daemon.output, 5000, first));
    ChildProcess doctor = StartProgram({POINTERPIPE_DOCTOR});
    std::istringstream lines(OutputOf(doctor));
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.find("display: ") != std::string::npos ||
            line.find("XTEST: ") != std::string::npos)
            found += line + "\n";
    doctor.pid = -1;
    unsetenv("XAUTHORITY");
    std::cout << "the daemon: " << first.text << "\nthe doctor: " << found;
    const std::string goesTo = "pointerpipe: pointer input goes to ";
    if (first.text.rfind(goesTo, 0) == 0) {
        EXPECT_EQ(found.rfind("ok    display: ", 0), 0u) << found;
        EXPECT_EQ(found.find("fail"), std::string::npos) << found;
    } else {
        const std::string reason = first.text.substr(std::string("pointerpipe: ").size());
        EXPECT_NE(found.find(reason), std::string::npos) << "the daemon: " << reason << "\n"
                                                         << found;
        EXPECT_NE(found.find("fail  "), std::string::npos) << found;
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, Agreement,
                         testing::Values(Environment{"AHealthyServer", AHealthyServer},
                                         Environment{"AServerWithoutXtest", AServerWithoutXtest},
                                         Environment{"NoServer", NoServer},
                                         Environment{"AServerOfAnotherUser", AServerOfAnotherUser},
                                         Environment{"ARefusedCookie", ARefusedCookie}),
                         [](const testing::TestParamInfo<Environment>& info) {
                             return info.param.name;
                         });

// --- pointerpipe-decode against the daemon ----------------------------------

// The requests a decoder line names, as the observer describes them.
Events RequestsIn(const std::string& line)
{
    Events requests;
    const std::size_t area = line.find(" area ");
    if (area == std::string::npos)
        return requests;  // a fragment
    std::string action;
    std::istringstream parts(line.substr(line.find(": ", area) + 2));
    while (std::getline(parts, action, ',')) {
        action.erase(0, action.find_first_not_of(' '));
        action = action.substr(0, action.find(" ["));
        if (action.rfind("motion ", 0) == 0 || action.rfind("press ", 0) == 0 ||
            action.rfind("release ", 0) == 0)
            requests.push_back(action);
    }
    return requests;
}

TEST_F(Decoder, ItsAccountOfAStreamIsWhatTheDaemonDoes)
{
    StartAll();
    const std::vector<RecordBytes> stream{
        MotionRecord(32768, 32768, 0, 0, 1024, 768, 0x1),  // centre, press 1
        EncodeRecord({0, 0, 40000, 1, 0, 0, 1024, 768}),   // x 0: no motion
        MotionRecord(65535, 65535, 900, 600, 400, 300),    // off the screen: confined
        EncodeRecord({0x4, 1, 1, 0, 0, 0, 0, 0}),          // release 1, press 3
        MotionRecord(65535, 1, 0, 0, 100000, 768, 0x8),    // clamped; release 3
        EncodeRecord({0x0, 5, 5, 1, 0, 0, 0, 0}),          // no area
        MotionTo(600, 600)};                               // the marker
    std::string bytes;
    for (const RecordBytes& record : stream) {
        Send(record);
        bytes.append(record.begin(), record.end());
    }
    const Events seen = EventsUntilMotionTo(600, 600);

    {
        std::ofstream("/tmp/stream", std::ios::binary) << bytes;
    }
    ChildProcess decoder = StartProgram({POINTERPIPE_DECODE, "/tmp/stream"});
    std::istringstream lines(OutputOf(decoder));
    Events told;
    for (std::string line; std::getline(lines, line);)
        for (const std::string& request : RequestsIn(line))
            told.push_back(request);
    EXPECT_EQ(told, seen);
    EXPECT_EQ(seen.back(), "motion 600 600");
}

}  // namespace
