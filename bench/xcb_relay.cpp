// A minimal xcb relay, the floor of a relay on the X library: the daemon's
// read pattern, then one XTEST motion and one xcb_flush per record.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "relay.hpp"

int main()
{
    xcb_connection_t* x = xcb_connect("unix:0.0", nullptr);
    const int pipe = OpenThePipe();
    if (xcb_connection_has_error(x) || pipe < 0)
        return 1;
    for (;;) {
        const Motion m = NextMotion(pipe);
        xcb_test_fake_input(x, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, m.x, m.y, 0);
        xcb_flush(x);
    }
}
