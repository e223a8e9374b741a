// A stand-in for GDM on the system bus, for the booted GNOME login: it
// answers the one question gnome-shell asks before it sets up its lock
// screen (GDM's version), and takes a session's registration. Everything
// else in that login is real: logind, the shell, its lock screen, mutter.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>

static int Version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                   sd_bus_error*)
{
    return sd_bus_message_append(reply, "s", "43.0");
}

static int RegisterSession(sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return(call, "");
}

static const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "s", Version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("RegisterSession", "a{sv}", "", RegisterSession, 0), SD_BUS_VTABLE_END};

int main()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/gnome/DisplayManager/Manager",
                                 "org.gnome.DisplayManager.Manager", kManager, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.gnome.DisplayManager", 0) < 0) {
        std::fputs("gdm-stand-in: can't serve on the system bus\n", stderr);
        return 1;
    }
    for (;;) {
        if (sd_bus_process(bus, nullptr) < 0)
            return 1;
        sd_bus_wait(bus, UINT64_MAX);
    }
}
