// pointerpipe's fixed values, each with why. None comes from the command
// line, a file or the environment: writers and sessions rely on them as they
// stand.
#pragma once

#include <string_view>

// Where record writers write. The daemon never creates it; it watches the
// folder to notice a pipe removed or made anew.
constexpr const char* kPipePath = "/opt/kavrenot/comReadPipe";
constexpr const char* kPipeFolder = "/opt/kavrenot";
// Symlinks followed from the path to the FIFO, as the kernel follows them.
constexpr int kMaxSymlinkHops = 40;
static_assert(std::string_view(kPipePath).starts_with(kPipeFolder) &&
              kPipePath[std::string_view(kPipeFolder).size()] == '/');

// The local display, whatever $DISPLAY says: the records drive the screen
// in front of the user, not the display of whoever started the daemon. It is
// reached only through its local socket, never TCP, and only when root or
// this user serves it: anyone may listen on a free port or abstract name.
constexpr const char* kDisplayName = ":0.0";
constexpr const char* kDisplayNumber = "0";
constexpr const char* kDisplaySocket = "/tmp/.X11-unix/X0";

// A pipe that can't be opened is tried again, and reported, once a second,
// and the first writer's records are read this long after it came.
constexpr int kOpenRetryMillis = 1000;

// Before each button request: presses and releases are paced like a hand's,
// 20 a second at most, whatever a writer sends.
constexpr int kButtonPauseMillis = 50;

// The longest the daemon waits on an X server that doesn't answer: to
// connect, and to have its last releases read when it stops.
constexpr int kServerWaitMillis = 1000;

// A compositor that took the daemon's connection, or owns its name on the
// session bus, but doesn't answer within that bound is there, busy perhaps
// with its own start: the daemon's first record is kept while its routes
// are opened again every kCompositorLookMillis, for this long at most.
// Measured in a QEMU guest (TCG, llvmpipe): gnome-shell 43, just after
// gdm3's autologin, answered no Wayland client for 30 to 37 s on 4 vCPUs
// over 15 cores, and for 61 s over 2.
constexpr int kCompositorStartMillis = 120000;

// A Wayland seat with no pointer gains one with the daemon's device, and
// its clients bind it only once the compositor has told them: records
// before that reach no window. So the first record waits until the seat
// shows the pointer, then this long more for the clients. Measured on a
// headless sway: the burst of 64 was lost without it, none with 3 ms;
// this leaves room for a toolkit busy with a frame on a loaded machine,
// once a connection, and only where the seat had no pointer before.
constexpr int kSeatTakeUpMillis = 100;

// A compositor that went while the session's Wayland socket still listens
// is being started again (Plasma's kwin_wayland_wrapper, after a crash):
// the daemon tries its way in again this often, for this long, then fails
// (status 1, which the unit restarts). Headless, after a SIGSEGV or a
// SIGKILL, KWin 5.27 and 6.3 answered again in about 250 ms. One
// that ends with its session may still listen a moment after its clients'
// connections end (labwc, KWin 6 on SIGTERM): its end is said as that,
// unless the socket listens for the grace.
constexpr int kCompositorLookMillis = 100;
constexpr int kCompositorGraceMillis = 500;
constexpr int kCompositorReturnMillis = 30000;

// While the display can't be opened, its reason is said when it starts or
// changes, and repeated no more often than this.
constexpr int kTroubleRepeatMillis = 60000;

// In a burst that never empties the pipe, records between looks at the stop
// signals, the pipe's folder and the X socket: a stop waits for no more.
constexpr int kRecordsPerLook = 64;

// mutter asks the window under the pointer for an answer with each motion,
// and takes it for hung after 400 motions without one: the window loses the
// pointer. While motions wait, mutter reads no client, so a burst faster
// than it takes them hangs every window. So mutter gets records no faster
// than a fast mouse gives reports: this many at once, then one a millisecond.
constexpr int kMouseBurstRecords = 64;
constexpr long long kMouseReportNanos = 1000000;
