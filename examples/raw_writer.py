#!/usr/bin/env python3
"""A record writer that lays out the records itself, as a writer in a
language without the library does: drags with button 1 on a 1920x1080 screen.

It presses at the centre, holds the button until a line (or the end) comes on
standard input, then drags and releases. Like any long-lived writer it
outlives a restart of the daemon: every record carries the whole button state,
and a write that finds no reader fails with EPIPE, so it opens the pipe again
and sends the record once more.
"""
import struct
import sys
import time

PIPE_PATH = "/opt/kavrenot/comReadPipe"
# buttons, 2 reserved bytes, x, y, move, areaLeft, areaTop, areaWidth, areaHeight
RECORD = struct.Struct("<H2x7i")
AREA = (0, 0, 1920, 1080)
BUTTON1 = 0x1  # button 1 down
ALL_UP = 0x2  # no button down: 0 would mean "no report"

pipe = None


def open_pipe():
    """Blocks until a daemon reads the pipe; waits while there is none."""
    global pipe
    while True:
        try:
            pipe = open(PIPE_PATH, "wb", buffering=0)
            return
        except FileNotFoundError:
            time.sleep(1)


def send_record(buttons, x, y, move=1):
    record = RECORD.pack(buttons, x, y, move, *AREA)
    while True:
        try:
            pipe.write(record)  # unbuffered: one write(2) per record
            return
        except BrokenPipeError:  # the daemon went away: wait for the next one
            pipe.close()
            open_pipe()


open_pipe()
send_record(ALL_UP, 32768, 32768)  # move to the centre
send_record(BUTTON1, 32768, 32768)  # press button 1
sys.stdin.readline()  # hold it
send_record(BUTTON1, 16384, 16384)  # drag, still down
send_record(ALL_UP, 16384, 16384)  # release it
pipe.close()
