// What is known of each route before it is opened: one description per
// route, from which the daemon's lock lines, the doctor's names and its
// "no way in" sentence come, and against which a test reads the tables of
// README.md, docs/design.md, this folder's README.md and the manuals. No
// I/O here, so the doctor's verdicts use it as they are tested.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Said when the screen locks, and by the doctor while it is locked.
inline constexpr const char* kGnomeLockedLine =
    "the screen is locked: records move the pointer over GNOME's lock screen and reach no "
    "window until it is unlocked";
inline constexpr const char* kPlasmaLockedLine =
    "the screen is locked: records reach no window until it is unlocked";

struct RouteDescription {
    const char* name;        // "the wlroots virtual pointer": the doctor's and the tables'
    const char* compositor;  // whose way in: "wlroots", "KWin", "mutter"; "X" for XTEST
    const char* way;         // its part of the doctor's list of ways in a session lacks:
                             // "EIS"; null where another route of its compositor names it
    const char* needs;       // what a session and the build need for it
    const char* lockedLine;  // said while the screen is locked; null where it isn't watched
    const char* whileOpen;   // what the desktop shows while the route is open, or null
    bool wayland;            // a Wayland session's, else an X session's
    // Records come no faster than a fast mouse's reports (config.hpp).
    bool atMouseRate;
    // A session whose routes all refused is asked again at the next record
    // where each of them is cheap to ask (XTEST: the first record the
    // server takes is handled in full); else once a second, the records
    // meanwhile dropped: a refused Wayland session costs connections to
    // the compositor, and their work there, for each.
    bool askedEachRecord;
};

inline constexpr RouteDescription kXtestRoute = {
    .name = "XTEST",
    .compositor = "X",
    .way = "XTEST",
    .needs = "an X session on :0.0 whose server has XTEST",
    .lockedLine = nullptr,
    .whileOpen = nullptr,
    .wayland = false,
    .atMouseRate = false,
    .askedEachRecord = true,
};
inline constexpr RouteDescription kWlrootsRoute = {
    .name = "the wlroots virtual pointer",
    .compositor = "wlroots",
    .way = "a wlroots virtual pointer",
    .needs = "a compositor that offers zwlr_virtual_pointer_manager_v1 (sway, labwc, river, "
             "Wayfire)",
    .lockedLine = nullptr,
    .whileOpen = nullptr,
    .wayland = true,
    .atMouseRate = true,
    .askedEachRecord = false,
};
inline constexpr RouteDescription kKwinEisRoute = {
    .name = "KWin's EIS",
    .compositor = "KWin",
    .way = "EIS",
    .needs = "KWin 6 (Plasma 6), and a build with libei",
    .lockedLine = kPlasmaLockedLine,
    .whileOpen = nullptr,
    .wayland = true,
    .atMouseRate = true,
    .askedEachRecord = false,
};
inline constexpr RouteDescription kKwinFakeInputRoute = {
    .name = "KWin's fake input",
    .compositor = "KWin",
    .way = "fake input",
    .needs = "KWin 5.27 or later, and an installed .desktop file that grants it to the daemon",
    .lockedLine = kPlasmaLockedLine,
    .whileOpen = nullptr,
    .wayland = true,
    // KWin hands a client every motion at once: on two loaded cores a burst
    // of 5,000 stalled the client under the pointer after 2,715.
    .atMouseRate = true,
    .askedEachRecord = false,
};
inline constexpr RouteDescription kMutterEisRoute = {
    .name = "mutter's EIS",
    .compositor = "mutter",
    .way = nullptr,  // it comes from a RemoteDesktop session, which names it
    .needs = "mutter 46 or later (GNOME 46), and a build with libei",
    .lockedLine = kGnomeLockedLine,
    .whileOpen = "GNOME shows its remote desktop indicator while the daemon drives it",
    .wayland = true,
    .atMouseRate = true,
    .askedEachRecord = false,
};
inline constexpr RouteDescription kMutterRemoteDesktopRoute = {
    .name = "mutter's RemoteDesktop",
    .compositor = "mutter",
    .way = "RemoteDesktop",
    .needs = "mutter 43 or later (GNOME 43), with PipeWire",
    .lockedLine = kGnomeLockedLine,
    .whileOpen = "GNOME shows its remote desktop indicator while the daemon drives it",
    .wayland = true,
    .atMouseRate = true,
    .askedEachRecord = false,
};

// Every route, built or not, in the order a session tries them.
inline constexpr const RouteDescription* kEveryRoute[] = {
    &kXtestRoute,         &kWlrootsRoute,   &kKwinEisRoute,
    &kKwinFakeInputRoute, &kMutterEisRoute, &kMutterRemoteDesktopRoute};

// The description of the route with this name; null for none.
inline const RouteDescription* RouteNamed(std::string_view name)
{
    for (const RouteDescription* route : kEveryRoute)
        if (name == route->name)
            return route;
    return nullptr;
}

// What a Wayland session lacks where none of its routes is offered, each
// compositor's ways together: "a wlroots virtual pointer, KWin's EIS or
// fake input, nor mutter's RemoteDesktop".
inline std::string WaysInLacked()
{
    std::vector<std::string> groups;
    std::string_view compositor;
    for (const RouteDescription* route : kEveryRoute) {
        if (!route->wayland || route->way == nullptr)
            continue;
        if (route->compositor == compositor) {
            groups.back() += std::string(" or ") + route->way;
            continue;
        }
        compositor = route->compositor;
        groups.push_back(std::string_view(route->way).starts_with("a ")
                             ? std::string(route->way)
                             : std::string(route->compositor) + "'s " + route->way);
    }
    std::string list;
    for (std::size_t i = 0; i < groups.size(); ++i)
        list += (i == 0 ? "" : i + 1 == groups.size() ? ", nor " : ", ") + groups[i];
    return list;
}
