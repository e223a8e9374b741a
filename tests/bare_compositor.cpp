// A Wayland compositor that offers nothing beyond the core protocol: the
// stand-in for one with no way in for pointer input. Prints its socket's
// name once clients can connect.

#include <wayland-server.h>

#include <cstdio>

int main()
{
    wl_display* display = wl_display_create();
    const char* socket = display ? wl_display_add_socket_auto(display) : nullptr;
    if (socket == nullptr) {
        std::fprintf(stderr, "bare-compositor: can't make a socket\n");
        return 1;
    }
    std::printf("%s\n", socket);
    std::fflush(stdout);
    wl_display_run(display);
    return 0;
}
