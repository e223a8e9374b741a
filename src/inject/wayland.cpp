// A Wayland compositor's socket, as the routes that speak Wayland share it
// (wayland.hpp). The connection is opened on the first record and read
// without ever blocking; the outputs are followed as they come and go.

#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "config.hpp"
#include "inject.hpp"
#include "process_name.hpp"
#include "wayland.hpp"
#include "xdg-output-unstable-v1-client-protocol.h"

// An output's place in the layout, in logical pixels.
struct Output {
    uint32_t name = 0;  // its global
    wl_output* output = nullptr;
    zxdg_output_v1* logical = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct Global {
    uint32_t name;
    std::string interface;
    uint32_t version;
};

static wl_display* wayland = nullptr;  // the compositor's connection, while a route is open
static std::string socketName;         // "wayland-1"
static std::string compositor;         // "sway", for what the daemon says
static wl_registry* registry = nullptr;
static std::vector<Global> globals;  // what the compositor offers this client
static zxdg_output_manager_v1* outputManager = nullptr;
static std::list<Output> outputs;  // listeners hold their addresses
static std::vector<Area> areas;    // theirs with a size, remade when one changes
static bool outputsChanged = true;
static bool unsent = false;     // requests not yet all written to the socket
static unsigned syncsDone = 0;  // round trips completed
// Asking about outputs that came: queued while the news is handled, then
// a round trip whose answer brings what they say, awaited until it comes.
static bool outputsAsked = false;
static wl_callback* layoutAnswer = nullptr;
static wl_seat* seat = nullptr;  // the first seat, for whether it has a pointer
static uint32_t seatName = 0;
static bool seatPointer = false;

static void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* output = static_cast<Output*>(data);
    output->x = x;
    output->y = y;
    outputsChanged = true;
}

static void OnLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* output = static_cast<Output*>(data);
    output->width = width;
    output->height = height;
    outputsChanged = true;
}

static void OnLogicalDone(void*, zxdg_output_v1*) {}
static void OnLogicalName(void*, zxdg_output_v1*, const char*) {}
static void OnLogicalDescription(void*, zxdg_output_v1*, const char*) {}

static const zxdg_output_v1_listener kLogicalListener = {
    OnLogicalPosition, OnLogicalSize, OnLogicalDone, OnLogicalName, OnLogicalDescription};

static void FollowOutput(Output& output)
{
    if (outputManager != nullptr && output.logical == nullptr) {
        output.logical = zxdg_output_manager_v1_get_xdg_output(outputManager, output.output);
        zxdg_output_v1_add_listener(output.logical, &kLogicalListener, &output);
        outputsAsked = true;
    }
}

static void OnCapabilities(void*, wl_seat*, uint32_t capabilities)
{
    seatPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
}

static void OnSeatName(void*, wl_seat*, const char*) {}

static const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

static void OnGlobal(void*, wl_registry* from, uint32_t name, const char* interface,
                     uint32_t version)
{
    const std::string kind = interface;
    if (kind == zxdg_output_manager_v1_interface.name) {
        outputManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(from, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
        for (Output& output : outputs)
            FollowOutput(output);
    } else if (kind == wl_output_interface.name) {
        Output& output = outputs.emplace_back();
        output.name = name;
        output.output =
            static_cast<wl_output*>(wl_registry_bind(from, name, &wl_output_interface, 1));
        FollowOutput(output);
    } else if (kind == wl_seat_interface.name && seat == nullptr) {
        seat = static_cast<wl_seat*>(wl_registry_bind(from, name, &wl_seat_interface, 1));
        seatName = name;
        wl_seat_add_listener(seat, &kSeatListener, nullptr);
    } else {
        globals.push_back({name, kind, version});
    }
}

static bool Forget(Output& output)
{
    outputsChanged = true;
    if (output.logical != nullptr)
        zxdg_output_v1_destroy(output.logical);
    wl_output_destroy(output.output);
    return true;
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t name)
{
    outputs.remove_if([name](Output& output) { return output.name == name && Forget(output); });
    std::erase_if(globals, [name](const Global& global) { return global.name == name; });
    if (seat != nullptr && name == seatName) {
        wl_seat_destroy(seat);
        seat = nullptr;
        seatPointer = false;
    }
}

static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

static void OnSyncDone(void*, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    ++syncsDone;
}

static const wl_callback_listener kSyncListener = {OnSyncDone};

static void OnLayoutAnswer(void*, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    layoutAnswer = nullptr;
}

static const wl_callback_listener kLayoutAnswerListener = {OnLayoutAnswer};

bool SendWaylandWhatFits()
{
    if (wl_display_flush(wayland) >= 0) {
        unsent = false;
        return true;
    }
    unsent = errno == EAGAIN;
    return unsent;
}

short WaylandBlockedOn()
{
    return unsent ? POLLOUT : 0;
}

void NoteWaylandUnsent()
{
    unsent = true;
}

// Reads and handles what the compositor sent; the socket never blocks.
// What the daemon asks in answer (about an output that came) is sent at
// once, not with the next record, which would be placed by the old layout.
bool TakeWaylandIncoming()
{
    if (wl_display_prepare_read(wayland) == 0 && wl_display_read_events(wayland) < 0)
        return false;
    if (wl_display_dispatch_pending(wayland) < 0)
        return false;
    if (!outputsAsked)
        return true;
    outputsAsked = false;
    if (layoutAnswer != nullptr)  // asked before these requests: a later one answers them
        wl_callback_destroy(layoutAnswer);
    layoutAnswer = wl_display_sync(wayland);
    wl_callback_add_listener(layoutAnswer, &kLayoutAnswerListener, nullptr);
    return SendWaylandWhatFits();
}

// Takes what has come, then more until nothing is awaited any longer or
// the deadline passes.
static void TakeIncomingUntil(bool (*awaited)(), long long deadline)
{
    const int fd = wl_display_get_fd(wayland);
    if (!TakeWaylandIncoming())
        return;
    while (awaited())
        if (!SendWaylandWhatFits() ||
            !AwaitSocket(fd, static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), deadline) ||
            !TakeWaylandIncoming())
            return;
}

// Once the compositor answers a sync, it has handled every request before.
static bool RoundTrip(long long deadline)
{
    const unsigned target = syncsDone + 1;
    wl_callback* sync = wl_display_sync(wayland);
    wl_callback_add_listener(sync, &kSyncListener, nullptr);
    unsent = true;
    const int fd = wl_display_get_fd(wayland);
    while (syncsDone < target)
        if (!SendWaylandWhatFits() ||
            !AwaitSocket(fd, static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), deadline) ||
            !TakeWaylandIncoming()) {
            if (syncsDone < target)  // unanswered: its listener never freed it
                wl_callback_destroy(sync);
            return false;
        }
    return true;
}

void AwaitWaylandClients()
{
    if (seat == nullptr || seatPointer)
        return;  // a pointer of its own (or no seat known): its clients have it already
    const long long deadline = Now() + kServerWaitMillis * kNanosPerMilli;
    TakeIncomingUntil([] { return !seatPointer; }, deadline);
    if (!seatPointer)
        return;  // not shown within the bound: nothing to wait for
    // The clients are told with the daemon: a pause, taking news meanwhile.
    TakeIncomingUntil([] { return true; }, Now() + kSeatTakeUpMillis * kNanosPerMilli);
}

bool ConfirmWayland(long long deadline)
{
    return RoundTrip(deadline);
}

void CloseWayland()
{
    if (layoutAnswer != nullptr)
        wl_callback_destroy(layoutAnswer);
    layoutAnswer = nullptr;
    if (seat != nullptr)
        wl_seat_destroy(seat);
    seat = nullptr;
    seatPointer = false;
    outputs.remove_if(Forget);
    globals.clear();
    if (outputManager != nullptr)
        zxdg_output_manager_v1_destroy(outputManager);
    if (registry != nullptr)
        wl_registry_destroy(registry);
    if (wayland != nullptr)
        wl_display_disconnect(wayland);  // the proxies are ours to free, before
    wayland = nullptr;
    registry = nullptr;
    outputManager = nullptr;
    unsent = false;
}

// The compositor's socket, as libwayland names it: $WAYLAND_DISPLAY, or
// wayland-0, in $XDG_RUNTIME_DIR unless it is a path.
static std::string SocketPath(std::string& reason)
{
    const char* named = std::getenv("WAYLAND_DISPLAY");
    socketName = named != nullptr && *named != '\0' ? named : "wayland-0";
    if (socketName.front() == '/')
        return socketName;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        reason = "XDG_RUNTIME_DIR is not set, so " + socketName + " can't be found";
        return {};
    }
    return std::string(runtime) + "/" + socketName;
}

bool OpenWayland(std::string& reason, bool& offered)
{
    offered = false;
    const std::string path = SocketPath(reason);
    if (path.empty())
        return false;
    bool absent = false;
    const int fd = ConnectTrusted(path, false, socketName, "pointer input", reason, absent);
    if (fd < 0) {
        offered = !absent;
        return false;
    }
    compositor = PeerName(fd);
    wayland = wl_display_connect_to_fd(fd);
    if (wayland == nullptr) {
        reason = "can't speak Wayland to " + socketName + ": " + std::strerror(errno);
        return false;
    }
    registry = wl_display_get_registry(wayland);
    wl_registry_add_listener(registry, &kRegistryListener, nullptr);
    // The globals, then what the outputs say of themselves.
    const long long deadline = Now() + kServerWaitMillis * kNanosPerMilli;
    if (!RoundTrip(deadline) || !RoundTrip(deadline)) {
        reason = WaylandCompositor() + " doesn't answer";
        offered = true;
        openUnanswered = true;
        CloseWayland();
        return false;
    }
    return true;
}

uint32_t WaylandGlobalVersion(const char* interface)
{
    for (const Global& global : globals)
        if (global.interface == interface)
            return global.version;
    return 0;
}

void* BindWaylandGlobal(const wl_interface& interface, uint32_t version)
{
    for (const Global& global : globals)
        if (global.interface == interface.name)
            return wl_registry_bind(registry, global.name, &interface,
                                    std::min(version, global.version));
    return nullptr;
}

const std::vector<Area>& WaylandOutputs()
{
    TakeIncomingUntil([] { return layoutAnswer != nullptr; },
                      Now() + kServerWaitMillis * kNanosPerMilli);
    if (layoutAnswer != nullptr) {  // unanswered: the next record doesn't wait again
        wl_callback_destroy(layoutAnswer);
        layoutAnswer = nullptr;
    }
    if (outputsChanged) {
        areas.clear();
        for (const Output& output : outputs)
            if (output.width > 0 && output.height > 0)
                areas.push_back({output.x, output.y, output.width, output.height});
        outputsChanged = false;
    }
    return areas;
}

std::string WaylandCompositor()
{
    return compositor + " on " + socketName;
}

uint32_t WaylandMillis()
{
    return static_cast<uint32_t>(Now() / kNanosPerMilli);
}

int WaylandConnection()
{
    return wayland != nullptr ? wl_display_get_fd(wayland) : -1;
}

// A compositor listens there, or kwin_wayland_wrapper, which keeps the
// socket while it starts KWin again: a connection waits for that KWin.
bool WaylandSocketListens()
{
    std::string reason;
    const std::string path = SocketPath(reason);
    bool absent = true;
    const int fd = path.empty()
                       ? -1
                       : ConnectTrusted(path, false, socketName, "pointer input", reason, absent);
    if (fd >= 0)
        close(fd);
    return fd >= 0 || !absent;
}

std::string WaylandGoneLine()
{
    return "Wayland compositor " + WaylandCompositor() + " went away";
}
