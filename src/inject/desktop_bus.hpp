// A desktop's compositor on the session bus, as the routes through it share
// it (desktop_bus.cpp): the bus, the compositor's name there, its end and
// the lock screen; for mutter also a remote desktop session. mutter's D-Bus
// input calls (GNOME 43 and later) are in mutter.cpp; the EIS connections
// of mutter (GNOME 46 and later, taken first) and of KWin (Plasma 6) in
// eis.cpp. Each route holds a DesktopBus of its own.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

constexpr const char* kMutterName = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";

// A compositor that offers input on the bus, and the names it goes by.
struct BusCompositor {
    const char* name;         // "mutter", for what the daemon says
    const char* service;      // the well-known name it offers input on
    const char* absentLine;   // why not, where no one owns that name
    const char* process;      // its process, as the doctor names it: "kwin_wayland"
    const char* lockService;  // its screen saver's name, and its signals' path
    const char* lockPath;
    const char* lockInterface;
    const char* lockQueryPath;  // where GetActive is asked
    const char* lockedLine;     // said when the screen locks
    bool monitorsSignal;        // mutter's MonitorsChanged: a session knows the old layout
};
extern const BusCompositor kMutterOnBus, kKwinOnBus;

struct DesktopBus {
    const BusCompositor* compositor = &kMutterOnBus;
    sd_bus* bus = nullptr;               // the session bus, while the route is open
    std::string name;                    // the compositor's unique name there
    std::string session;                 // the remote desktop session, while one is open
    sd_bus_slot* closedWatch = nullptr;  // the match on its end
    bool sessionClosed = false;          // mutter has ended it
    bool layoutChanged = false;          // since it was made: it knows the old monitors only
    bool gone = false;                   // the compositor's name lost its owner
    bool unanswered = false;             // a call timed out since the bus was opened
    long long callDeadline = 0;          // for the calls that open a session
    // The buttons pressed and not released, as 1 << (button - 1): a new
    // session presses them again at the end of its first record, where that
    // record put the pointer, so that a drag outlives a relayout.
    unsigned buttonsHeld = 0;
    bool pressAgain = false;  // a new session that hasn't yet
    std::string lockOwner;    // who owns the screen saver's name
    bool locked = false;      // its lock screen is up
};

// Opens the bus and finds the desktop's compositor there, watching its end,
// mutter's layout and the lock screen: signals from their owners only, since
// any client of the bus may send one. `offered` is false where it isn't on
// the bus.
bool OpenDesktopBus(DesktopBus& bus, std::string& reason, bool& offered);
void CloseDesktopBus(DesktopBus& bus);

// A method call, answered by the call deadline; `reason` says why not.
int CallDesktop(DesktopBus& bus, const char* destination, const std::string& path,
                const char* interface, const char* member, sd_bus_message** reply,
                std::string& reason, const char* types = nullptr, ...);
int CallOnSession(DesktopBus& bus, const char* member, sd_bus_message** reply, std::string& reason,
                  const char* types = nullptr, ...);
void DropReply(sd_bus_message*& message);

// CreateSession, watching for its end; StopMutterSession ends it, if mutter
// hasn't, and waits for that. Once over, a session is stopped before the
// next is made.
bool CreateMutterSession(DesktopBus& bus, std::string& reason);
bool MutterSessionOver(const DesktopBus& bus);
void StopMutterSession(DesktopBus& bus);
void NoteHeldButton(DesktopBus& bus, int button, bool pressed);
// The presses a new session owes, once: each held button (as
// 1 << (button - 1)), to be pressed 1 before 3.
unsigned TakePressesOwed(DesktopBus& bus);

// Reads and writes what the bus has without waiting; false once the bus
// or the compositor has gone.
bool ProcessDesktopBus(DesktopBus& bus);
// Whether messages wait in sd-bus's own queue, read while a call waited
// for its answer: the bus's fd shows nothing of them, so the daemon's wait
// would sleep on them.
bool QueuedOnDesktopBus(DesktopBus& bus);
// Waits, no longer than the deadline, until the compositor has handled
// every call.
void ConfirmDesktopBus(DesktopBus& bus, long long deadline);
std::string DesktopGoneLine(const DesktopBus& bus);
