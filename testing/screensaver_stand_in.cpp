// A desktop's screen saver on the session bus, where no gnome-shell or
// Plasma serves it: it owns GNOME's name (or with --freedesktop the one
// that Plasma's KWin owns) and sends ActiveChanged for each line of
// standard input ("true" or "false"), as they do when their lock screen
// comes and goes.
//
//   screensaver_stand_in [--freedesktop]   prints "ready" once it owns the name

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    const bool freedesktop = argc > 1 && std::strcmp(argv[1], "--freedesktop") == 0;
    const char* name = freedesktop ? "org.freedesktop.ScreenSaver" : "org.gnome.ScreenSaver";
    const char* path = freedesktop ? "/org/freedesktop/ScreenSaver" : "/org/gnome/ScreenSaver";
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || sd_bus_request_name(bus, name, 0) < 0) {
        std::fprintf(stderr, "screensaver_stand_in: can't own %s\n", name);
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::string input;
    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        sd_bus_flush(bus);
        pollfd ready[] = {{STDIN_FILENO, POLLIN, 0},
                          {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
        if (poll(ready, 2, -1) < 0)
            return 1;
        if (ready[0].revents == 0)
            continue;
        char bytes[256];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got <= 0)
            return 0;
        input.append(bytes, static_cast<std::size_t>(got));
        for (std::size_t end; (end = input.find('\n')) != std::string::npos;
             input.erase(0, end + 1))
            sd_bus_emit_signal(bus, path, name, "ActiveChanged", "b",
                               input.compare(0, end, "true") == 0);
    }
}
