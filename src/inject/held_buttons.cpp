// The buttons a Wayland route holds down, kept for the next daemon
// (held_buttons.hpp). The file is written only when the buttons down
// change: a record's button change already costs its 50 ms pause.

#include "held_buttons.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "process_name.hpp"

static std::string file;        // "" where there is no runtime folder
static std::string compositor;  // "PID START": which process the buttons are down at
static unsigned down = 0;       // as queued
static unsigned kept = 0;       // as the file says
static bool another = false;    // the file is of another compositor, and stale
static unsigned owed = 0;       // left down by a daemon before, not released yet

static void Keep(unsigned buttons)
{
    if (file.empty() || (buttons == kept && !another))
        return;
    if (buttons == 0) {
        unlink(file.c_str());
    } else {
        const int fd =
            open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const std::string line = compositor + " " + std::to_string(buttons) + "\n";
        const bool written =
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        if (!written)
            return;
    }
    kept = buttons;
    another = false;
}

void ReadButtonsLeftDown(int connection)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    ucred peer{};
    socklen_t size = sizeof peer;
    file =
        runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/pointerpipe-buttons" : "";
    compositor.clear();
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
        compositor = std::to_string(peer.pid) + " " + ProcessStart(peer.pid);
    if (compositor.empty() || compositor.back() == ' ')
        file.clear();  // with no way to tell this compositor from the next
    std::ifstream in(file);
    std::string pid, start;
    unsigned buttons = 0;
    down = kept = 0;
    another = false;
    if (in >> pid >> start >> buttons) {
        if (pid + " " + start == compositor)
            down = kept = buttons & 0x5u;  // 1 and 3
        else
            another = true;
    }
    owed = down;
}

void ReleaseButtonsLeftDown(void (*button)(int button, bool pressed))
{
    for (const int each : {1, 3})
        if (owed & (1u << (each - 1)))
            button(each, false);
    owed = 0;
}

void NoteButton(int button, bool pressed)
{
    const unsigned bit = 1u << (button - 1);
    down = pressed ? down | bit : down & ~bit;
    if (pressed)
        Keep(down | kept);
}

void NoteButtonsSent()
{
    Keep(down);
}
