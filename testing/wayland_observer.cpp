// Watches a Wayland compositor's pointer from a client of our own: one
// fullscreen surface on each output, and a line on stdout for what reaches
// them. The tests run it from the compositor's own start-up.
//
//   wayland 1 2          the socket, and the outputs covered: ready
//   pointer              the seat has a pointer now: its events follow
//   enter X Y            the pointer came onto a surface, at this desktop
//   motion X Y             pixel (the logical position of the output the
//                          surface is shown on, plus the surface's
//                          coordinates)
//   leave                it left the surface
//   press N, release N   a button, by its Linux code (272 left, 273 right)
//   shown X Y            with --new-outputs: an output that came later is
//                          covered too, its surface drawn at this logical
//                          position (one that goes is let go)
//
// A pointer's events are said at the frame that ends them, as toolkits act
// on them: a compositor that sends none (a virtual pointer's client that
// ends no frame) shows nothing.

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

struct Screen {
    uint32_t name = 0;
    wl_output* output = nullptr;
    zxdg_output_v1* logical = nullptr;
    int32_t x = 0, y = 0;
    wl_surface* surface = nullptr;
    xdg_surface* shell = nullptr;
    xdg_toplevel* toplevel = nullptr;
    int32_t askedWidth = 0, askedHeight = 0;  // the size the compositor asks for
    bool shown = false;
    wl_callback* drawing = nullptr;  // a frame asked for, not yet drawn
    bool drawn = false, said = false;
    // Where it is shown now. After a relayout mutter may move a fullscreen
    // surface to another output, until it is asked back; while outputs
    // move, a surface may overlap another for a moment (sway).
    bool onOwn = false;
    const Screen* elsewhere = nullptr;
    const Screen* On() const
    {
        return onOwn || elsewhere == nullptr ? this : elsewhere;
    }
};

static wl_display* display;
static wl_compositor* compositor;
static wl_shm* shm;
static xdg_wm_base* shellBase;
static wl_seat* seat;
static zxdg_output_manager_v1* outputManager;
static std::list<Screen> screens;
static Screen* under = nullptr;  // where the pointer is
static std::string framing;      // the lines of the pointer's frame so far

[[noreturn]] static void Die(const char* what)
{
    std::fprintf(stderr, "wayland_observer: %s\n", what);
    std::exit(1);
}

static void Say(const char* kind, wl_fixed_t sx, wl_fixed_t sy)
{
    if (under == nullptr)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%s %g %g\n", kind, under->On()->x + wl_fixed_to_double(sx),
                  under->On()->y + wl_fixed_to_double(sy));
    framing += line;
}

static void OnEnter(void*, wl_pointer*, uint32_t, wl_surface* surface, wl_fixed_t sx, wl_fixed_t sy)
{
    under = nullptr;
    for (Screen& screen : screens)
        if (screen.surface == surface)
            under = &screen;
    Say("enter", sx, sy);
}

static void OnLeave(void*, wl_pointer*, uint32_t, wl_surface*)
{
    framing += "leave\n";
    under = nullptr;
}

static void OnMotion(void*, wl_pointer*, uint32_t, wl_fixed_t sx, wl_fixed_t sy)
{
    Say("motion", sx, sy);
}

static void OnButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state)
{
    framing += (state == WL_POINTER_BUTTON_STATE_PRESSED ? "press " : "release ") +
               std::to_string(button) + "\n";
}

static void OnAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
static void OnFrame(void*, wl_pointer*)
{
    std::fputs(framing.c_str(), stdout);
    framing.clear();
}
static void OnAxisSource(void*, wl_pointer*, uint32_t) {}
static void OnAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
static void OnAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
static void OnAxisValue120(void*, wl_pointer*, uint32_t, int32_t) {}

// Newer libwayland listeners have events that the versions bound here never
// send: they may stay empty.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static const wl_pointer_listener kPointerListener = {.enter = OnEnter,
                                                     .leave = OnLeave,
                                                     .motion = OnMotion,
                                                     .button = OnButton,
                                                     .axis = OnAxis,
                                                     .frame = OnFrame,
                                                     .axis_source = OnAxisSource,
                                                     .axis_stop = OnAxisStop,
                                                     .axis_discrete = OnAxisDiscrete,
                                                     .axis_value120 = OnAxisValue120};
#pragma GCC diagnostic pop

// A seat without devices has no pointer: it gains one when a virtual
// pointer is made, and may lose it again (mutter, when the daemon's
// session ends). Said once the observer is ready.
static bool ready = false;
static wl_pointer* pointer = nullptr;

static void SayPointer()
{
    if (ready && pointer != nullptr) {
        std::printf("pointer\n");
        std::fflush(stdout);
    }
}

static void OnCapabilities(void*, wl_seat* from, uint32_t capabilities)
{
    const bool has = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (has && pointer == nullptr) {
        pointer = wl_seat_get_pointer(from);
        wl_pointer_add_listener(pointer, &kPointerListener, nullptr);
        SayPointer();
    } else if (!has && pointer != nullptr) {
        wl_pointer_release(pointer);
        pointer = nullptr;
        under = nullptr;
    }
}

static void OnSeatName(void*, wl_seat*, const char*) {}

static const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

static void OnPing(void*, xdg_wm_base* base, uint32_t serial)
{
    xdg_wm_base_pong(base, serial);
}

static const xdg_wm_base_listener kShellListener = {OnPing};

// A plain grey buffer the size the compositor asked for.
static wl_buffer* MakeBuffer(int32_t width, int32_t height)
{
    const int32_t stride = width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("wayland_observer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
        Die("no memory for a buffer");
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        Die("can't map a buffer");
    std::memset(pixels, 0x80, size);
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(size));
    wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

static void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*)
{
    auto* screen = static_cast<Screen*>(data);
    screen->askedWidth = width;
    screen->askedHeight = height;
}

static void OnToplevelClose(void*, xdg_toplevel*) {}
static void OnToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
static void OnToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}

static const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose,
                                                        OnToplevelBounds, OnToplevelCapabilities};

// The first configure leaves the size to us: a small buffer maps the
// surface, and the fullscreen size follows.
static void OnSurfaceConfigure(void* data, xdg_surface* shell, uint32_t serial)
{
    auto* screen = static_cast<Screen*>(data);
    xdg_surface_ack_configure(shell, serial);
    const bool sized = screen->askedWidth > 0 && screen->askedHeight > 0;
    const int32_t width = sized ? screen->askedWidth : 64,
                  height = sized ? screen->askedHeight : 64;
    wl_surface_attach(screen->surface, MakeBuffer(width, height), 0, 0);
    wl_surface_damage(screen->surface, 0, 0, width, height);
    wl_surface_commit(screen->surface);
    screen->shown = sized;
}

static const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

static const Screen* ScreenOf(wl_output* output)
{
    for (const Screen& screen : screens)
        if (screen.output == output)
            return &screen;
    return nullptr;
}

static void OnSurfaceEnter(void* data, wl_surface*, wl_output* output)
{
    auto* screen = static_cast<Screen*>(data);
    if (output == screen->output) {
        screen->onOwn = true;
        return;
    }
    screen->elsewhere = ScreenOf(output);
    if (!screen->onOwn)
        xdg_toplevel_set_fullscreen(screen->toplevel, screen->output);
}

static void OnSurfaceLeave(void* data, wl_surface*, wl_output* output)
{
    auto* screen = static_cast<Screen*>(data);
    if (output == screen->output) {
        screen->onOwn = false;
        if (screen->elsewhere != nullptr)
            xdg_toplevel_set_fullscreen(screen->toplevel, screen->output);
    } else if (screen->elsewhere == ScreenOf(output)) {
        screen->elsewhere = nullptr;
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
static const wl_surface_listener kShownListener = {.enter = OnSurfaceEnter,
                                                   .leave = OnSurfaceLeave};
#pragma GCC diagnostic pop

// KWin leaves a fullscreen window where it was when its output moves:
// it is asked back onto its output.
static void OnPosition(void* data, zxdg_output_v1*, int32_t x, int32_t y)
{
    auto* screen = static_cast<Screen*>(data);
    const bool moved = screen->shown && (screen->x != x || screen->y != y);
    screen->x = x;
    screen->y = y;
    if (moved)
        xdg_toplevel_set_fullscreen(screen->toplevel, screen->output);
}

static void OnSize(void*, zxdg_output_v1*, int32_t, int32_t) {}
static void OnDone(void*, zxdg_output_v1*) {}
static void OnName(void*, zxdg_output_v1*, const char*) {}
static void OnDescription(void*, zxdg_output_v1*, const char*) {}

static const zxdg_output_v1_listener kLogicalListener = {OnPosition, OnSize, OnDone, OnName,
                                                         OnDescription};

// A fullscreen surface on the screen's output, shown once the compositor
// has sized it.
static void Cover(Screen& screen)
{
    screen.logical = zxdg_output_manager_v1_get_xdg_output(outputManager, screen.output);
    zxdg_output_v1_add_listener(screen.logical, &kLogicalListener, &screen);
    screen.surface = wl_compositor_create_surface(compositor);
    wl_surface_add_listener(screen.surface, &kShownListener, &screen);
    screen.shell = xdg_wm_base_get_xdg_surface(shellBase, screen.surface);
    xdg_surface_add_listener(screen.shell, &kSurfaceListener, &screen);
    screen.toplevel = xdg_surface_get_toplevel(screen.shell);
    xdg_toplevel_add_listener(screen.toplevel, &kToplevelListener, &screen);
    xdg_toplevel_set_fullscreen(screen.toplevel, screen.output);
    wl_surface_commit(screen.surface);
}

static void OnDrawn(void* data, wl_callback* callback, uint32_t)
{
    wl_callback_destroy(callback);
    auto* screen = static_cast<Screen*>(data);
    screen->drawing = nullptr;
    screen->drawn = true;
}

static const wl_callback_listener kDrawnListener = {OnDrawn};

static void AskDrawn(Screen& screen)
{
    screen.drawing = wl_surface_frame(screen.surface);
    wl_callback_add_listener(screen.drawing, &kDrawnListener, &screen);
    wl_surface_damage(screen.surface, 0, 0, 1, 1);
    wl_surface_commit(screen.surface);
}

static void Uncover(Screen& screen)
{
    if (under == &screen)
        under = nullptr;
    for (Screen& other : screens)
        if (other.elsewhere == &screen)
            other.elsewhere = nullptr;
    if (screen.drawing != nullptr)
        wl_callback_destroy(screen.drawing);
    if (screen.toplevel != nullptr) {
        xdg_toplevel_destroy(screen.toplevel);
        xdg_surface_destroy(screen.shell);
        wl_surface_destroy(screen.surface);
        zxdg_output_v1_destroy(screen.logical);
    }
    wl_output_destroy(screen.output);
}

static bool newOutputs = false;  // outputs that come later are covered too

static void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    const std::string kind = interface;
    auto bind = [&](const wl_interface* what, uint32_t version) {
        return wl_registry_bind(registry, name, what, version);
    };
    if (kind == wl_compositor_interface.name)
        compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    else if (kind == wl_shm_interface.name)
        shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    else if (kind == xdg_wm_base_interface.name)
        shellBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
    else if (kind == wl_seat_interface.name) {
        seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    } else if (kind == zxdg_output_manager_v1_interface.name)
        outputManager =
            static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 2));
    else if (kind == wl_output_interface.name && (!ready || newOutputs)) {
        screens.push_back({name, static_cast<wl_output*>(bind(&wl_output_interface, 2))});
        if (ready)
            Cover(screens.back());
    }
}

static void OnGlobalRemove(void*, wl_registry*, uint32_t name)
{
    if (!newOutputs)
        return;
    for (auto screen = screens.begin(); screen != screens.end(); ++screen)
        if (screen->name == name) {
            Uncover(*screen);
            screens.erase(screen);
            return;
        }
}

static const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

int main(int argc, char** argv)
{
    newOutputs = argc > 1 && std::strcmp(argv[1], "--new-outputs") == 0;
    display = wl_display_connect(nullptr);
    if (display == nullptr)
        Die("can't connect to the compositor");
    wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (!compositor || !shm || !shellBase || !seat || !outputManager || screens.empty())
        Die("the compositor lacks an interface this needs");
    xdg_wm_base_add_listener(shellBase, &kShellListener, nullptr);
    wl_seat_add_listener(seat, &kSeatListener, nullptr);

    for (Screen& screen : screens) {
        Cover(screen);
        // One at a time, so that each configure is this one's.
        while (!screen.shown)
            if (wl_display_dispatch(display) < 0)
                Die("the compositor went away");
    }
    // Ready once each surface is shown on its own output.
    auto placed = [] {
        return std::all_of(screens.begin(), screens.end(),
                           [](const Screen& screen) { return screen.onOwn; });
    };
    while (!placed())
        if (wl_display_dispatch(display) < 0)
            Die("the compositor went away");
    // And once the compositor has drawn them there.
    for (Screen& screen : screens)
        AskDrawn(screen);
    while (!std::all_of(screens.begin(), screens.end(),
                        [](const Screen& screen) { return screen.drawn; }))
        if (wl_display_dispatch(display) < 0)
            Die("the compositor went away");
    for (Screen& screen : screens)
        screen.said = true;
    wl_display_roundtrip(display);
    const char* socket = std::getenv("WAYLAND_DISPLAY");
    std::printf("wayland %s %zu\n", socket ? socket : "wayland-0", screens.size());
    std::fflush(stdout);
    ready = true;
    SayPointer();
    // A write per batch of events, not per event: one that falls behind a
    // burst stops reading its compositor, which drops it.
    while (wl_display_dispatch(display) >= 0) {
        for (Screen& screen : screens)
            if (screen.shown && screen.onOwn && !screen.drawn && screen.drawing == nullptr)
                AskDrawn(screen);
            else if (screen.drawn && !screen.said) {
                std::printf("shown %d %d\n", screen.x, screen.y);
                screen.said = true;
            }
        std::fflush(stdout);
    }
    // A compositor's end, or its disconnecting a client it found too slow.
    std::printf("gone %s\n", std::strerror(wl_display_get_error(display)));
    return 0;
}
