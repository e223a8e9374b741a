// The floor on a wlroots compositor: the daemon's read pattern and a
// virtual pointer's absolute motion and frame for each record, at a mouse's
// rate as the daemon sends there, one flush each, and nothing else (no
// pauses, buttons, layout or stop handling).
//
//   bench_wlr_relay WIDTH HEIGHT   the layout's size, fixed

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "relay.hpp"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static zwlr_virtual_pointer_manager_v1* manager;

static void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const auto width = static_cast<uint32_t>(std::atoi(argv[1]));
    const auto height = static_cast<uint32_t>(std::atoi(argv[2]));
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return 1;
    static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
    wl_display_roundtrip(display);
    if (manager == nullptr)
        return 1;
    zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
    const int pipe = OpenThePipe();
    for (uint32_t time = 0;; ++time) {
        const Motion m = NextMotion(pipe);
        AwaitMouseRate();
        zwlr_virtual_pointer_v1_motion_absolute(pointer, time, static_cast<uint32_t>(m.x),
                                                static_cast<uint32_t>(m.y), width, height);
        zwlr_virtual_pointer_v1_frame(pointer);
        // What the compositor sends is read too, or its buffer for us fills.
        while (wl_display_flush(display) < 0 || wl_display_dispatch_pending(display) < 0) {
            pollfd room{wl_display_get_fd(display), POLLIN | POLLOUT, 0};
            if (errno != EAGAIN || poll(&room, 1, -1) < 0)
                return 1;
            if ((room.revents & POLLIN) && wl_display_prepare_read(display) == 0 &&
                wl_display_read_events(display) < 0)
                return 1;
        }
    }
}
