// XTEST on the X display :0.0: the injector of X sessions.
//
// The X protocol, as far as the daemon speaks it: the connection setup and
// four requests (QueryExtension, QueryPointer, GetInputFocus, XTEST's
// FakeInput), written straight to the display's local socket. Xlib and xcb
// wait inside themselves, out of a stop's reach, on a server that reads or
// answers nothing, and write its refusals to stderr on every attempt; here
// every wait is bounded or is the daemon's one wait, and a record costs one
// write(2).

#include <X11/Xauth.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config.hpp"
#include "inject.hpp"
#include "x_wire.hpp"

static int display = -1;                 // the X connection, opened on the first record that can
static const char* disp = kDisplayName;  // never taken from the environment

// The route's own: what it knows of the server and what waits to be sent.
struct XtestRoute : Route {
    uint8_t xtestOpcode = 0;  // XTEST's requests, on this server
    uint32_t rootWindow = 0;  // the first screen's, from the setup
    std::string queued;       // requests not yet sent: a record's, until its flush
    std::string incoming;     // what the server sent, short of a whole message
    std::array<unsigned char, 32> lastReply{};
    int replies = 0;  // replies read so far
};

static XtestRoute& Own(Route& route)
{
    return static_cast<XtestRoute&>(route);
}

static void Button(Route& route, int button, bool pressed);

// Reads all of `size` bytes from the socket before the deadline.
static bool ReadExactly(int fd, void* bytes, std::size_t size, long long deadline)
{
    auto* at = static_cast<char*>(bytes);
    while (size > 0) {
        if (!AwaitSocket(fd, POLLIN, deadline))
            return false;
        const ssize_t done = read(fd, at, size);
        if (done == 0 || (done < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (done > 0) {
            at += done;
            size -= static_cast<std::size_t>(done);
        }
    }
    return true;
}

static unsigned Get16(const unsigned char* in)
{
    return static_cast<unsigned>(in[0]) | static_cast<unsigned>(in[1]) << 8u;
}

static unsigned long Get32(const unsigned char* in)
{
    return Get16(in) | static_cast<unsigned long>(Get16(in + 2)) << 16u;
}

static bool SendWhatFits(Route& route)
{
    std::string& queued = Own(route).queued;
    while (!queued.empty()) {
        const ssize_t sent = send(display, queued.data(), queued.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return errno == EAGAIN || errno == EINTR;
        queued.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
}

// Sends what is queued before the deadline.
static bool SendQueued(XtestRoute& x, long long deadline)
{
    while (SendWhatFits(x) && !x.queued.empty())
        if (!AwaitSocket(display, POLLOUT, deadline))
            return false;
    return x.queued.empty();
}

// Takes what the server has sent: replies, errors (which no request of the
// daemon's should cause) and the few events sent unasked.
static bool ReadFromServer(Route& route)
{
    XtestRoute& x = Own(route);
    std::string& incoming = x.incoming;
    for (;;) {
        char bytes[4096];
        const ssize_t got = recv(display, bytes, sizeof bytes, MSG_DONTWAIT);
        if (got == 0)
            return false;
        if (got < 0)
            return errno == EAGAIN || errno == EINTR;
        incoming.append(bytes, static_cast<std::size_t>(got));
        while (incoming.size() >= 32) {
            const auto* message = reinterpret_cast<const unsigned char*>(incoming.data());
            std::size_t size = 32;
            if (message[0] == 1 || (message[0] & 0x7f) == 35)  // a reply, a generic event
                size += 4 * Get32(message + 4);
            if (incoming.size() < size)
                break;
            if (message[0] == 0)
                Say("X error " + std::to_string(message[1]) + " on request " +
                    std::to_string(message[10]) + "." + std::to_string(Get16(message + 8)));
            if (message[0] == 1) {
                std::memcpy(x.lastReply.data(), message, x.lastReply.size());
                ++x.replies;
            }
            incoming.erase(0, size);
        }
    }
}

// Sends what is queued, its last request one with a reply, and waits for
// that reply until the deadline.
static bool Ask(XtestRoute& x, long long deadline)
{
    const int before = x.replies;
    if (!SendQueued(x, deadline))
        return false;
    while (x.replies == before)
        if (!AwaitSocket(display, POLLIN, deadline) || !ReadFromServer(x))
            return false;
    return true;
}

// A request made after all the others: once it is answered, the server has
// read them all.
static void RoundTrip(Route& route, long long deadline)
{
    XtestRoute& x = Own(route);
    x.queued += GetInputFocusRequest();
    Ask(x, deadline);
}

// The connection setup, with the cookie where there is one. The server
// says why it refuses; `unanswered` is set where it said nothing in time.
static bool SetUp(XtestRoute& x, const Xauth* cookie, long long deadline, std::string& reason,
                  bool& unanswered)
{
    const std::string name = cookie ? std::string(cookie->name, cookie->name_length) : "";
    const std::string data = cookie ? std::string(cookie->data, cookie->data_length) : "";
    x.queued = SetupRequest(name, data);

    unsigned char head[8];  // status, reason length, version, length of the rest
    if (!SendQueued(x, deadline) || !ReadExactly(display, head, sizeof head, deadline)) {
        reason = std::string(disp) + " doesn't answer";
        unanswered = true;
        return false;
    }
    std::string rest(4 * Get16(head + 6), '\0');
    if (!ReadExactly(display, rest.data(), rest.size(), deadline)) {
        reason = std::string(disp) + " doesn't answer";
        unanswered = true;
        return false;
    }
    if (head[0] == 1) {
        // After the fixed part: the vendor, the pixmap formats, then the
        // first screen, which starts with its root window.
        const auto* setup = reinterpret_cast<const unsigned char*>(rest.data());
        const std::size_t root =
            rest.size() >= sz_xConnSetup ? RootWindowOffset(FromWire<xConnSetup>(setup)) : 0;
        if (root > 0 && rest.size() >= root + 4)
            x.rootWindow = static_cast<uint32_t>(Get32(setup + root));
        return true;
    }
    std::string why = head[0] == 0 ? rest.substr(0, head[1]) : "it asks for more than a cookie";
    why.erase(why.find_last_not_of(" \n") + 1);
    reason = std::string(disp) + " refused the connection: " + why;
    return false;
}

// Xau reads the cookie file to its end: a device or a FIFO there (say
// XAUTHORITY=/dev/zero) would hold the daemon for ever, out of a stop's
// reach. So only a regular file of a sane size is read.
constexpr off_t kMaxCookieFileBytes = 1 << 20;

static bool CookieFileReadable(std::string& reason)
{
    const char* file = XauFileName();
    struct stat info;
    if (file == nullptr || stat(file, &info) != 0)
        return true;  // none: the server may need none
    if (S_ISREG(info.st_mode) && info.st_size <= kMaxCookieFileBytes)
        return true;
    reason = std::string("the cookie file ") + file +
             (S_ISREG(info.st_mode) ? " is larger than 1 MiB" : " is not a regular file") +
             ", so no cookie is read from it";
    return false;
}

// A button that a daemon before this one left down, its release unsent at
// its stop (a frozen server, a full socket) or lost with its connection, is
// released before the first record. The pointer's state names buttons after
// the pointer mapping (a left-handed one swaps 1 and 3), XTEST's are before
// it: so any button held releases both. The server drops a release of a
// button that XTEST doesn't hold, so one held on a real mouse stays down.
static bool QueueStaleReleases(XtestRoute& x, long long deadline)
{
    x.queued = QueryPointerRequest(x.rootWindow);
    if (!Ask(x, deadline))
        return false;
    constexpr unsigned kAnyButton =
        Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
    if (FromWire<xQueryPointerReply>(x.lastReply.data()).mask & kAnyButton) {
        Button(x, 1, false);
        Button(x, 3, false);
    }
    return true;
}

// The cookie for display 0, found where Xlib finds it ($XAUTHORITY, or
// ~/.Xauthority); null where there is none, and the server may need none.
static Xauth* FindCookie()
{
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    char kind[] = "MIT-MAGIC-COOKIE-1";
    char* kinds[] = {kind};
    const int lengths[] = {static_cast<int>(sizeof kind - 1)};
    return XauGetBestAuthByAddr(FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
                                static_cast<unsigned short>(std::strlen(kDisplayNumber)),
                                kDisplayNumber, 1, kinds, lengths);
}

static void Close(Route& route)
{
    if (display >= 0)
        close(display);
    display = -1;
    Own(route).queued.clear();
    Own(route).incoming.clear();
}

// Opens `display` and finds XTEST. Tried as xcb does (the abstract name,
// then the file), but never over TCP.
static OpenResult Open(Route& route)
{
    XtestRoute& x = Own(route);
    OpenResult result{Opening::Refused, "", disp};
    std::string& reason = result.reason;
    bool absent = false;
    display = ConnectTrusted(kDisplaySocket, true, disp, "the cookie", reason, absent);
    if (display < 0) {
        if (absent)
            reason = std::string("no X server on ") + disp;
        return result;
    }
    if (!CookieFileReadable(reason)) {
        close(display);
        display = -1;
        return result;
    }
    const long long deadline = Now() + kServerWaitMillis * kNanosPerMilli;
    Xauth* cookie = FindCookie();
    bool unanswered = false;
    const bool setUp = SetUp(x, cookie, deadline, reason, unanswered);
    if (cookie != nullptr)
        XauDisposeAuth(cookie);
    if (setUp) {
        x.queued = QueryExtensionRequest(XTestExtensionName);
        const auto xtest = Ask(x, deadline) ? FromWire<xQueryExtensionReply>(x.lastReply.data())
                                            : xQueryExtensionReply{};
        if (xtest.type != X_Reply) {
            reason = std::string(disp) + " doesn't answer";
            unanswered = true;
        } else if (!xtest.present) {
            reason = std::string(disp) + " has no XTEST extension";
            result.outcome = Opening::NoXtest;
        }
        x.xtestOpcode = xtest.major_opcode;
    }
    if (reason.empty() && !QueueStaleReleases(x, deadline)) {
        reason = std::string(disp) + " doesn't answer";
        unanswered = true;
    }
    if (!reason.empty()) {
        if (unanswered)
            result.outcome = Opening::Unanswered;
        Close(x);
        return result;
    }
    result.outcome = Opening::Opened;
    return result;
}

// XTEST's FakeInput, with root None: the screen the pointer is on. Straight
// into the queue, which keeps its room from record to record.
static void FakeInput(XtestRoute& route, uint8_t type, uint8_t detail, int32_t x = 0, int32_t y = 0)
{
    route.queued += FakeInputRequest(route.xtestOpcode, type, detail, static_cast<int16_t>(x),
                                     static_cast<int16_t>(y));
}

static void Motion(Route& route, int32_t x, int32_t y)
{
    FakeInput(Own(route), MotionNotify, 0, x, y);
}

static void Button(Route& route, int button, bool pressed)
{
    FakeInput(Own(route), pressed ? ButtonPress : ButtonRelease, static_cast<uint8_t>(button));
}

// XTEST needs no end of a record: its requests act as they are read.
static void EndRecord(Route&) {}

static short BlockedOn(Route& route)
{
    return Own(route).queued.empty() ? 0 : POLLOUT;
}

static int Connection(Route&)
{
    return display;
}

static std::string Where(Route&)
{
    return std::string(disp) + " through XTEST";
}

static std::string GoneLine(Route&)
{
    return std::string("X server ") + disp + " went away";
}

static Route* Create()
{
    auto* route = new XtestRoute();
    route->ops = &kXtest;
    return route;
}

static void Destroy(Route* route)
{
    Close(*route);
    delete &Own(*route);
}

const RouteOps kXtest = {
    .description = &kXtestRoute,
    .create = Create,
    .destroy = Destroy,
    .open = Open,
    .where = Where,
    .motion = Motion,
    .button = Button,
    .endRecord = EndRecord,
    .sendWhatFits = SendWhatFits,
    .blockedOn = BlockedOn,
    .takeIncoming = ReadFromServer,
    .confirm = RoundTrip,
    .connection = Connection,
    .goneLine = GoneLine,
    .close = Close,
    .sessionGoesOn = nullptr,  // the X server's end is the session's
};
