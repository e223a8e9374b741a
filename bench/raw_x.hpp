// A connection for writing XTEST motions raw: xcb sets it up and finds
// XTEST, and is never called again, so its idea of the sequence numbers
// doesn't matter.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>

#include <cstdlib>

struct RawX {
    int socket;
    xcb_test_fake_input_request_t motion;  // a motion request, to fill in
};

inline RawX ConnectRaw()
{
    xcb_connection_t* x = xcb_connect("unix:0.0", nullptr);
    const xcb_query_extension_reply_t* xtest =
        xcb_connection_has_error(x) ? nullptr : xcb_get_extension_data(x, &xcb_test_id);
    if (xtest == nullptr || !xtest->present)
        std::exit(1);
    RawX raw{xcb_get_file_descriptor(x), {}};
    // xcb made it non-blocking; a full socket is waited for instead.
    fcntl(raw.socket, F_SETFL, fcntl(raw.socket, F_GETFL) & ~O_NONBLOCK);
    raw.motion.major_opcode = xtest->major_opcode;
    raw.motion.minor_opcode = XCB_TEST_FAKE_INPUT;
    raw.motion.length = sizeof raw.motion / 4;
    raw.motion.type = XCB_MOTION_NOTIFY;
    return raw;
}
