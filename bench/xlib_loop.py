#!/usr/bin/python3
"""The python3-xlib peer: one XTEST motion and one flush per line of stdin."""
import sys

from Xlib import X, display
from Xlib.ext import xtest

d = display.Display(":0.0")
for line in sys.stdin:
    _, x, y = line.split()
    xtest.fake_input(d, X.MotionNotify, x=int(x), y=int(y))
    d.flush()
