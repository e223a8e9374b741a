// The wlroots virtual pointer (sway, labwc, river, Wayfire and the other
// wlroots compositors): a Wayland session's injector where the compositor
// offers zwlr_virtual_pointer_manager_v1.
//
// Absolute motion is a fraction of the layout's bounding box. With the
// box's own size as the extent, the fraction lands on the exact pixel, so
// the daemon follows the outputs (their logical geometry, through
// xdg-output) to know that size. Records go no faster than a fast mouse's
// reports: sway hands a client every motion at once, and on two loaded
// cores a burst of 5,000 stopped the client under the pointer after 3,300.

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "held_buttons.hpp"
#include "inject.hpp"
#include "wayland.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

struct WlrootsRoute : Route {
    WaylandClient wayland;
    HeldButtons held;
    zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
};

static WlrootsRoute& Own(Route& route)
{
    return static_cast<WlrootsRoute&>(route);
}

static void Close(Route& route)
{
    WlrootsRoute& r = Own(route);
    if (r.pointer != nullptr)
        zwlr_virtual_pointer_v1_destroy(r.pointer);
    if (r.pointerManager != nullptr)
        zwlr_virtual_pointer_manager_v1_destroy(r.pointerManager);
    r.pointer = nullptr;
    r.pointerManager = nullptr;
    CloseWayland(r.wayland);
}

static OpenResult Open(Route& route)
{
    WlrootsRoute& r = Own(route);
    OpenResult result;
    bool offered = false;
    if (!OpenWayland(r.wayland, result.reason, offered)) {
        result.outcome = !offered               ? Opening::NotOffered
                         : r.wayland.unanswered ? Opening::Unanswered
                                                : Opening::Refused;
        return result;
    }
    result.compositor = WaylandCompositor(r.wayland);
    r.pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        BindWaylandGlobal(r.wayland, zwlr_virtual_pointer_manager_v1_interface, 1));
    if (r.pointerManager == nullptr) {
        result.reason = result.compositor + " offers no wlroots virtual pointer";
        Close(r);
        return result;
    }
    r.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(r.pointerManager, nullptr);
    ReadButtonsLeftDown(r.held, WaylandFd(r.wayland));  // sway keeps them down
    NoteWaylandUnsent(r.wayland);
    AwaitWaylandClients(r.wayland);
    result.outcome = Opening::Opened;
    return result;
}

// To a pixel of the layout's bounding box, whose top left is the desktop's
// (0, 0) as the root window's is on X. Within the box the compositor moves
// a point between outputs to the nearest one.
static void SendButton(WlrootsRoute& r, int button, bool pressed)
{
    zwlr_virtual_pointer_v1_button(r.pointer, WaylandMillis(), button == 1 ? BTN_LEFT : BTN_RIGHT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    NoteButton(r.held, button, pressed);
    NoteWaylandUnsent(r.wayland);
}

// What a daemon before this one left down, released before the first input.
static void ReleaseLeftDown(WlrootsRoute& r)
{
    const unsigned owed = TakeButtonsLeftDown(r.held);
    for (const int button : {1, 3})
        if (owed & (1u << (button - 1)))
            SendButton(r, button, false);
}

static void Motion(Route& route, int32_t x, int32_t y)
{
    WlrootsRoute& r = Own(route);
    ReleaseLeftDown(r);
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const Monitor& output : WaylandOutputs(r.wayland)) {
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
        r.pointer, WaylandMillis(), static_cast<uint32_t>(std::clamp<int64_t>(x, 0, width - 1)),
        static_cast<uint32_t>(std::clamp<int64_t>(y, 0, height - 1)), width, height);
    NoteWaylandUnsent(r.wayland);
}

static void Button(Route& route, int button, bool pressed)
{
    ReleaseLeftDown(Own(route));
    SendButton(Own(route), button, pressed);
}

static void EndRecord(Route& route)
{
    WlrootsRoute& r = Own(route);
    ReleaseLeftDown(r);
    zwlr_virtual_pointer_v1_frame(r.pointer);
    NoteWaylandUnsent(r.wayland);
}

static bool SendWhatFits(Route& route)
{
    WlrootsRoute& r = Own(route);
    if (!SendWaylandWhatFits(r.wayland))
        return false;
    if (WaylandBlockedOn(r.wayland) == 0)
        NoteButtonsSent(r.held);
    return true;
}

static short BlockedOn(Route& route)
{
    return WaylandBlockedOn(Own(route).wayland);
}

static bool TakeIncoming(Route& route)
{
    return TakeWaylandIncoming(Own(route).wayland);
}

static void Confirm(Route& route, long long deadline)
{
    WlrootsRoute& r = Own(route);
    if (ConfirmWayland(r.wayland, deadline))
        NoteButtonsSent(r.held);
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
    return WaylandCompositor(Own(route).wayland) + " through the wlroots virtual pointer";
}

static RouteFacts Facts(Route& route)
{
    WlrootsRoute& r = Own(route);
    return {WaylandCompositor(r.wayland), WaylandOutputs(r.wayland).size(), {}, {}};
}

static Route* Create()
{
    auto* route = new WlrootsRoute();
    route->ops = &kWlrootsPointer;
    return route;
}

static void Destroy(Route* route)
{
    Close(*route);
    delete &Own(*route);
}

const RouteOps kWlrootsPointer = {
    .description = &kWlrootsRoute,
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
    .facts = Facts,
};
