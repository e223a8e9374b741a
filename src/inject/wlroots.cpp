// The wlroots virtual pointer (sway, labwc, river, Wayfire and the other
// wlroots compositors): a Wayland session's injector where the compositor
// offers zwlr_virtual_pointer_manager_v1.
//
// Absolute motion is a fraction of the layout's bounding box. With the
// box's own size as the extent, the fraction lands on the exact pixel, so
// the daemon follows the outputs (their logical geometry, through
// xdg-output) to know that size.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <string>

#include "config.hpp"
#include "inject.hpp"
#include "process_name.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

// An output's place in the layout, in logical pixels.
struct Output {
    uint32_t name = 0;  // its global
    wl_output* output = nullptr;
    zxdg_output_v1* logical = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

static wl_display* wayland = nullptr;  // the compositor's connection, opened on the first record
static std::string socketName;         // "wayland-1"
static std::string compositor;         // "sway", for what the daemon says
static wl_registry* registry = nullptr;
static zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
static zwlr_virtual_pointer_v1* pointer = nullptr;
static zxdg_output_manager_v1* outputManager = nullptr;
static std::list<Output> outputs;  // listeners hold their addresses
static bool unsent = false;        // requests not yet all written to the socket
static unsigned syncsDone = 0;     // round trips completed

static uint32_t Millis()
{
    return static_cast<uint32_t>(Now() / kNanosPerMilli);
}

static void OnLogicalPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* output = static_cast<Output*>(data);
    output->x = x;
    output->y = y;
}

static void OnLogicalSize(void* data, zxdg_output_v1*, int32_t width, int32_t height)
{
    auto* output = static_cast<Output*>(data);
    output->width = width;
    output->height = height;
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
    }
}

static void OnGlobal(void*, wl_registry* from, uint32_t name, const char* interface,
                     uint32_t version)
{
    const std::string kind = interface;
    if (kind == zwlr_virtual_pointer_manager_v1_interface.name) {
        pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(from, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (kind == zxdg_output_manager_v1_interface.name) {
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
    }
}

static bool Forget(Output& output)
{
    if (output.logical != nullptr)
        zxdg_output_v1_destroy(output.logical);
    wl_output_destroy(output.output);
    return true;
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t name)
{
    outputs.remove_if([name](Output& output) { return output.name == name && Forget(output); });
}

static void ForgetOutputs()
{
    outputs.remove_if(Forget);
}

static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

static void OnSyncDone(void*, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    ++syncsDone;
}

static const wl_callback_listener kSyncListener = {OnSyncDone};

static bool SendWhatFits()
{
    if (wl_display_flush(wayland) >= 0) {
        unsent = false;
        return true;
    }
    unsent = errno == EAGAIN;
    return unsent;
}

static short BlockedOn()
{
    return unsent ? POLLOUT : 0;
}

// Reads and handles what the compositor sent; the socket never blocks.
static bool TakeIncoming()
{
    if (wl_display_prepare_read(wayland) == 0 && wl_display_read_events(wayland) < 0)
        return false;
    return wl_display_dispatch_pending(wayland) >= 0;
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
        if (!SendWhatFits() ||
            !AwaitSocket(fd, static_cast<short>(POLLIN | (unsent ? POLLOUT : 0)), deadline) ||
            !TakeIncoming()) {
            if (syncsDone < target)  // unanswered: its listener never freed it
                wl_callback_destroy(sync);
            return false;
        }
    return true;
}

static void Confirm(long long deadline)
{
    RoundTrip(deadline);
}

// Where the compositor offers no virtual pointer, or doesn't answer.
static void Close()
{
    ForgetOutputs();
    if (pointer != nullptr)
        zwlr_virtual_pointer_v1_destroy(pointer);
    if (pointerManager != nullptr)
        zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
    if (outputManager != nullptr)
        zxdg_output_manager_v1_destroy(outputManager);
    wl_registry_destroy(registry);
    wl_display_disconnect(wayland);  // the proxies are ours to free, before
    wayland = nullptr;
    registry = nullptr;
    pointerManager = nullptr;
    pointer = nullptr;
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

static bool Open(std::string& reason, bool& offered)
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
        reason = compositor + " on " + socketName + " doesn't answer";
        offered = true;
        Close();
        return false;
    }
    if (pointerManager == nullptr) {
        reason = compositor + " on " + socketName + " offers no wlroots virtual pointer";
        Close();
        return false;
    }
    offered = true;
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, nullptr);
    unsent = true;
    return true;
}

// To a pixel of the layout's bounding box, whose top left is the desktop's
// (0, 0) as the root window's is on X. Within the box the compositor moves
// a point between outputs to the nearest one.
static void Motion(int32_t x, int32_t y)
{
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const Output& output : outputs) {
        if (output.width <= 0 || output.height <= 0)
            continue;
        left = std::min(left, output.x);
        top = std::min(top, output.y);
        right = std::max(right, output.x + output.width);
        bottom = std::max(bottom, output.y + output.height);
    }
    if (right <= left || bottom <= top)
        return;  // no output yet: nowhere to move to
    const auto width = static_cast<uint32_t>(right - left);
    const auto height = static_cast<uint32_t>(bottom - top);
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer, Millis(), static_cast<uint32_t>(std::clamp<int64_t>(x, 0, width - 1)),
        static_cast<uint32_t>(std::clamp<int64_t>(y, 0, height - 1)), width, height);
    unsent = true;
}

static void Button(int button, bool pressed)
{
    zwlr_virtual_pointer_v1_button(pointer, Millis(), button == 1 ? BTN_LEFT : BTN_RIGHT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    unsent = true;
}

static void EndRecord()
{
    zwlr_virtual_pointer_v1_frame(pointer);
    unsent = true;
}

static int Connection()
{
    return wayland != nullptr ? wl_display_get_fd(wayland) : -1;
}

static std::string Route()
{
    return compositor + " on " + socketName + " through the wlroots virtual pointer";
}

static std::string GoneLine()
{
    return "Wayland compositor " + compositor + " on " + socketName + " went away";
}

const Injector kWlrootsPointer = {
    .open = Open,
    .route = Route,
    .name = "the wlroots virtual pointer",
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = BlockedOn,
    .takeIncoming = TakeIncoming,
    .confirm = Confirm,
    .connection = Connection,
    .goneLine = GoneLine,
    .sideConnection = nullptr,
    .atMouseRate = false,
};
