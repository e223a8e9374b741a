// GNOME's screen saver on the session bus, where no gnome-shell serves it:
// it owns org.gnome.ScreenSaver and sends ActiveChanged for each line of
// standard input ("true" or "false"), as gnome-shell does when its lock
// screen comes and goes.
//
//   screensaver_stand_in    prints "ready" once it owns the name

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

int main()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0 || sd_bus_request_name(bus, "org.gnome.ScreenSaver", 0) < 0) {
        std::fputs("screensaver_stand_in: can't own org.gnome.ScreenSaver\n", stderr);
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
            sd_bus_emit_signal(bus, "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                               "ActiveChanged", "b", input.compare(0, end, "true") == 0);
    }
}
