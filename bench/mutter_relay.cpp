// The floor on mutter: the daemon's read pattern and, for each record, one
// absolute motion through a remote desktop session, at a mouse's rate as
// mutter needs, and nothing else (no pauses, buttons, layout or stop
// handling). One monitor, the virtual one, at (0, 0).
//
//   bench_mutter_relay dbus   its RemoteDesktop input calls (GNOME 43 to 47)
//   bench_mutter_relay eis    its EIS, through libei (GNOME 46 and later)

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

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
        std::fprintf(stderr, "bench_mutter_relay: %s: %s\n", member, error.message);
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

// The daemon's rule: 64 records at once, then one a millisecond.
static void AwaitMouseRate()
{
    static long long due = 0;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long at = now.tv_sec * 1000000000LL + now.tv_nsec;
    due = due > at ? due : at;
    const long long turn = due - (kMouseBurstRecords - 1) * kMouseReportNanos;
    if (turn > at) {
        const timespec until = {static_cast<time_t>(turn / 1000000000),
                                static_cast<long>(turn % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
    due += kMouseReportNanos;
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
static void RelayThroughEis(const char* session)
{
    int fd = -1;
    sd_bus_message_read(Call(kMutter, session, kSession, "ConnectToEIS", "a{sv}", 0), "h", &fd);
    ei* eis = ei_new_sender(nullptr);
    ei_setup_backend_fd(eis, fcntl(fd, F_DUPFD_CLOEXEC, 3));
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
        // What mutter sends is taken too.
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
