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

static void Keep(HeldButtons& h, unsigned buttons)
{
    std::string& file = h.file;
    if (file.empty() || (buttons == h.kept && !h.another))
        return;
    if (buttons == 0) {
        unlink(file.c_str());
    } else {
        const int fd =
            open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const std::string line = h.compositor + " " + std::to_string(buttons) + "\n";
        const bool written =
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        if (!written)
            return;
    }
    h.kept = buttons;
    h.another = false;
}

void ReadButtonsLeftDown(HeldButtons& h, int connection)
{
    std::string& file = h.file;
    std::string& compositor = h.compositor;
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
    h.down = h.kept = 0;
    h.another = false;
    if (in >> pid >> start >> buttons) {
        if (pid + " " + start == compositor)
            h.down = h.kept = buttons & 0x5u;  // 1 and 3
        else
            h.another = true;
    }
    h.owed = h.down;
}

unsigned TakeButtonsLeftDown(HeldButtons& h)
{
    const unsigned owed = h.owed;
    h.owed = 0;
    return owed;
}

void NoteButton(HeldButtons& h, int button, bool pressed)
{
    const unsigned bit = 1u << (button - 1);
    h.down = pressed ? h.down | bit : h.down & ~bit;
    if (pressed)
        Keep(h, h.down | h.kept);
}

void NoteButtonsSent(HeldButtons& h)
{
    Keep(h, h.down);
}
