// The seam between the record rules (main.cpp) and what turns them into
// pointer input: XTEST on the X display (xtest.cpp), or a Wayland
// compositor's own way (wlroots.cpp, eis.cpp, kwin_fake_input.cpp,
// mutter.cpp; README.md here lists them). The rules, the pauses and the
// one flush per record are the same whatever injects.
//
// Each route is a table of operations (RouteOps) and instances of it (a
// Route, the first part of the route's own state), made and freed by
// whoever uses them: the daemon, the doctor, the tests. Every operation
// takes the instance.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io.hpp"
#include "kwin.hpp"
#include "record.hpp"
#include "routes.hpp"

// How opening a route came out.
enum class Opening {
    Opened,
    NotOffered,  // this session has no such route: the next one is asked
    Refused,     // offered, but it can't be opened now: `reason` says why, to the user
    // Refused so by a compositor that is there (its socket took the
    // connection, its bus name is owned) and had no answer within its
    // bound: busy perhaps with its own start.
    Unanswered,
    NotGranted,  // offered only to the programs a grant names (KWin's fake input)
    NoXtest,     // the X server answers, and has no XTEST
};

struct OpenResult {
    Opening outcome = Opening::NotOffered;
    std::string reason;      // why not, in the daemon's words; "" once opened
    std::string compositor;  // who answered, where one did: "kwin_wayland on wayland-0"
};

// Where a desktop's lock screen is asked about: its screen saver's
// GetActive.
struct LockQuery {
    const char* service = nullptr;  // null: no lock to ask about
    const char* path = nullptr;
    const char* interface = nullptr;
};

// What an open route knows of the desktop it sends input to.
struct RouteFacts {
    std::string compositor;   // "sway on wayland-1"; a bus route's process: "kwin_wayland"
    std::size_t screens = 0;  // the monitors it knows, or 0
    BarrierTrouble barriers;  // KWin's, where they stand between its screens (kwin.hpp)
    LockQuery lock;           // where its lock screen is asked about
};

struct Route;

struct RouteOps {
    const RouteDescription* description;
    Route* (*create)();
    void (*destroy)(Route*);  // closed first
    // Connects, quietly and within bounds, or says why it can't.
    OpenResult (*open)(Route&);
    // Where the input goes, once open: ":0.0 through XTEST".
    std::string (*where)(Route&);
    // A record's input, queued until the record ends.
    void (*motion)(Route&, int32_t x, int32_t y);      // to this pixel of the desktop
    void (*button)(Route&, int button, bool pressed);  // X button 1 or 3
    void (*endRecord)(Route&);
    // Sends what is queued, as far as the connection takes it now; false
    // once the other end has gone.
    bool (*sendWhatFits)(Route&);
    // 0 once all is sent; else what the connection must show before more
    // is: POLLOUT, room for what is queued, or POLLIN, an answer awaited.
    short (*blockedOn)(Route&);
    // Takes what the other end has sent; false once it has gone.
    bool (*takeIncoming)(Route&);
    // Sends what is queued and waits until the other end has taken it, no
    // longer than the deadline.
    void (*confirm)(Route&, long long deadline);
    int (*connection)(Route&);  // the fd to wait on; -1 while not open
    // The line said when the other end has gone.
    std::string (*goneLine)(Route&);
    // Drops the connection, so that `open` may be called again: once the
    // other end has gone, for the one that takes its place.
    void (*close)(Route&);
    // Whether the session goes on without the other end: its Wayland socket
    // still listens, as kwin_wayland_wrapper keeps it while it starts KWin
    // again after a crash; a session that ended leaves none, or one that
    // refuses. Null where the other end's end is the session's (X).
    bool (*sessionGoesOn)(Route&) = nullptr;
    // A second fd that brings news to take (mutter's bus beside its EIS
    // socket), read only; null where there is none.
    int (*sideConnection)(Route&) = nullptr;
    // When the route has work of its own due (a round trip owed to records
    // sent), which takeIncoming does: the wait wakes for it then; -1 for
    // none. Null where there never is.
    long long (*dueAt)(Route&) = nullptr;
    // What it knows of the desktop, once open; null where it tells nothing.
    RouteFacts (*facts)(Route&) = nullptr;
};

// An instance of a route: its operations, then (in the route's file) its
// own state.
struct Route {
    const RouteOps* ops;
};

inline Route* CreateRoute(const RouteOps& ops)
{
    return ops.create();
}

inline void DestroyRoute(Route* route)
{
    if (route != nullptr)
        route->ops->destroy(route);
}

// Carries out a record's plan on the route: its motion, then each button
// after its pause, then its end. The caller sends what it queued. A pause
// that returns false ends the record there: the compositor it was for has
// gone, and the rest would reach the one that took its place.
inline void CarryOut(const RecordPlan& plan, Route& route, bool (*pause)(int millis))
{
    if (plan.moves)
        route.ops->motion(route, plan.x, plan.y);
    for (std::size_t i = 0; i < plan.changeCount; ++i) {
        if (!pause(plan.changes[i].pauseMillis))
            return;
        route.ops->button(route, plan.changes[i].button, plan.changes[i].pressed);
    }
    route.ops->endRecord(route);
}

extern const RouteOps kXtest, kWlrootsPointer, kKwinFakeInput, kMutterRemoteDesktop;
extern const RouteOps kKwinEis, kMutterEis;  // where libei is found

// The routes this session may offer, in the order they are tried: an X
// session has XTEST on :0.0; a Wayland session has what its compositor
// offers, and XTEST there would reach Xwayland's windows only.
std::vector<const RouteOps*> SessionRoutes();
// An instance of each, to be freed with DestroyRoute.
std::vector<Route*> CreateRoutes(const std::vector<const RouteOps*>& routes);

// Opens the first of them that the session offers: that route, or null
// with the outcome of the one offered, or with what each of them lacks
// (NotOffered).
Route* OpenFirstRoute(const std::vector<Route*>& routes, OpenResult& result);
