// The floor of any relay: the daemon's read pattern, then the motion request
// written with one write(2) straight on the X socket.

#include "raw_x.hpp"
#include "relay.hpp"

int main()
{
    RawX raw = ConnectRaw();
    const int pipe = OpenThePipe();
    if (pipe < 0)
        return 1;
    for (;;) {
        const Motion m = NextMotion(pipe);
        raw.motion.rootX = m.x;
        raw.motion.rootY = m.y;
        if (write(raw.socket, &raw.motion, sizeof raw.motion) != sizeof raw.motion)
            return 1;
    }
}
