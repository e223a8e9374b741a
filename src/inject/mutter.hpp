// mutter on the session bus, as its two ways in share it (mutter.cpp): the
// bus, mutter's name there, a remote desktop session, mutter's end and
// GNOME's lock screen. Its D-Bus input calls (GNOME 43 and later) are in
// mutter.cpp too; its EIS connection (GNOME 46 and later, taken first) in
// eis.cpp.
#pragma once

#include <systemd/sd-bus.h>

#include <string>

extern sd_bus* mutterBus;             // the session bus, while a route to mutter is open
extern std::string mutterName;        // mutter's unique name there
extern std::string mutterSession;     // the remote desktop session, while one is open
extern bool mutterSessionClosed;      // mutter has ended it
extern bool mutterLayoutChanged;      // since it was made: it knows the old monitors only
extern long long mutterCallDeadline;  // for the calls that open a session
// The buttons pressed and not released, as 1 << (button - 1): a new session
// presses them again at the end of its first record, where that record put
// the pointer, so that a drag outlives a relayout.
extern unsigned mutterButtonsHeld;
extern bool mutterPressAgain;  // a new session that hasn't yet

// Opens the bus and finds mutter's RemoteDesktop there, watching its end,
// the layout and the lock screen: signals from their owners only, since any
// client of the bus may send one. `offered` is false where no mutter is on
// the bus.
bool OpenMutterBus(std::string& reason, bool& offered);
void CloseMutterBus();

// A method call, answered by mutterCallDeadline; `reason` says why not.
int CallMutter(const char* destination, const std::string& path, const char* interface,
               const char* member, sd_bus_message** reply, std::string& reason,
               const char* types = nullptr, ...);
int CallOnSession(const char* member, sd_bus_message** reply, std::string& reason,
                  const char* types = nullptr, ...);
void DropReply(sd_bus_message*& message);

// CreateSession, watching for its end; StopMutterSession ends it, if mutter
// hasn't, and waits for that. Once over, a session is stopped before the
// next is made.
bool CreateMutterSession(std::string& reason);
bool MutterSessionOver();
void StopMutterSession();
void NoteMutterButton(int button, bool pressed);

// Reads and writes what the bus has without waiting; false once the bus
// or mutter has gone.
bool ProcessMutterBus();
// Waits, no longer than the deadline, until mutter has handled every call.
void ConfirmMutterBus(long long deadline);
std::string MutterGoneLine();
