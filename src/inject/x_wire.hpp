// The X protocol as the XTEST route speaks it: its requests as bytes on the
// wire and the replies it reads, named from the protocol's own headers.
// Little-endian, as the setup tells the server; no I/O here, so that a test
// can hold each request against the bytes the protocol prescribes.
#pragma once

#include <X11/X.h>
#include <X11/Xproto.h>
#include <X11/extensions/xtestproto.h>

#include <cstdint>
#include <cstring>
#include <string>

static_assert(sizeof(xConnClientPrefix) == sz_xConnClientPrefix);
static_assert(sizeof(xConnSetup) == sz_xConnSetup);
static_assert(sizeof(xQueryExtensionReq) == sz_xQueryExtensionReq);
static_assert(sizeof(xQueryExtensionReply) == sz_xQueryExtensionReply);
static_assert(sizeof(xResourceReq) == sz_xResourceReq);
static_assert(sizeof(xQueryPointerReply) == sz_xQueryPointerReply);
static_assert(sizeof(xReq) == sz_xReq);
static_assert(sizeof(xXTestFakeInputReq) == sz_xXTestFakeInputReq);

template <typename Message> std::string WireBytes(const Message& message)
{
    return {reinterpret_cast<const char*>(&message), sizeof message};
}

// A message of the server's, from its first bytes.
template <typename Message> Message FromWire(const unsigned char* bytes)
{
    Message message;
    std::memcpy(&message, bytes, sizeof message);
    return message;
}

inline void PadTo4(std::string& out)
{
    out.resize((out.size() + 3) & ~std::size_t{3});
}

// The connection setup, with the cookie's kind and data where there is one.
inline std::string SetupRequest(const std::string& authName, const std::string& authData)
{
    xConnClientPrefix prefix{};
    prefix.byteOrder = 'l';
    prefix.majorVersion = X_PROTOCOL;
    prefix.minorVersion = X_PROTOCOL_REVISION;
    prefix.nbytesAuthProto = static_cast<CARD16>(authName.size());
    prefix.nbytesAuthString = static_cast<CARD16>(authData.size());
    std::string request = WireBytes(prefix) + authName;
    PadTo4(request);
    request += authData;
    PadTo4(request);
    return request;
}

inline std::string QueryExtensionRequest(const std::string& name)
{
    xQueryExtensionReq request{};
    request.reqType = X_QueryExtension;
    request.nbytes = static_cast<CARD16>(name.size());
    request.length = static_cast<CARD16>((sz_xQueryExtensionReq + name.size() + 3) / 4);
    std::string bytes = WireBytes(request) + name;
    PadTo4(bytes);
    return bytes;
}

inline std::string GetInputFocusRequest()
{
    xReq request{};
    request.reqType = X_GetInputFocus;
    request.length = sz_xReq / 4;
    return WireBytes(request);
}

inline std::string QueryPointerRequest(uint32_t window)
{
    xResourceReq request{};
    request.reqType = X_QueryPointer;
    request.length = sz_xResourceReq / 4;
    request.id = window;
    return WireBytes(request);
}

// XTEST's FakeInput: a motion of the pointer to (x, y), or a button, with
// no delay and root None (the screen the pointer is on).
inline std::string FakeInputRequest(uint8_t xtestOpcode, uint8_t type, uint8_t detail,
                                    int16_t x = 0, int16_t y = 0)
{
    xXTestFakeInputReq request{};
    request.reqType = xtestOpcode;
    request.xtReqType = X_XTestFakeInput;
    request.length = sz_xXTestFakeInputReq / 4;
    request.type = type;
    request.detail = detail;
    request.rootX = x;
    request.rootY = y;
    return WireBytes(request);
}

// Where the first screen's root window lies in the setup's reply, after its
// fixed part: the vendor, padded, then the pixmap formats.
inline std::size_t RootWindowOffset(const xConnSetup& setup)
{
    return sz_xConnSetup + ((setup.nbytesVendor + 3u) & ~3u) +
           std::size_t{sz_xPixmapFormat} * setup.numFormats;
}
