// A pointer device of its own on a wlroots compositor's or KWin's seat, as
// a real desktop has a mouse: a virtual pointer, or a fake input device,
// held until this ends. Without it the seat loses its pointer when the
// daemon's device goes, and a client with it what it was shown.
//
//   wayland_seat_mouse    prints "ready" once the compositor has the device

#include <wayland-client.h>

#include <cstdio>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static zwlr_virtual_pointer_manager_v1* pointerManager = nullptr;
static org_kde_kwin_fake_input* fakeInput = nullptr;

static void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        pointerManager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
        fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}

static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fputs("wayland_seat_mouse: no compositor\n", stderr);
        return 1;
    }
    wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (pointerManager != nullptr)
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointerManager, nullptr);
    else if (fakeInput != nullptr)
        org_kde_kwin_fake_input_authenticate(fakeInput, "wayland_seat_mouse", "the tests' mouse");
    else {
        std::fputs("wayland_seat_mouse: neither a virtual pointer nor fake input\n", stderr);
        return 1;
    }
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
