/* libpointerpipe: writes pointer records for the pointerpipe daemon.
 *
 *     struct pointerpipe* pp = pointerpipe_connect(NULL, POINTERPIPE_WAIT_FOREVER,
 *                                                  POINTERPIPE_RECONNECT);
 *     struct pointerpipe_area screen = {0, 0, 1920, 1080};
 *     pointerpipe_move(pp, &screen, 100, 200);              (pixel 100, 200)
 *     pointerpipe_set_buttons(pp, POINTERPIPE_BUTTON1);     (press button 1)
 *     pointerpipe_set_buttons(pp, POINTERPIPE_NO_BUTTON);   (release it)
 *     pointerpipe_close(pp);
 *
 * Every record carries the whole button state: the connection remembers the
 * last one it sent (at first, no button down) and sends it with each motion.
 *
 * Errors: calls that return int give 0, or -1 with errno set; nothing is
 * printed. No call raises SIGPIPE or changes signal dispositions or the
 * signal mask (the calling thread's is blocked for SIGPIPE during a write
 * and restored).
 *
 * Threads: pointerpipe_position() keeps no state and may be called from any
 * thread. A connection is one thread's at a time: calls on the same
 * connection from several threads need a lock of the caller's. Different
 * connections are independent.
 *
 * Link with `pkg-config --libs pointerpipe`; libpointerpipe(3) has the
 * calls in full. */
#ifndef POINTERPIPE_H
#define POINTERPIPE_H

#include <stddef.h> /* NULL: the daemon's pipe */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The daemon's pipe, used when a call is given no path. */
#define POINTERPIPE_PATH "/opt/kavrenot/comReadPipe"
#define POINTERPIPE_RECORD_SIZE 32

/* Button states: the whole state, as bits. 0 in a record means "no button
 * report", so "no button down" is 0x2. */
#define POINTERPIPE_BUTTON1 0x1
#define POINTERPIPE_BUTTON3 0x4
#define POINTERPIPE_NO_BUTTON 0x2

/* Timeouts, in milliseconds: how long a call may wait for a daemon to read
 * the pipe (also while it is missing), or 0 not to wait. A signal ends the
 * wait with EINTR, nothing sent, so that its handler comes first. A send
 * made again on the connection then waits no later than the deadline of
 * the wait it cut short; pointerpipe_connect() waits what it is given, so
 * give it what is left. */
#define POINTERPIPE_WAIT_FOREVER (-1)

/* A connection that meets no reader (a restarted daemon: EPIPE), or finds
 * the path naming a pipe made anew, opens the pipe again, waiting as long
 * as the connection's timeout allows, and sends the record once more. What
 * it wrote before stays in the old pipe until the next daemon reads it. */
#define POINTERPIPE_RECONNECT 0x1u

/* A target area, in desktop pixels, as records carry it. */
struct pointerpipe_area {
    int32_t left, top, width, height;
};

struct pointerpipe;

/* Opens `path` (NULL: POINTERPIPE_PATH) for writing, once a reader has it
 * open. NULL on failure, with errno: ENOENT or ENXIO (no pipe, or no reader,
 * when not waiting), ETIMEDOUT (none within the timeout), EINVAL (the path is
 * not a FIFO, or an unknown flag), EINTR (a signal came while waiting), or
 * open(2)'s own (EACCES: the caller is not in group pointerpipe). */
struct pointerpipe* pointerpipe_connect(const char* path, int timeout_ms, unsigned flags);

/* Closes the connection and frees it; NULL is ignored. */
int pointerpipe_close(struct pointerpipe* pp);

/* The scale positions (1..65535) whose motion the daemon lands on pixel
 * (column, row) of `area`, counted from its top left corner. Every pixel of
 * an area up to 65535 pixels on a side is reached. ERANGE for a pixel outside
 * the area, past the X protocol's coordinates (-32768..32767), or between
 * two positions of an area more than 65535 pixels long; EINVAL for an area
 * less than a pixel wide or high. */
int pointerpipe_position(const struct pointerpipe_area* area, int32_t column, int32_t row,
                         int32_t* x, int32_t* y);

/* One record: a motion to pixel (column, row) of `area`, with the button
 * state last sent. Errors as pointerpipe_position()'s, or as a write's. */
int pointerpipe_move(struct pointerpipe* pp, const struct pointerpipe_area* area, int32_t column,
                     int32_t row);

/* One record: the button state `buttons`, without a motion. EINVAL for 0. */
int pointerpipe_set_buttons(struct pointerpipe* pp, uint16_t buttons);

/* One record: a motion and a button state together, the motion first. */
int pointerpipe_move_buttons(struct pointerpipe* pp, const struct pointerpipe_area* area,
                             int32_t column, int32_t row, uint16_t buttons);

/* One record as it stands, little-endian (see writing-records.md). A
 * non-zero button state in it becomes the connection's. */
int pointerpipe_send_raw(struct pointerpipe* pp,
                         const unsigned char record[POINTERPIPE_RECORD_SIZE]);

#ifdef __cplusplus
}
#endif

#endif
