/* A record writer: drags with button 1 on a 1920x1080 screen. It presses at
 * the centre, holds the button until a line (or the end) comes on standard
 * input, then drags and releases. Like any long-lived writer it outlives a
 * restart of the daemon: every record carries the whole button state, and a
 * write that finds no reader fails with EPIPE, so it opens the pipe again
 * and sends the record once more. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#define PIPE_PATH "/opt/kavrenot/comReadPipe"
#define BUTTON1 0x1 /* button 1 down */
#define ALL_UP 0x2  /* no button down: 0 would mean "no report" */

static int pipe_fd = -1;

static void put32(unsigned char *p, int32_t value)
{
    uint32_t u = (uint32_t)value; /* little-endian, whatever the host */
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(u >> (8 * i));
}

static void open_pipe(void)
{
    /* Blocks until a daemon reads the pipe; waits while there is none. */
    while ((pipe_fd = open(PIPE_PATH, O_WRONLY)) < 0)
        sleep(1);
}

static int send_record(uint16_t buttons, int32_t x, int32_t y, int32_t move, int32_t left,
                       int32_t top, int32_t width, int32_t height)
{
    unsigned char r[32] = {0}; /* bytes 2-3 are reserved */
    r[0] = (unsigned char)buttons;
    r[1] = (unsigned char)(buttons >> 8);
    put32(r + 4, x);
    put32(r + 8, y);
    put32(r + 12, move);
    put32(r + 16, left);
    put32(r + 20, top);
    put32(r + 24, width);
    put32(r + 28, height);
    /* One write per record: up to 4096 bytes are never split or mixed. */
    while (write(pipe_fd, r, sizeof r) != (ssize_t)sizeof r) {
        if (errno != EPIPE)
            return -1;
        close(pipe_fd); /* the daemon went away: wait for the next one */
        open_pipe();
    }
    return 0;
}

int main(void)
{
    char line[80];
    signal(SIGPIPE, SIG_IGN); /* report EPIPE rather than end the process */
    open_pipe();
    send_record(ALL_UP, 32768, 32768, 1, 0, 0, 1920, 1080);  /* move to the centre */
    send_record(BUTTON1, 32768, 32768, 1, 0, 0, 1920, 1080); /* press button 1 */
    if (fgets(line, sizeof line, stdin) == NULL)             /* hold it */
        line[0] = '\0';
    send_record(BUTTON1, 16384, 16384, 1, 0, 0, 1920, 1080); /* drag, still down */
    send_record(ALL_UP, 16384, 16384, 1, 0, 0, 1920, 1080);  /* release it */
    close(pipe_fd);
    return 0;
}
