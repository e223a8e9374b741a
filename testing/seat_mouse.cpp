// A mouse of its own on mutter's seat, as a real desktop has one: a remote
// desktop session, started and held until this ends. A headless mutter's
// seat has a pointer only while some session lasts, so without it a client
// loses its pointer, and what it was shown, each time the daemon's session
// makes way for a new one (a relayout).
//
//   seat_mouse    prints "ready" once the seat has the mouse

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main()
{
    sd_bus* bus = nullptr;
    sd_bus_message* reply = nullptr;
    const char* session = nullptr;
    if (sd_bus_open_user(&bus) < 0 ||
        sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, &reply,
                           "") < 0 ||
        sd_bus_message_read(reply, "o", &session) < 0 ||
        sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", std::string(session).c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr,
                           "") < 0 ||
        // Its device joins the seat with its first event.
        sd_bus_call_method(bus, "org.gnome.Mutter.RemoteDesktop", std::string(session).c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                           nullptr, nullptr, "dd", 1.0, 0.0) < 0) {
        std::fputs("seat_mouse: mutter gives no remote desktop session\n", stderr);
        return 1;
    }
    sd_bus_message_unref(reply);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        if (sd_bus_process(bus, nullptr) < 0)
            return 1;
        sd_bus_wait(bus, UINT64_MAX);
    }
}
