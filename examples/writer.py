#!/usr/bin/env python3
"""A record writer on the pointerpipe module: drags with button 1 on a
1920x1080 screen.

It presses at the centre, holds the button until a line (or the end) comes on
standard input, then drags and releases. It outlives a restart of the daemon:
the module reconnects and sends again, and every record carries the whole
button state.
"""
import sys

import pointerpipe

SCREEN = (0, 0, 1920, 1080)  # left, top, width, height

with pointerpipe.connect(reconnect=True) as pipe:
    pipe.move(SCREEN, 959, 539)  # to the centre
    pipe.move(SCREEN, 959, 539, buttons=pointerpipe.BUTTON1)  # press there
    sys.stdin.readline()  # hold it
    pipe.move(SCREEN, 479, 269)  # drag, still down
    pipe.move(SCREEN, 479, 269, buttons=pointerpipe.NO_BUTTON)  # release it
