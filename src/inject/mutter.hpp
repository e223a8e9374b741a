// mutter on the session bus, as its two routes share it (mutter_bus.cpp):
// the bus, mutter's name there, a remote desktop session, mutter's end and
// GNOME's lock screen. Its D-Bus input calls (GNOME 43 and later) are in
// mutter.cpp; its EIS connection (GNOME 46 and later, taken first) in
// eis.cpp. Each route holds a MutterBus of its own.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

struct MutterBus {
    sd_bus* bus = nullptr;               // the session bus, while the route is open
    std::string name;                    // mutter's unique name there
    std::string session;                 // the remote desktop session, while one is open
    sd_bus_slot* closedWatch = nullptr;  // the match on its end
    bool sessionClosed = false;          // mutter has ended it
    bool layoutChanged = false;          // since it was made: it knows the old monitors only
    bool gone = false;                   // mutter's name lost its owner
    long long callDeadline = 0;          // for the calls that open a session
    // The buttons pressed and not released, as 1 << (button - 1): a new
    // session presses them again at the end of its first record, where that
    // record put the pointer, so that a drag outlives a relayout.
    unsigned buttonsHeld = 0;
    bool pressAgain = false;  // a new session that hasn't yet
    std::string lockOwner;    // who owns GNOME's screen saver's name
    bool locked = false;      // its lock screen is up
};

// Opens the bus and finds mutter's RemoteDesktop there, watching its end,
// the layout and the lock screen: signals from their owners only, since any
// client of the bus may send one. `offered` is false where no mutter is on
// the bus.
bool OpenMutterBus(MutterBus& mutter, std::string& reason, bool& offered);
void CloseMutterBus(MutterBus& mutter);

// A method call, answered by the call deadline; `reason` says why not.
int CallMutter(MutterBus& mutter, const char* destination, const std::string& path,
               const char* interface, const char* member, sd_bus_message** reply,
               std::string& reason, const char* types = nullptr, ...);
int CallOnSession(MutterBus& mutter, const char* member, sd_bus_message** reply,
                  std::string& reason, const char* types = nullptr, ...);
void DropReply(sd_bus_message*& message);

// CreateSession, watching for its end; StopMutterSession ends it, if mutter
// hasn't, and waits for that. Once over, a session is stopped before the
// next is made.
bool CreateMutterSession(MutterBus& mutter, std::string& reason);
bool MutterSessionOver(const MutterBus& mutter);
void StopMutterSession(MutterBus& mutter);
void NoteMutterButton(MutterBus& mutter, int button, bool pressed);
// The presses a new session owes, once: each held button, 1 before 3.
void PressHeldAgain(MutterBus& mutter, void (*press)(int button));

// Reads and writes what the bus has without waiting; false once the bus
// or mutter has gone.
bool ProcessMutterBus(MutterBus& mutter);
// Whether messages wait in sd-bus's own queue, read while a call waited
// for its answer: the bus's fd shows nothing of them, so the daemon's wait
// would sleep on them.
bool QueuedOnMutterBus(MutterBus& mutter);
// Waits, no longer than the deadline, until mutter has handled every call.
void ConfirmMutterBus(MutterBus& mutter, long long deadline);
std::string MutterGoneLine(const MutterBus& mutter);
