// The floor of any relay: the daemon's read pattern, then the motion request
// written with one write(2) straight on the X socket. xcb only sets the
// connection up and finds XTEST; after that it is never called again, so its
// idea of the sequence numbers doesn't matter.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>

#include <cstring>

#include "relay.hpp"

int main()
{
    xcb_connection_t* x = xcb_connect("unix:0.0", nullptr);
    const int pipe = OpenThePipe();
    if (xcb_connection_has_error(x) || pipe < 0)
        return 1;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x, &xcb_test_id);
    if (xtest == nullptr || !xtest->present)
        return 1;
    const int socket = xcb_get_file_descriptor(x);
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);  // xcb set it; wait instead
    xcb_test_fake_input_request_t request{};
    request.major_opcode = xtest->major_opcode;
    request.minor_opcode = XCB_TEST_FAKE_INPUT;
    request.length = sizeof request / 4;
    request.type = XCB_MOTION_NOTIFY;
    for (;;) {
        const Motion m = NextMotion(pipe);
        request.rootX = m.x;
        request.rootY = m.y;
        if (write(socket, &request, sizeof request) != sizeof request)
            return 1;
    }
}
