// The XTEST route's requests, byte for byte against what the X protocol
// prescribes (little-endian), and the offset of the root window in a setup
// reply.

#include <gtest/gtest.h>

#include <string>

#include "x_wire.hpp"

namespace {

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

TEST(XWire, RequestsAreTheProtocolsBytes)
{
    struct Case {
        const char* name;
        std::string request, expected;
    } const cases[] = {
        {"a setup without a cookie", SetupRequest("", ""),
         Bytes({'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"a setup with an MIT cookie", SetupRequest("MIT-MAGIC-COOKIE-1", std::string(16, '\x7f')),
         Bytes({'l', 0, 11, 0, 0, 0, 18, 0, 16, 0, 0, 0}) + "MIT-MAGIC-COOKIE-1" +
             std::string(2, '\0') + std::string(16, '\x7f')},
        {"QueryExtension XTEST", QueryExtensionRequest("XTEST"),
         Bytes({98, 0, 4, 0, 5, 0, 0, 0, 'X', 'T', 'E', 'S', 'T', 0, 0, 0})},
        {"GetInputFocus", GetInputFocusRequest(), Bytes({43, 0, 1, 0})},
        {"QueryPointer", QueryPointerRequest(0x12345678),
         Bytes({38, 0, 2, 0, 0x78, 0x56, 0x34, 0x12})},
        {"FakeInput motion to (1023, -2)", FakeInputRequest(132, MotionNotify, 0, 1023, -2),
         Bytes({132, 2, 9, 0, 6, 0, 0,    0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0,
                0,   0, 0, 0, 0, 0, 0xff, 3, 0xfe, 0xff, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"FakeInput press of button 3", FakeInputRequest(132, ButtonPress, 3),
         Bytes({132, 2, 9, 0, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.request, c.expected) << c.name;
}

TEST(XWire, TheRootWindowFollowsTheVendorAndTheFormats)
{
    xConnSetup setup{};
    setup.nbytesVendor = 21;  // padded to 24
    setup.numFormats = 7;
    EXPECT_EQ(RootWindowOffset(setup), 32u + 24u + 7u * 8u);
}

}  // namespace
