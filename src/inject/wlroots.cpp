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

static zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
static zwlr_virtual_pointer_v1* pointer = nullptr;

static void Close()
{
    if (pointer != nullptr)
        zwlr_virtual_pointer_v1_destroy(pointer);
    if (pointerManager != nullptr)
        zwlr_virtual_pointer_manager_v1_destroy(pointerManager);
    pointer = nullptr;
    pointerManager = nullptr;
    CloseWayland();
}

static bool Open(std::string& reason, bool& offered)
{
    if (!OpenWayland(reason, offered))
        return false;
    pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
        BindWaylandGlobal(zwlr_virtual_pointer_manager_v1_interface, 1));
    if (pointerManager == nullptr) {
        reason = WaylandCompositor() + " offers no wlroots virtual pointer";
        offered = false;
        Close();
        return false;
    }
    offered = true;
    pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, nullptr);
    ReadButtonsLeftDown(WaylandConnection());  // sway keeps them down
    NoteWaylandUnsent();
    AwaitWaylandClients();
    return true;
}

// To a pixel of the layout's bounding box, whose top left is the desktop's
// (0, 0) as the root window's is on X. Within the box the compositor moves
// a point between outputs to the nearest one.
static void SendButton(int button, bool pressed)
{
    zwlr_virtual_pointer_v1_button(pointer, WaylandMillis(), button == 1 ? BTN_LEFT : BTN_RIGHT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    NoteButton(button, pressed);
    NoteWaylandUnsent();
}

static void Motion(int32_t x, int32_t y)
{
    ReleaseButtonsLeftDown(SendButton);
    int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const Area& output : WaylandOutputs()) {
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
        pointer, WaylandMillis(), static_cast<uint32_t>(std::clamp<int64_t>(x, 0, width - 1)),
        static_cast<uint32_t>(std::clamp<int64_t>(y, 0, height - 1)), width, height);
    NoteWaylandUnsent();
}

static void Button(int button, bool pressed)
{
    ReleaseButtonsLeftDown(SendButton);
    SendButton(button, pressed);
}

static void EndRecord()
{
    ReleaseButtonsLeftDown(SendButton);
    zwlr_virtual_pointer_v1_frame(pointer);
    NoteWaylandUnsent();
}

static bool SendWhatFits()
{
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

static std::string Route()
{
    return WaylandCompositor() + " through the wlroots virtual pointer";
}

const Injector kWlrootsPointer = {
    .open = Open,
    .route = Route,
    .name = "the wlroots virtual pointer",
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = WaylandBlockedOn,
    .takeIncoming = TakeWaylandIncoming,
    .confirm = Confirm,
    .connection = WaylandConnection,
    .goneLine = WaylandGoneLine,
    .close = Close,
    .sessionGoesOn = WaylandSocketListens,
    .sideConnection = nullptr,
    .atMouseRate = true,
};
