// KWin's fake input (Plasma 5.27, and Plasma 6 where its EIS is missing):
// org_kde_kwin_fake_input on the compositor's Wayland socket.
//
// KWin offers this global only to a program that an installed .desktop file
// grants it to (kwin.hpp); the package installs pointerpipe.desktop for the
// daemon. Absolute motion is in the compositor's logical pixels, so a
// point off every output is sent to the nearest one, as on X. Records go
// no faster than a fast mouse's reports, as on every Wayland route. The session bus, where
// there is one, brings Plasma's lock screen (desktop_bus.hpp).

#include <linux/input-event-codes.h>
#include <unistd.h>
#include <wayland-client.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_bus.hpp"
#include "fake-input-client-protocol.h"
#include "held_buttons.hpp"
#include "inject.hpp"
#include "kwin.hpp"
#include "layout.hpp"
#include "wayland.hpp"

struct KwinFakeInputRoute : Route {
    WaylandClient wayland;
    HeldButtons held;
    org_kde_kwin_fake_input* fakeInput = nullptr;
    DesktopBus lockWatch;           // KWin on the session bus, while it is open
    BarrierTrouble barrierTrouble;  // KWin 6's barriers, as the settings say
    bool barrierSaid = false;       // once an instance: the daemon makes one
};

static KwinFakeInputRoute& Own(Route& route)
{
    return static_cast<KwinFakeInputRoute&>(route);
}

static void Close(Route& route)
{
    KwinFakeInputRoute& r = Own(route);
    if (r.lockWatch.bus != nullptr)
        CloseDesktopBus(r.lockWatch);
    // Bound at version 3 (Open), it has no request for it: the proxy is
    // only freed.
    if (r.fakeInput != nullptr)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(r.fakeInput));
    r.fakeInput = nullptr;
    CloseWayland(r.wayland);
}

// The daemon's own path, as KWin compares it with the Exec= lines.
static std::string OwnPath()
{
    char path[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    return size > 0 ? std::string(path, static_cast<std::size_t>(size)) : "this program";
}

// Where KDE's index of applications looks: the user's folder first.
static std::vector<std::string> ApplicationFolders()
{
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* user = std::getenv("HOME");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::vector<std::string> folders;
    if (home != nullptr && *home != '\0')
        folders.emplace_back(home);
    else if (user != nullptr && *user != '\0')
        folders.push_back(std::string(user) + "/.local/share");
    std::stringstream listed(dirs != nullptr && *dirs != '\0' ? dirs
                                                              : "/usr/local/share:/usr/share");
    for (std::string folder; std::getline(listed, folder, ':');)
        if (!folder.empty())
            folders.push_back(folder);
    for (std::string& folder : folders)
        folder += "/applications";
    return folders;
}

std::string KwinGrantFile(const std::string& program)
{
    std::error_code error;
    for (const std::string& folder : ApplicationFolders())
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() != ".desktop")
                continue;
            std::ifstream in(entry.path());
            std::string line, exec, interfaces;
            while (std::getline(in, line)) {
                if (line.rfind("Exec=", 0) == 0)
                    exec = line.substr(5, line.find(' ') - 5);
                else if (line.rfind("X-KDE-Wayland-Interfaces=", 0) == 0)
                    interfaces = line.substr(25);
            }
            if (!exec.empty() && std::filesystem::weakly_canonical(exec, error) == program &&
                interfaces.find("org_kde_kwin_fake_input") != std::string::npos)
                return entry.path().string();
        }
    return "";
}

// KWin reads the files when it starts: one installed after that is seen
// at the next login (measured on KWin 5.27, even once KDE's index of
// applications was made anew).
std::string KwinFakeInputRefusal(const std::string& compositor, const std::string& program)
{
    const std::string grant = KwinGrantFile(program);
    return compositor + " offers no KWin fake input to " + program +
           ": KWin grants it to a program that an installed .desktop file names, and " +
           (grant.empty() ? "none names it (pointerpipe.desktop, installed with the daemon, "
                            "names the daemon's installed path)"
                          : grant + " does, but KWin hasn't read it yet: it does at the next "
                                    "login");
}

static OpenResult Open(Route& route)
{
    KwinFakeInputRoute& r = Own(route);
    OpenResult result;
    bool offered = false;
    if (!OpenWayland(r.wayland, result.reason, offered)) {
        result.outcome = !offered               ? Opening::NotOffered
                         : r.wayland.unanswered ? Opening::Unanswered
                                                : Opening::Refused;
        return result;
    }
    result.compositor = WaylandCompositor(r.wayland);
    // KWin's own globals tell it from other compositors.
    const bool kwin = WaylandGlobalVersion(r.wayland, "kde_output_device_v2") > 0;
    // Version 3 brought absolute motion, 4 the keyboard: the daemon asks
    // for no more than the pointer it drives.
    constexpr uint32_t kPointerOnly = 3;
    r.fakeInput = static_cast<org_kde_kwin_fake_input*>(
        BindWaylandGlobal(r.wayland, org_kde_kwin_fake_input_interface, kPointerOnly));
    if (r.fakeInput == nullptr) {
        result.outcome = kwin ? Opening::NotGranted : Opening::NotOffered;
        result.reason = kwin ? KwinFakeInputRefusal(result.compositor, OwnPath())
                             : result.compositor + " offers no KWin fake input";
        Close(r);
        return result;
    }
    org_kde_kwin_fake_input_authenticate(r.fakeInput, "pointerpipe",
                                         "turns a record writer's reports into pointer input");
    r.barrierTrouble = WaylandGlobalVersion(r.wayland, org_kde_kwin_fake_input_interface.name) >= 5
                           ? KwinBarrierTrouble()
                           : BarrierTrouble{};  // barriers came with Plasma 6
    std::string noBus;
    bool onBus = false;
    OpenDesktopBus(r.lockWatch, noBus, onBus);          // without it, no lock is said
    ReadButtonsLeftDown(r.held, WaylandFd(r.wayland));  // KWin 5.27 keeps them down
    NoteWaylandUnsent(r.wayland);
    AwaitWaylandClients(r.wayland);
    result.outcome = Opening::Opened;
    return result;
}

// The bus's news is taken as it comes; a bus that fails leaves the input
// as it is, without the lock.
static bool TakeIncoming(Route& route)
{
    KwinFakeInputRoute& r = Own(route);
    if (r.lockWatch.bus != nullptr && !ProcessDesktopBus(r.lockWatch))
        CloseDesktopBus(r.lockWatch);
    return TakeWaylandIncoming(r.wayland);
}

static bool SendWhatFits(Route& route)
{
    KwinFakeInputRoute& r = Own(route);
    if (r.lockWatch.bus != nullptr && QueuedOnDesktopBus(r.lockWatch) &&
        !ProcessDesktopBus(r.lockWatch))
        CloseDesktopBus(r.lockWatch);
    if (!SendWaylandWhatFits(r.wayland))
        return false;
    if (WaylandBlockedOn(r.wayland) == 0)
        NoteButtonsSent(r.held);
    return true;
}

static void Confirm(Route& route, long long deadline)
{
    KwinFakeInputRoute& r = Own(route);
    if (ConfirmWayland(r.wayland, deadline))
        NoteButtonsSent(r.held);
}

static int SideConnection(Route& route)
{
    KwinFakeInputRoute& r = Own(route);
    return r.lockWatch.bus != nullptr ? sd_bus_get_fd(r.lockWatch.bus) : -1;
}

static void SendButton(KwinFakeInputRoute& r, int button, bool pressed)
{
    org_kde_kwin_fake_input_button(r.fakeInput, button == 1 ? BTN_LEFT : BTN_RIGHT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    NoteButton(r.held, button, pressed);
    NoteWaylandUnsent(r.wayland);
}

// What a daemon before this one left down, released before the first input.
static void ReleaseLeftDown(KwinFakeInputRoute& r)
{
    const unsigned owed = TakeButtonsLeftDown(r.held);
    for (const int button : {1, 3})
        if (owed & (1u << (button - 1)))
            SendButton(r, button, false);
}

static void Motion(Route& route, int32_t x, int32_t y)
{
    KwinFakeInputRoute& r = Own(route);
    ReleaseLeftDown(r);
    const std::vector<Monitor>& outputs = WaylandOutputs(r.wayland);
    if (outputs.empty())
        return;  // no output yet: nowhere to move to
    if (KwinBarriersMatter(outputs.size()) && !r.barrierTrouble.what.empty() && !r.barrierSaid) {
        Say(r.barrierTrouble.Line());
        r.barrierSaid = true;
    }
    const Landing landing = LandingOf(outputs, x, y);
    org_kde_kwin_fake_input_pointer_motion_absolute(r.fakeInput,
                                                    wl_fixed_from_int(static_cast<int>(landing.x)),
                                                    wl_fixed_from_int(static_cast<int>(landing.y)));
    NoteWaylandUnsent(r.wayland);
}

static void Button(Route& route, int button, bool pressed)
{
    ReleaseLeftDown(Own(route));
    SendButton(Own(route), button, pressed);
}

static void EndRecord(Route& route)  // KWin ends each event's frame itself
{
    ReleaseLeftDown(Own(route));
}

static short BlockedOn(Route& route)
{
    return WaylandBlockedOn(Own(route).wayland);
}

static int Connection(Route& route)
{
    return WaylandFd(Own(route).wayland);
}

static std::string GoneLine(Route& route)
{
    return WaylandGoneLine(Own(route).wayland);
}

static bool SessionGoesOn(Route&)
{
    return WaylandSocketListens();
}

static std::string Where(Route& route)
{
    return WaylandCompositor(Own(route).wayland) + " through KWin's fake input";
}

static RouteFacts Facts(Route& route)
{
    KwinFakeInputRoute& r = Own(route);
    const std::size_t screens = WaylandOutputs(r.wayland).size();
    return {WaylandCompositor(r.wayland),
            screens,
            KwinBarriersMatter(screens) ? r.barrierTrouble : BarrierTrouble{},
            {}};
}

static Route* Create()
{
    auto* route = new KwinFakeInputRoute();
    route->ops = &kKwinFakeInput;
    route->lockWatch.compositor = &kKwinOnBus;
    return route;
}

static void Destroy(Route* route)
{
    Close(*route);
    delete &Own(*route);
}

const RouteOps kKwinFakeInput = {
    .description = &kKwinFakeInputRoute,
    .create = Create,
    .destroy = Destroy,
    .open = Open,
    .where = Where,
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = BlockedOn,
    .takeIncoming = TakeIncoming,
    .confirm = Confirm,
    .connection = Connection,
    .goneLine = GoneLine,
    .close = Close,
    .sessionGoesOn = SessionGoesOn,
    .sideConnection = SideConnection,
    .facts = Facts,
};
