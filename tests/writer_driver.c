/* A writer on libpointerpipe, driven a line at a time by the library's
 * tests: each line is one call, answered with "ok", its result or
 * "error ENAME". "connect TIMEOUT RECONNECT [PATH]" takes '' for an empty
 * path. tests/writer_driver.py is its twin on the Python module.
 * It leaves SIGPIPE's default disposition as it is: a raised SIGPIPE ends it. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include "pointerpipe.h"

/* After "timer MS": a signal every MS ms, and the calls it cuts short
 * (EINTR) made again, as a writer with a timer makes them; connect's
 * EINTR is answered. SA_RESTART keeps the driver's own reads going. */
static int retrying;
static void tick(int signal)
{
    (void)signal;
}
#define RETRIED(result, call)                                                                      \
    do {                                                                                           \
        result = (call);                                                                           \
    } while (result != 0 && retrying && errno == EINTR)

static void answer(int result)
{
    if (result == 0)
        puts("ok");
    else
        printf("error %s\n", strerrorname_np(errno));
    fflush(stdout);
}

int main(void)
{
    struct pointerpipe* pp = NULL;
    char line[256];
    while (fgets(line, sizeof line, stdin) != NULL) {
        struct pointerpipe_area a;
        int timeout, reconnect, column, row, buttons, millis, result;
        int32_t x, y;
        char hex[2 * POINTERPIPE_RECORD_SIZE + 1], path[256];
        const int given = sscanf(line, "connect %d %d %255s", &timeout, &reconnect, path);
        if (given >= 2) {
            const char* at = given < 3 ? NULL : strcmp(path, "''") == 0 ? "" : path;
            pp = pointerpipe_connect(at, timeout, reconnect ? POINTERPIPE_RECONNECT : 0);
            answer(pp != NULL ? 0 : -1);
        } else if (sscanf(line, "position %d %d %d %d %d %d", &a.left, &a.top, &a.width, &a.height,
                          &column, &row) == 6) {
            if (pointerpipe_position(&a, column, row, &x, &y) == 0) {
                printf("%d %d\n", x, y);
                fflush(stdout);
            } else {
                answer(-1);
            }
        } else if (sscanf(line, "move %d %d %d %d %d %d %i", &a.left, &a.top, &a.width, &a.height,
                          &column, &row, &buttons) == 7) {
            RETRIED(result, pointerpipe_move_buttons(pp, &a, column, row, (uint16_t)buttons));
            answer(result);
        } else if (sscanf(line, "move %d %d %d %d %d %d", &a.left, &a.top, &a.width, &a.height,
                          &column, &row) == 6) {
            RETRIED(result, pointerpipe_move(pp, &a, column, row));
            answer(result);
        } else if (sscanf(line, "buttons %i", &buttons) == 1) {
            RETRIED(result, pointerpipe_set_buttons(pp, (uint16_t)buttons));
            answer(result);
        } else if (sscanf(line, "raw %64s", hex) == 1 && strlen(hex) == 64) {
            unsigned char record[POINTERPIPE_RECORD_SIZE];
            for (int i = 0; i < POINTERPIPE_RECORD_SIZE; i++)
                sscanf(hex + 2 * i, "%2hhx", &record[i]);
            RETRIED(result, pointerpipe_send_raw(pp, record));
            answer(result);
        } else if (sscanf(line, "timer %d", &millis) == 1) {
            struct sigaction action = {.sa_handler = tick, .sa_flags = SA_RESTART};
            const struct timeval every = {millis / 1000, millis % 1000 * 1000};
            const struct itimerval timer = {every, every};
            retrying = 1;
            answer(sigaction(SIGALRM, &action, NULL) == 0 &&
                           setitimer(ITIMER_REAL, &timer, NULL) == 0
                       ? 0
                       : -1);
        } else if (strcmp(line, "sigpipe\n") == 0) {
            struct sigaction now;
            sigset_t mask;
            sigaction(SIGPIPE, NULL, &now);
            sigprocmask(SIG_SETMASK, NULL, &mask);
            printf("%s%s\n", now.sa_handler == SIG_DFL ? "default" : "changed",
                   sigismember(&mask, SIGPIPE) ? " blocked" : "");
            fflush(stdout);
        } else if (strcmp(line, "close\n") == 0) {
            answer(pointerpipe_close(pp));
            pp = NULL;
        } else {
            puts("error unknown");
            fflush(stdout);
        }
    }
    return 0;
}
