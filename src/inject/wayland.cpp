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
#include "io.hpp"
#include "process_name.hpp"
#include "wayland.hpp"
#include "xdg-output-unstable-v1-client-protocol.h"

static void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* output = static_cast<WaylandOutput*>(data);
    output->x = x;
    output->y = y;
    output->client->outputsChanged = true;
}

static void OnLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* output = static_cast<WaylandOutput*>(data);
    output->width = width;
    output->height = height;
    output->client->outputsChanged = true;
}

static void OnLogicalDone(void*, zxdg_output_v1*) {}
static void OnLogicalName(void*, zxdg_output_v1*, const char*) {}
static void OnLogicalDescription(void*, zxdg_output_v1*, const char*) {}

static const zxdg_output_v1_listener kLogicalListener = {
    OnLogicalPosition, OnLogicalSize, OnLogicalDone, OnLogicalName, OnLogicalDescription};

static void FollowOutput(WaylandOutput& output)
{
    WaylandClient& w = *output.client;
    if (w.outputManager != nullptr && output.logical == nullptr) {
        output.logical = zxdg_output_manager_v1_get_xdg_output(w.outputManager, output.output);
        zxdg_output_v1_add_listener(output.logical, &kLogicalListener, &output);
        w.outputsAsked = true;
    }
}

static void OnCapabilities(void* data, wl_seat*, uint32_t capabilities)
{
    static_cast<WaylandClient*>(data)->seatPointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
}

static void OnSeatName(void*, wl_seat*, const char*) {}

static const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

static void OnGlobal(void* data, wl_registry* from, uint32_t name, const char* interface,
                     uint32_t version)
{
    WaylandClient& w = *static_cast<WaylandClient*>(data);
    const std::string kind = interface;
    if (kind == zxdg_output_manager_v1_interface.name) {
        w.outputManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(from, name, &zxdg_output_manager_v1_interface, std::min(version, 2u)));
        for (WaylandOutput& output : w.outputs)
            FollowOutput(output);
    } else if (kind == wl_output_interface.name) {
        WaylandOutput& output = w.outputs.emplace_back();
        output.client = &w;
        output.name = name;
        output.output =
            static_cast<wl_output*>(wl_registry_bind(from, name, &wl_output_interface, 1));
        FollowOutput(output);
    } else if (kind == wl_seat_interface.name && w.seat == nullptr) {
        w.seat = static_cast<wl_seat*>(wl_registry_bind(from, name, &wl_seat_interface, 1));
        w.seatName = name;
        wl_seat_add_listener(w.seat, &kSeatListener, &w);
    } else {
        w.globals.push_back({name, kind, version});
    }
}

static bool Forget(WaylandOutput& output)
{
    output.client->outputsChanged = true;
    if (output.logical != nullptr)
        zxdg_output_v1_destroy(output.logical);
    wl_output_destroy(output.output);
    return true;
}

static void OnGlobalRemove(void* data, wl_registry*, uint32_t name)
{
    WaylandClient& w = *static_cast<WaylandClient*>(data);
    w.outputs.remove_if(
        [name](WaylandOutput& output) { return output.name == name && Forget(output); });
    std::erase_if(w.globals, [name](const WaylandGlobal& global) { return global.name == name; });
    if (w.seat != nullptr && name == w.seatName) {
        wl_seat_destroy(w.seat);
        w.seat = nullptr;
        w.seatPointer = false;
    }
}

static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

static void OnSyncDone(void* data, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    ++static_cast<WaylandClient*>(data)->syncsDone;
}

static const wl_callback_listener kSyncListener = {OnSyncDone};

static void OnLayoutAnswer(void* data, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    static_cast<WaylandClient*>(data)->layoutAnswer = nullptr;
}

static const wl_callback_listener kLayoutAnswerListener = {OnLayoutAnswer};

bool SendWaylandWhatFits(WaylandClient& w)
{
    if (wl_display_flush(w.display) >= 0) {
        w.unsent = false;
        return true;
    }
    w.unsent = errno == EAGAIN;
    return w.unsent;
}

short WaylandBlockedOn(const WaylandClient& w)
{
    return w.unsent ? POLLOUT : 0;
}

void NoteWaylandUnsent(WaylandClient& w)
{
    w.unsent = true;
}

// Reads and handles what the compositor sent; the socket never blocks.
// What the daemon asks in answer (about an output that came) is sent at
// once, not with the next record, which would be placed by the old layout.
bool TakeWaylandIncoming(WaylandClient& w)
{
    if (wl_display_prepare_read(w.display) == 0 && wl_display_read_events(w.display) < 0)
        return false;
    if (wl_display_dispatch_pending(w.display) < 0)
        return false;
    if (!w.outputsAsked)
        return true;
    w.outputsAsked = false;
    if (w.layoutAnswer != nullptr)  // asked before these requests: a later one answers them
        wl_callback_destroy(w.layoutAnswer);
    w.layoutAnswer = wl_display_sync(w.display);
    wl_callback_add_listener(w.layoutAnswer, &kLayoutAnswerListener, &w);
    return SendWaylandWhatFits(w);
}

// Takes what has come, then more until nothing is awaited any longer or
// the deadline passes.
static void TakeIncomingUntil(WaylandClient& w, bool (*awaited)(const WaylandClient&),
                              long long deadline)
{
    const int fd = wl_display_get_fd(w.display);
    if (!TakeWaylandIncoming(w))
        return;
    while (awaited(w))
        if (!SendWaylandWhatFits(w) ||
            !AwaitSocket(fd, static_cast<short>(POLLIN | (w.unsent ? POLLOUT : 0)), deadline) ||
            !TakeWaylandIncoming(w))
            return;
}

// Once the compositor answers a sync, it has handled every request before.
static bool RoundTrip(WaylandClient& w, long long deadline)
{
    const unsigned target = w.syncsDone + 1;
    wl_callback* sync = wl_display_sync(w.display);
    wl_callback_add_listener(sync, &kSyncListener, &w);
    w.unsent = true;
    const int fd = wl_display_get_fd(w.display);
    while (w.syncsDone < target)
        if (!SendWaylandWhatFits(w) ||
            !AwaitSocket(fd, static_cast<short>(POLLIN | (w.unsent ? POLLOUT : 0)), deadline) ||
            !TakeWaylandIncoming(w)) {
            if (w.syncsDone < target)  // unanswered: its listener never freed it
                wl_callback_destroy(sync);
            return false;
        }
    return true;
}

void AwaitWaylandClients(WaylandClient& w)
{
    if (w.seat == nullptr || w.seatPointer)
        return;  // a pointer of its own (or no seat known): its clients have it already
    const long long deadline = Now() + kServerWaitMillis * kNanosPerMilli;
    TakeIncomingUntil(
        w, [](const WaylandClient& c) { return !c.seatPointer; }, deadline);
    if (!w.seatPointer)
        return;  // not shown within the bound: nothing to wait for
    // The clients are told with the daemon: a pause, taking news meanwhile.
    TakeIncomingUntil(
        w, [](const WaylandClient&) { return true; }, Now() + kSeatTakeUpMillis * kNanosPerMilli);
}

bool ConfirmWayland(WaylandClient& w, long long deadline)
{
    return RoundTrip(w, deadline);
}

void CloseWayland(WaylandClient& w)
{
    if (w.layoutAnswer != nullptr)
        wl_callback_destroy(w.layoutAnswer);
    w.layoutAnswer = nullptr;
    if (w.seat != nullptr)
        wl_seat_destroy(w.seat);
    w.seat = nullptr;
    w.seatPointer = false;
    w.outputs.remove_if(Forget);
    w.globals.clear();
    if (w.outputManager != nullptr)
        zxdg_output_manager_v1_destroy(w.outputManager);
    if (w.registry != nullptr)
        wl_registry_destroy(w.registry);
    if (w.display != nullptr)
        wl_display_disconnect(w.display);  // the proxies are ours to free, before
    w.display = nullptr;
    w.registry = nullptr;
    w.outputManager = nullptr;
    w.unsent = false;
}

// The compositor's socket, as libwayland names it: $WAYLAND_DISPLAY, or
// wayland-0, in $XDG_RUNTIME_DIR unless it is a path.
static std::string SocketPath(std::string& socketName, std::string& reason)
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

bool OpenWayland(WaylandClient& w, std::string& reason, bool& offered)
{
    offered = false;
    w.unanswered = false;
    const std::string path = SocketPath(w.socketName, reason);
    if (path.empty())
        return false;
    bool absent = false;
    const int fd = ConnectTrusted(path, false, w.socketName, "pointer input", reason, absent);
    if (fd < 0) {
        offered = !absent;
        return false;
    }
    w.compositor = PeerName(fd);
    w.display = wl_display_connect_to_fd(fd);
    if (w.display == nullptr) {
        reason = "can't speak Wayland to " + w.socketName + ": " + std::strerror(errno);
        return false;
    }
    w.registry = wl_display_get_registry(w.display);
    wl_registry_add_listener(w.registry, &kRegistryListener, &w);
    // The globals, then what the outputs say of themselves.
    const long long deadline = Now() + kServerWaitMillis * kNanosPerMilli;
    if (!RoundTrip(w, deadline) || !RoundTrip(w, deadline)) {
        reason = WaylandCompositor(w) + " doesn't answer";
        offered = true;
        w.unanswered = true;
        CloseWayland(w);
        return false;
    }
    return true;
}

uint32_t WaylandGlobalVersion(const WaylandClient& w, const char* interface)
{
    for (const WaylandGlobal& global : w.globals)
        if (global.interface == interface)
            return global.version;
    return 0;
}

void* BindWaylandGlobal(WaylandClient& w, const wl_interface& interface, uint32_t version)
{
    for (const WaylandGlobal& global : w.globals)
        if (global.interface == interface.name)
            return wl_registry_bind(w.registry, global.name, &interface,
                                    std::min(version, global.version));
    return nullptr;
}

const std::vector<Monitor>& WaylandOutputs(WaylandClient& w)
{
    TakeIncomingUntil(
        w, [](const WaylandClient& c) { return c.layoutAnswer != nullptr; },
        Now() + kServerWaitMillis * kNanosPerMilli);
    if (w.layoutAnswer != nullptr) {  // unanswered: the next record doesn't wait again
        wl_callback_destroy(w.layoutAnswer);
        w.layoutAnswer = nullptr;
    }
    if (w.outputsChanged) {
        w.monitors.clear();
        for (const WaylandOutput& output : w.outputs)
            if (output.width > 0 && output.height > 0)
                w.monitors.push_back({output.x, output.y, output.width, output.height});
        w.outputsChanged = false;
    }
    return w.monitors;
}

std::string WaylandCompositor(const WaylandClient& w)
{
    return w.compositor + " on " + w.socketName;
}

uint32_t WaylandMillis()
{
    return static_cast<uint32_t>(Now() / kNanosPerMilli);
}

int WaylandFd(const WaylandClient& w)
{
    return w.display != nullptr ? wl_display_get_fd(w.display) : -1;
}

// A compositor listens there, or kwin_wayland_wrapper, which keeps the
// socket while it starts KWin again: a connection waits for that KWin.
bool WaylandSocketListens()
{
    std::string reason, socketName;
    const std::string path = SocketPath(socketName, reason);
    bool absent = true;
    const int fd = path.empty()
                       ? -1
                       : ConnectTrusted(path, false, socketName, "pointer input", reason, absent);
    if (fd >= 0)
        close(fd);
    return fd >= 0 || !absent;
}

std::string WaylandGoneLine(const WaylandClient& w)
{
    return "Wayland compositor " + WaylandCompositor(w) + " went away";
}
