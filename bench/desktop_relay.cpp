// The floor on a desktop's compositor reached through the session bus: the
// daemon's read pattern and, for each record, one absolute motion, at a
// mouse's rate as the daemon sends there, and nothing else (no pauses,
// buttons, layout or stop handling). One monitor, the virtual one, at
// (0, 0).
//
//   bench_desktop_relay dbus       mutter's RemoteDesktop input calls (GNOME 43 to 47)
//   bench_desktop_relay eis        mutter's EIS, through libei (GNOME 46 and later)
//   bench_desktop_relay kwin-eis   KWin's EIS, through libei (Plasma 6)

#include <poll.h>
#include <systemd/sd-bus.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef POINTERPIPE_EIS
#include <libei.h>
#endif

#include "relay.hpp"

static sd_bus* bus;

static sd_bus_message* Call(const char* destination, const char* path, const char* interface,
                            const char* member, const char* types, ...)
{
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(bus, &call, destination, path, interface, member);
    va_list arguments;
    va_start(arguments, types);
    if (types != nullptr)
        sd_bus_message_appendv(call, types, arguments);
    va_end(arguments);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call(bus, call, 0, &error, &reply) < 0) {
        std::fprintf(stderr, "bench_desktop_relay: %s: %s\n", member, error.message);
        std::exit(1);
    }
    sd_bus_message_unref(call);
    return reply;  // kept: what is read from it lives in it
}

static const char* PathIn(sd_bus_message* reply)
{
    const char* path = nullptr;
    sd_bus_message_read(reply, "o", &path);
    return path;
}

constexpr const char* kMutter = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";

static int Answered(sd_bus_message*, void*, sd_bus_error*)
{
    return 0;
}

static void RelayThroughDbus(const char* session)
{
    constexpr const char* kCast = "org.gnome.Mutter.ScreenCast";
    const char* id = nullptr;
    sd_bus_message_read(Call(kMutter, session, "org.freedesktop.DBus.Properties", "Get", "ss",
                             kSession, "SessionId"),
                        "v", "s", &id);
    const char* cast = PathIn(Call(kCast, "/org/gnome/Mutter/ScreenCast", kCast, "CreateSession",
                                   "a{sv}", 1, "remote-desktop-session-id", "s", id));
    const char* stream = PathIn(Call(kCast, cast, "org.gnome.Mutter.ScreenCast.Session",
                                     "RecordMonitor", "sa{sv}", "Meta-0", 0));
    Call(kMutter, session, kSession, "Start", nullptr);
    const int pipe = OpenThePipe();
    for (;;) {
        const Motion m = NextMotion(pipe);
        AwaitMouseRate();
        // Its answer is asked for, as the daemon does to hear a refusal.
        sd_bus_call_method_async(bus, nullptr, kMutter, session, kSession,
                                 "NotifyPointerMotionAbsolute", Answered, nullptr, "sdd", stream,
                                 static_cast<double>(m.x), static_cast<double>(m.y));
        // The answers are read too, or mutter's buffer for us fills.
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_flush(bus);
    }
}

#ifdef POINTERPIPE_EIS
// The EIS connection of mutter's session, or of KWin (no session).
static void RelayThroughEis(const char* session)
{
    int fd = -1;
    if (session != nullptr)
        sd_bus_message_read(Call(kMutter, session, kSession, "ConnectToEIS", "a{sv}", 0), "h", &fd);
    else
        sd_bus_message_read(Call("org.kde.KWin", "/org/kde/KWin/EIS/RemoteDesktop",
                                 "org.kde.KWin.EIS.RemoteDesktop", "connectToEIS", "i", 2),
                            "h", &fd);
    ei* eis = ei_new_sender(nullptr);
    ei_setup_backend_fd(eis, fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (session != nullptr)
        Call(kMutter, session, kSession, "Start", nullptr);
    ei_device* pointer = nullptr;
    while (pointer == nullptr) {
        pollfd in{ei_get_fd(eis), POLLIN, 0};
        poll(&in, 1, -1);
        ei_dispatch(eis);
        while (ei_event* event = ei_get_event(eis)) {
            if (ei_event_get_type(event) == EI_EVENT_SEAT_ADDED)
                ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_POINTER_ABSOLUTE,
                                          nullptr);
            if (ei_event_get_type(event) == EI_EVENT_DEVICE_RESUMED) {
                pointer = ei_device_ref(ei_event_get_device(event));
                ei_device_start_emulating(pointer, 1);
            }
            ei_event_unref(event);
        }
    }
    const int pipe = OpenThePipe();
    for (;;) {
        const Motion m = NextMotion(pipe);
        AwaitMouseRate();
        ei_device_pointer_motion_absolute(pointer, m.x, m.y);
        ei_device_frame(pointer, ei_now(eis));
        // What the compositor sends is taken too.
        ei_dispatch(eis);
        while (ei_event* event = ei_get_event(eis))
            ei_event_unref(event);
    }
}
#endif

int main(int argc, char** argv)
{
    if (argc != 2 || sd_bus_open_user(&bus) < 0)
        return 2;
#ifdef POINTERPIPE_EIS
    if (std::strcmp(argv[1], "kwin-eis") == 0)
        RelayThroughEis(nullptr);
#endif
    const char* session =
        PathIn(Call(kMutter, "/org/gnome/Mutter/RemoteDesktop", kMutter, "CreateSession", nullptr));
    if (std::strcmp(argv[1], "dbus") == 0)
        RelayThroughDbus(session);
#ifdef POINTERPIPE_EIS
    if (std::strcmp(argv[1], "eis") == 0)
        RelayThroughEis(session);
#endif
    return 2;
}
