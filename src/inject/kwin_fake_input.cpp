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

static org_kde_kwin_fake_input* fakeInput = nullptr;
static DesktopBus lockWatch;        // KWin on the session bus, while it is open
static std::string barrierTrouble;  // KWin 6's barriers, as the settings say
static bool barrierSaid = false;    // once a daemon

static void Close()
{
    if (lockWatch.bus != nullptr)
        CloseDesktopBus(lockWatch);
    // Bound at version 3 (Open), it has no request for it: the proxy is
    // only freed.
    if (fakeInput != nullptr)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(fakeInput));
    fakeInput = nullptr;
    CloseWayland();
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

static bool Open(std::string& reason, bool& offered)
{
    if (!OpenWayland(reason, offered))
        return false;
    // KWin's own globals tell it from other compositors.
    offered = WaylandGlobalVersion("kde_output_device_v2") > 0;
    // Version 3 brought absolute motion, 4 the keyboard: the daemon asks
    // for no more than the pointer it drives.
    constexpr uint32_t kPointerOnly = 3;
    fakeInput = static_cast<org_kde_kwin_fake_input*>(
        BindWaylandGlobal(org_kde_kwin_fake_input_interface, kPointerOnly));
    if (fakeInput == nullptr) {
        reason = offered ? KwinFakeInputRefusal(WaylandCompositor(), OwnPath())
                         : WaylandCompositor() + " offers no KWin fake input";
        Close();
        return false;
    }
    org_kde_kwin_fake_input_authenticate(fakeInput, "pointerpipe",
                                         "turns a record writer's reports into pointer input");
    barrierTrouble = WaylandGlobalVersion(org_kde_kwin_fake_input_interface.name) >= 5
                         ? KwinBarrierTrouble()
                         : "";  // barriers came with Plasma 6
    std::string noBus;
    bool onBus = false;
    lockWatch.desktop = &kKwinDesktop;
    OpenDesktopBus(lockWatch, noBus, onBus);   // without it, no lock is said
    ReadButtonsLeftDown(WaylandConnection());  // KWin 5.27 keeps them down
    NoteWaylandUnsent();
    AwaitWaylandClients();
    return true;
}

// The bus's news is taken as it comes; a bus that fails leaves the input
// as it is, without the lock.
static bool TakeIncoming()
{
    if (lockWatch.bus != nullptr && !ProcessDesktopBus(lockWatch))
        CloseDesktopBus(lockWatch);
    return TakeWaylandIncoming();
}

static bool SendWhatFits()
{
    if (lockWatch.bus != nullptr && QueuedOnDesktopBus(lockWatch) && !ProcessDesktopBus(lockWatch))
        CloseDesktopBus(lockWatch);
    if (!SendWaylandWhatFits())
        return false;
    if (WaylandBlockedOn() == 0)
        NoteButtonsSent();
    return true;
}

static void Confirm(long long deadline)
{
    if (ConfirmWayland(deadline))
        NoteButtonsSent();
}

static int SideConnection()
{
    return lockWatch.bus != nullptr ? sd_bus_get_fd(lockWatch.bus) : -1;
}

static void SendButton(int button, bool pressed)
{
    org_kde_kwin_fake_input_button(fakeInput, button == 1 ? BTN_LEFT : BTN_RIGHT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    NoteButton(button, pressed);
    NoteWaylandUnsent();
}

static void Motion(int32_t x, int32_t y)
{
    ReleaseButtonsLeftDown(SendButton);
    const std::vector<Area>& outputs = WaylandOutputs();
    if (outputs.empty())
        return;  // no output yet: nowhere to move to
    if (KwinBarriersMatter(outputs.size()) && !barrierTrouble.empty() && !barrierSaid) {
        Say(barrierTrouble);
        barrierSaid = true;
    }
    const Landing landing = LandingOf(outputs, x, y);
    org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput,
                                                    wl_fixed_from_int(static_cast<int>(landing.x)),
                                                    wl_fixed_from_int(static_cast<int>(landing.y)));
    NoteWaylandUnsent();
}

static void Button(int button, bool pressed)
{
    ReleaseButtonsLeftDown(SendButton);
    SendButton(button, pressed);
}

static void EndRecord()  // KWin ends each event's frame itself
{
    ReleaseButtonsLeftDown(SendButton);
}

static std::string Route()
{
    return WaylandCompositor() + " through KWin's fake input";
}

const Injector kKwinFakeInput = {
    .open = Open,
    .route = Route,
    .name = "KWin's fake input",
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = WaylandBlockedOn,
    .takeIncoming = TakeIncoming,
    .confirm = Confirm,
    .connection = WaylandConnection,
    .goneLine = WaylandGoneLine,
    .close = Close,
    .sessionGoesOn = WaylandSocketListens,
    .sideConnection = SideConnection,
    // KWin hands a client every motion at once: on two loaded cores a burst
    // of 5,000 stalled the client under the pointer after 2,715.
    .atMouseRate = true,
};
