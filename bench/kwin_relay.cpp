// The floor on KWin's fake input: the daemon's read pattern and one
// absolute motion for each record, at a mouse's rate as the daemon sends
// there, one flush each, and nothing else (no pauses, buttons, layout or
// stop handling). KWin must offer it fake input
// (KWIN_WAYLAND_NO_PERMISSION_CHECKS=1, as the benchmark starts KWin).
//
//   bench_kwin_relay

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "relay.hpp"

static org_kde_kwin_fake_input* fakeInput;

static void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr)
        return 1;
    static const wl_registry_listener listener = {OnGlobal, OnGlobalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, nullptr);
    wl_display_roundtrip(display);
    if (fakeInput == nullptr)
        return 1;
    org_kde_kwin_fake_input_authenticate(fakeInput, "bench_kwin_relay", "the benchmark's floor");
    const int pipe = OpenThePipe();
    for (;;) {
        const Motion m = NextMotion(pipe);
        AwaitMouseRate();
        org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_int(m.x),
                                                        wl_fixed_from_int(m.y));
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
