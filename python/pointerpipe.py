"""Writes pointer records for the pointerpipe daemon.

    import pointerpipe

    screen = (0, 0, 1920, 1080)  # left, top, width, height, in desktop pixels
    with pointerpipe.connect(reconnect=True) as pipe:
        pipe.move(screen, 100, 200)             # to pixel (100, 200)
        pipe.set_buttons(pointerpipe.BUTTON1)   # press button 1
        pipe.set_buttons(pointerpipe.NO_BUTTON)  # release it

The calls are libpointerpipe's (pointerpipe.h), reached through ctypes: the
records and the positions follow the daemon's own rules. Errors raise
OSError with the library's errno (TimeoutError, FileNotFoundError,
PermissionError...). A signal's handler runs while a call waits (what it
raises ends the call), and the wait goes on to the same deadline. A
connection is one thread's at a time.
"""

import ctypes
import errno
import math
import os
import time

__all__ = ["PATH", "BUTTON1", "BUTTON3", "NO_BUTTON", "RECORD_SIZE", "Connection", "connect",
           "position"]

PATH = "/opt/kavrenot/comReadPipe"
RECORD_SIZE = 32
BUTTON1 = 0x1
BUTTON3 = 0x4
NO_BUTTON = 0x2  # no button down: 0 in a record means "no button report"
_RECONNECT = 0x1
_WAIT_FOREVER = -1


class _Area(ctypes.Structure):
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32),
                ("width", ctypes.c_int32), ("height", ctypes.c_int32)]


_lib = ctypes.CDLL("libpointerpipe.so.0", use_errno=True)
_lib.pointerpipe_connect.restype = ctypes.c_void_p
_lib.pointerpipe_connect.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint]
_lib.pointerpipe_close.argtypes = [ctypes.c_void_p]
_lib.pointerpipe_position.argtypes = [ctypes.POINTER(_Area), ctypes.c_int32, ctypes.c_int32,
                                      ctypes.POINTER(ctypes.c_int32),
                                      ctypes.POINTER(ctypes.c_int32)]
_lib.pointerpipe_move.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Area), ctypes.c_int32,
                                  ctypes.c_int32]
_lib.pointerpipe_set_buttons.argtypes = [ctypes.c_void_p, ctypes.c_uint16]
_lib.pointerpipe_move_buttons.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Area),
                                          ctypes.c_int32, ctypes.c_int32, ctypes.c_uint16]
_lib.pointerpipe_send_raw.argtypes = [ctypes.c_void_p, ctypes.c_char_p]


def _error(what):
    code = ctypes.get_errno()
    return OSError(code, f"{what}: {os.strerror(code)}")


def _call(what, function, *args, succeeded=lambda result: result == 0):
    """Calls the library; a signal that cut a wait short is handled (its
    exception raised) and the call made again, as Python's own calls do:
    the library keeps the interrupted wait's deadline for it."""
    while True:
        result = function(*args)
        if succeeded(result):
            return result
        if ctypes.get_errno() != errno.EINTR:
            raise _error(what)


def _area(area):
    left, top, width, height = area
    return _Area(left, top, width, height)


def position(area, column, row):
    """The scale positions (x, y) whose motion the daemon lands on pixel
    (column, row) of area = (left, top, width, height)."""
    x, y = ctypes.c_int32(), ctypes.c_int32()
    _call("position", _lib.pointerpipe_position, ctypes.byref(_area(area)), column, row,
          ctypes.byref(x), ctypes.byref(y))
    return x.value, y.value


class Connection:
    """The pipe, opened once a reader has it. timeout: seconds to wait for a
    daemon (None: for ever, 0: not at all); reconnect: reopen and send again
    through a restart of the daemon or a pipe made anew."""

    def __init__(self, path=None, timeout=None, reconnect=False):
        self._pp = None
        millis = _WAIT_FOREVER if timeout is None else math.ceil(timeout * 1000)
        encoded = None if path is None else os.fsencode(path)
        flags = _RECONNECT if reconnect else 0
        # A signal ends the library's wait (EINTR); once its handler has run,
        # the wait goes on to the same deadline.
        deadline = time.monotonic() + millis / 1000
        while True:
            self._pp = _lib.pointerpipe_connect(encoded, millis, flags)
            if self._pp:
                return
            if ctypes.get_errno() != errno.EINTR:
                raise _error(path or PATH)
            if millis > 0:
                millis = max(1, math.ceil((deadline - time.monotonic()) * 1000))

    def move(self, area, column, row, buttons=None):
        """A motion to pixel (column, row) of area, with the button state
        last sent, or with `buttons` in the same record."""
        if buttons is None:
            _call("move", _lib.pointerpipe_move, self._live(), ctypes.byref(_area(area)),
                  column, row)
        else:
            _call("move", _lib.pointerpipe_move_buttons, self._live(),
                  ctypes.byref(_area(area)), column, row, buttons)

    def set_buttons(self, buttons):
        """The whole button state (BUTTON1 | BUTTON3, or NO_BUTTON)."""
        _call("set_buttons", _lib.pointerpipe_set_buttons, self._live(), buttons)

    def send_raw(self, record):
        """One 32-byte record as it stands."""
        if len(record) != RECORD_SIZE:
            raise ValueError(f"a record is {RECORD_SIZE} bytes, not {len(record)}")
        _call("send_raw", _lib.pointerpipe_send_raw, self._live(), bytes(record))

    def close(self):
        if self._pp:
            _lib.pointerpipe_close(self._pp)
            self._pp = None

    def _live(self):
        if not self._pp:
            raise ValueError("the connection is closed")
        return self._pp

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def __del__(self):
        if getattr(self, "_pp", None):
            self.close()


connect = Connection
