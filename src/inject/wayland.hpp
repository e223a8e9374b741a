// A Wayland compositor's socket, as the routes that speak Wayland share it
// (wayland.cpp): the connection, the globals it offers, the outputs' places
// in logical pixels (through xdg-output), round trips and sending. One such
// route is open at a time: wlroots.cpp, kwin_fake_input.cpp; eis.cpp
// watches KWin's seat on it while it connects.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <string>
#include <vector>

#include "layout.hpp"

// Connects to $WAYLAND_DISPLAY and learns its globals and outputs, within
// bounds; `offered` is false where no compositor listens there.
bool OpenWayland(std::string& reason, bool& offered);
void CloseWayland();  // the route's own proxies destroyed before
// The global of this interface, bound at no more than this version; null
// where the compositor offers none to this client.
void* BindWaylandGlobal(const wl_interface& interface, uint32_t version);
uint32_t WaylandGlobalVersion(const char* interface);  // 0: not offered

// The outputs with a size, in the compositor's logical pixels: kept, not
// made anew for each record.
const std::vector<Area>& WaylandOutputs();
std::string WaylandCompositor();  // "sway on wayland-1"
uint32_t WaylandMillis();         // for the requests that carry a time
void NoteWaylandUnsent();         // a request was queued
// Where the seat had no pointer before the route's device: the first
// record waits, bounded, until the seat shows one and its clients have
// taken it up, as records before that reach no window.
void AwaitWaylandClients();

// The operations of the seam that every such route shares.
bool SendWaylandWhatFits();
short WaylandBlockedOn();
bool TakeWaylandIncoming();
bool ConfirmWayland(long long deadline);  // false: not all taken by then
int WaylandConnection();
std::string WaylandGoneLine();
bool WaylandSocketListens();  // the session's socket, whoever serves it
