// pointerpipe-doctor's core: the facts it gathers about a deployment, and
// the verdicts it reaches from them, with no I/O, so that tables of cases can
// test every rule. pointerpipe-doctor.cpp gathers; Judge() decides.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

constexpr const char* kXwaylandVerdict = "XTEST input on Xwayland reaches X11 windows only";

// Xwayland names its RandR outputs XWAYLAND0, XWAYLAND1 and so on, and its
// input devices xwayland-pointer:N and the like; newer versions also have an
// XWAYLAND extension. Its vendor string is Xorg's.
bool IsXwayland(bool hasXwaylandExtension, const std::vector<std::string>& outputs,
                const std::vector<std::string>& inputDevices);

// A process that holds the pipe open for reading.
struct Reader {
    pid_t pid = 0;
    std::string name;            // its comm
    bool pointerpipe = false;    // its binary is pointerpipe's
    bool holdsTheFifo = false;   // it holds the FIFO at the path now
    bool holdsAnother = false;   // it holds a FIFO that is no longer at the path
    bool binaryDeleted = false;  // its binary was replaced or removed since it started
    bool stopped = false;        // by a signal (SIGSTOP, Ctrl-Z) or a debugger
    std::string binary{};        // its path
};

enum class Seen { No, Yes, Unknown };

struct Facts {
    std::string user;
    bool root = false;

    bool groupExists = false;
    gid_t gid = 0;
    bool listedInGroup = false;   // in the group database
    bool processInGroup = false;  // in this login's groups

    int folderError = 0;  // errno of stat() on the pipe's folder
    mode_t folderMode = 0;
    bool folderSearchable = true;  // this user may reach what is in it
    int pipeError = 0;             // errno of stat() on the pipe
    mode_t pipeMode = 0;
    std::string pipeOwner, pipeGroup;
    gid_t pipeGid = 0;
    bool canWrite = false;
    int writeError = 0;

    bool someoneReads = false;    // an open for writing found a reader
    int readerOpenError = 0;      // errno of that open when it failed otherwise than ENXIO
    std::vector<Reader> readers;  // those /proc shows

    bool waylandSession = false;
    std::string ownDisplay;  // this session's DISPLAY

    // In a Wayland session: the way in that the daemon would take there.
    std::string compositor;       // "sway", as its socket's peer is named; "" unreached
    std::string waylandRoute;     // a route's name (routes.hpp): "the wlroots virtual pointer"
    std::string waylandTrouble;   // why the route offered can't be opened: the daemon's words
    bool screenLocked = false;    // GNOME's or Plasma's lock screen is up
    std::string kwinGrant;        // the .desktop file that grants KWin's fake input to the daemon
    std::string kwinBarriers;     // KWin's edge barriers move crossing records: what they do
    std::string kwinBarriersFix;  // and how to turn them off

    // The display as the daemon opens it: with its own XAUTHORITY.
    Seen displayOpens = Seen::Unknown;
    std::string displayCookie;   // how: "the daemon's XAUTHORITY=/home/alice/.Xauthority"
    std::string whyUnknown;      // when Unknown
    std::string displayRefusal;  // when No: the daemon's words for it
    bool xtest = false;
    int xtestMajor = 0, xtestMinor = 0;
    bool xwayland = false;
    int width = 0, height = 0;

    bool managerAnswers = false;
    bool unitFound = false;
    std::string unitFileState, activeState;
    int restarts = 0;
    Seen serviceHasGroup = Seen::Unknown;
    std::string lastMessage;
};

enum class Level { Ok, Warn, Fail };

struct Verdict {
    Level level;
    std::string check, found, fix;
};

// The verdicts in the order a cause comes before what it causes; a fix given
// once is not given again.
std::vector<Verdict> Judge(const Facts& facts);

// 0 when a record this user writes now would move the pointer, else 1.
int ExitStatus(const std::vector<Verdict>& verdicts);

const char* StatusWord(Level level);
std::string VerdictLine(const Verdict& verdict);
std::string VerdictsJson(const std::vector<Verdict>& verdicts);
