// A Wayland compositor's socket, as the routes that speak Wayland share it
// (wayland.cpp): the connection, the globals it offers, the outputs' places
// in logical pixels (through xdg-output), round trips and sending. Each
// such route holds a WaylandClient of its own: wlroots.cpp,
// kwin_fake_input.cpp; eis.cpp one that watches the seat while it connects.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "layout.hpp"

struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct WaylandClient;

// An output's place in the layout, in logical pixels.
struct WaylandOutput {
    WaylandClient* client = nullptr;  // whose layout it changes
    uint32_t name = 0;                // its global
    wl_output* output = nullptr;
    zxdg_output_v1* logical = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct WaylandGlobal {
    uint32_t name;
    std::string interface;
    uint32_t version;
};

struct WaylandClient {
    wl_display* display = nullptr;  // the compositor's connection, while open
    std::string socketName;         // "wayland-1"
    std::string compositor;         // "sway", for what the daemon says
    wl_registry* registry = nullptr;
    std::vector<WaylandGlobal> globals;  // what the compositor offers this client
    zxdg_output_manager_v1* outputManager = nullptr;
    std::list<WaylandOutput> outputs;  // listeners hold their addresses
    std::vector<Monitor> monitors;     // theirs with a size, remade when one changes
    bool outputsChanged = true;
    bool unsent = false;      // requests not yet all written to the socket
    bool unanswered = false;  // the last open reached a compositor that didn't answer
    unsigned syncsDone = 0;   // round trips completed
    // Asking about outputs that came: queued while the news is handled,
    // then a round trip whose answer brings what they say, awaited until
    // it comes.
    bool outputsAsked = false;
    wl_callback* layoutAnswer = nullptr;
    wl_seat* seat = nullptr;  // the first seat, for whether it has a pointer
    uint32_t seatName = 0;
    bool seatPointer = false;
};

// Connects to $WAYLAND_DISPLAY and learns its globals and outputs, within
// bounds; `offered` is false where no compositor listens there. The client
// must not move while open: the listeners hold its address.
bool OpenWayland(WaylandClient& w, std::string& reason, bool& offered);
void CloseWayland(WaylandClient& w);  // the route's own proxies destroyed before
// The global of this interface, bound at no more than this version; null
// where the compositor offers none to this client.
void* BindWaylandGlobal(WaylandClient& w, const wl_interface& interface, uint32_t version);
uint32_t WaylandGlobalVersion(const WaylandClient& w, const char* interface);  // 0: not offered

// The outputs with a size, in the compositor's logical pixels: kept, not
// made anew for each record.
const std::vector<Monitor>& WaylandOutputs(WaylandClient& w);
std::string WaylandCompositor(const WaylandClient& w);  // "sway on wayland-1"
uint32_t WaylandMillis();                               // for the requests that carry a time
void NoteWaylandUnsent(WaylandClient& w);               // a request was queued
// Where the seat had no pointer before the route's device: the first
// record waits, bounded, until the seat shows one and its clients have
// taken it up, as records before that reach no window.
void AwaitWaylandClients(WaylandClient& w);

// The operations of the seam that every such route shares.
bool SendWaylandWhatFits(WaylandClient& w);
short WaylandBlockedOn(const WaylandClient& w);
bool TakeWaylandIncoming(WaylandClient& w);
bool ConfirmWayland(WaylandClient& w, long long deadline);  // false: not all taken by then
int WaylandFd(const WaylandClient& w);                      // -1 while not open
std::string WaylandGoneLine(const WaylandClient& w);
bool WaylandSocketListens();  // the session's socket, whoever serves it
