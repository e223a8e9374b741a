/* A record writer on libpointerpipe: drags with button 1 on a 1920x1080
 * screen. It presses at the centre, holds the button until a line (or the
 * end) comes on standard input, then drags and releases. It outlives a
 * restart of the daemon: the library reconnects and sends again, and every
 * record carries the whole button state.
 *
 *     cc writer.c $(pkg-config --cflags --libs pointerpipe) */
#include <pointerpipe.h>
#include <stdio.h>
#include <stdlib.h>

static void check(int result, const char* what)
{
    if (result != 0) {
        perror(what);
        exit(1);
    }
}

int main(void)
{
    const struct pointerpipe_area screen = {0, 0, 1920, 1080};
    struct pointerpipe* pp =
        pointerpipe_connect(NULL, POINTERPIPE_WAIT_FOREVER, POINTERPIPE_RECONNECT);
    check(pp == NULL, "connect");
    char line[80];
    check(pointerpipe_move(pp, &screen, 959, 539), "move"); /* to the centre */
    check(pointerpipe_move_buttons(pp, &screen, 959, 539, POINTERPIPE_BUTTON1), "press");
    if (fgets(line, sizeof line, stdin) == NULL) /* hold it */
        line[0] = '\0';
    check(pointerpipe_move(pp, &screen, 479, 269), "drag"); /* still down */
    check(pointerpipe_move_buttons(pp, &screen, 479, 269, POINTERPIPE_NO_BUTTON), "release");
    return pointerpipe_close(pp) == 0 ? 0 : 1;
}
