#!/usr/bin/env python3
"""A record writer: centres the pointer on a 1920x1080 screen and clicks."""
import struct

# buttons, 2 reserved bytes, x, y, move, areaLeft, areaTop, areaWidth, areaHeight
RECORD = struct.Struct("<H2x7i")
assert RECORD.size == 32

AREA = (0, 0, 1920, 1080)

# Unbuffered: each record goes out in one write, never split or mixed.
with open("/opt/kavrenot/comReadPipe", "wb", buffering=0) as pipe:
    pipe.write(RECORD.pack(0x0, 32768, 32768, 1, *AREA))  # move to the centre
    pipe.write(RECORD.pack(0x1, 32768, 32768, 1, *AREA))  # press button 1
    pipe.write(RECORD.pack(0x2, 32768, 32768, 1, *AREA))  # release it
