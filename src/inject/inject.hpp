// The seam between the record rules (main.cpp) and what turns them into
// pointer input: XTEST on the X display (xtest.cpp), or a Wayland
// compositor's own way (wlroots.cpp, eis.cpp, mutter.cpp; README.md here
// lists them). The rules, the pauses and the one flush per record are the
// same whatever injects.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record.hpp"

struct Injector {
    // Connects, quietly and within bounds, or says why it can't. `offered`
    // is false where this session has no such route at all.
    bool (*open)(std::string& reason, bool& offered);
    // Where the input goes, once open: ":0.0 through XTEST".
    std::string (*route)();
    // The route's own name, for the doctor: "the wlroots virtual pointer".
    const char* name;
    // A record's input, queued until the record ends.
    void (*motion)(int32_t x, int32_t y);      // to this pixel of the desktop
    void (*button)(int button, bool pressed);  // X button 1 or 3
    void (*endRecord)();
    // Sends what is queued, as far as the connection takes it now; false
    // once the other end has gone.
    bool (*sendWhatFits)();
    // 0 once all is sent; else what the connection must show before more
    // is: POLLOUT, room for what is queued, or POLLIN, an answer awaited.
    short (*blockedOn)();
    // Takes what the other end has sent; false once it has gone.
    bool (*takeIncoming)();
    // Sends what is queued and waits until the other end has taken it, no
    // longer than the deadline.
    void (*confirm)(long long deadline);
    int (*connection)();  // the fd to wait on; -1 while not open
    // The line said when the other end has gone.
    std::string (*goneLine)();
    // Drops the connection, so that `open` may be called again: once the
    // other end has gone, for the one that takes its place.
    void (*close)();
    // Whether the session goes on without the other end: its Wayland socket
    // still listens, as kwin_wayland_wrapper keeps it while it starts KWin
    // again after a crash; a session that ended leaves none, or one that
    // refuses. Null where the other end's end is the session's (X).
    bool (*sessionGoesOn)();
    // A second fd that brings news to take (mutter's bus beside its EIS
    // socket), read only; null where there is none.
    int (*sideConnection)();
    // When the route has work of its own due (a round trip owed to records
    // sent), which takeIncoming does: the wait wakes for it then; -1 for
    // none. Null where there never is.
    long long (*dueAt)() = nullptr;
    // Records come no faster than a fast mouse's reports (config.hpp).
    bool atMouseRate;
    // A session whose routes all refused is asked again at the next record
    // where each of them is cheap to ask (XTEST: the first record the
    // server takes is handled in full); else once a second, the records
    // meanwhile dropped: a refused Wayland session costs connections to
    // the compositor, and their work there, for each.
    bool askedEachRecord = false;
};

// Carries out a record's plan on the injector: its motion, then each button
// after its pause, then its end. The caller sends what it queued. A pause
// that returns false ends the record there: the compositor it was for has
// gone, and the rest would reach the one that took its place.
inline void CarryOut(const RecordPlan& plan, const Injector& injector, bool (*pause)(int millis))
{
    if (plan.moves)
        injector.motion(plan.x, plan.y);
    for (std::size_t i = 0; i < plan.changeCount; ++i) {
        if (!pause(plan.changes[i].pauseMillis))
            return;
        injector.button(plan.changes[i].button, plan.changes[i].pressed);
    }
    injector.endRecord();
}

extern const Injector kXtest, kWlrootsPointer, kKwinFakeInput, kMutterRemoteDesktop;
// The routes this session may offer, in the order they are tried: an X
// session has XTEST on :0.0; a Wayland session has what its compositor
// offers, and XTEST there would reach Xwayland's windows only.
std::vector<const Injector*> SessionRoutes();

// Opens the first of them that the session offers; null with why not: the
// trouble of the one offered (`offered` set), or what each of them lacks.
const Injector* OpenFirstRoute(const std::vector<const Injector*>& routes, std::string& reason,
                               bool& offered);

// How the XTEST route ends the reason it gives for a server without XTEST.
constexpr const char* kNoXtest = " has no XTEST extension";
extern const Injector kKwinEis, kMutterEis;  // where libei is found

// What the injectors share with the rest of the daemon.

// A line on stderr, "pointerpipe: " first, written at once or not at all:
// the daemon never waits on its own output. WriteLine writes one as it
// stands, on stdout or stderr, once StopOutputWaits has made them so.
void Say(const std::string& line);
void WriteLine(int fd, const std::string& line);
void StopOutputWaits();

// A failure that goes on: said on stderr when it starts and when its reason
// changes (or, with a repeat, once that has passed), so a streak costs a
// line, not a line per attempt. Reset to {} once it is over.
struct Trouble {
    std::string reason;
    long long saidAt = 0;
};
void Complain(Trouble& trouble, const std::string& reason, long long repeatNanos = -1);

// Set by an open that reached the other end (its socket took the
// connection, or its bus name is owned) but had no answer within its bound.
extern bool openUnanswered;

constexpr long long kNanosPerMilli = 1000000;
long long Now();
int MillisUntil(long long deadline);  // for poll(2): rounded up
bool AwaitSocket(int fd, short events, long long deadline);

// A socket connected to a local server at this path (its abstract name
// first, if asked), and only to a server that root or this user runs: what
// the daemon sends it (a cookie, the records) goes nowhere else. -1 with
// why not; `absent` is set where nothing listens there.
int ConnectTrusted(const std::string& path, bool abstractFirst, const std::string& what,
                   const char* trustedWith, std::string& reason, bool& absent);
