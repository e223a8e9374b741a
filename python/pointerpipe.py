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
PermissionError...). A value the library can't take, never wrapped, raises
OverflowError (an integer past its C type, a timeout past 24 days) or
ValueError (a negative timeout, an empty path) naming it, before anything
is sent. A signal's handler runs while a call waits (what it raises ends
the call), and the wait goes on to the same deadline. A connection is one
thread's at a time.
"""

import ctypes
import errno
import math
import operator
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


def _integer(name, value, low, high, shown=None):
    """value, an integer in low..high, or an error naming it: ctypes would
    keep only its low bits."""
    try:
        value = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not low <= value <= high:
        raise OverflowError(f"{name} {value} is out of range {shown or f'{low}..{high}'}")
    return value


def _int32(name, value):
    return _integer(name, value, -2**31, 2**31 - 1)


def _buttons(buttons):
    return _integer("buttons", buttons, 0, 0xffff, "0..0xffff")


def _area(area):
    left, top, width, height = area
    return _Area(_int32("area left", left), _int32("area top", top),
                 _int32("area width", width), _int32("area height", height))


_MAX_MILLIS = 2**31 - 1  # the library's int


def _millis(timeout):
    """A timeout in seconds as the library's milliseconds, rounded up."""
    if timeout is None:
        return _WAIT_FOREVER
    if not timeout >= 0:  # NaN too
        raise ValueError(f"timeout must be None or 0 or more seconds, not {timeout!r}")
    if timeout > _MAX_MILLIS / 1000:
        raise OverflowError(f"timeout {timeout!r} is out of range 0..{_MAX_MILLIS / 1000} s")
    return min(math.ceil(round(timeout * 1000, 6)), _MAX_MILLIS)


def _path(path):
    """The path as the library takes it, and as errors name it."""
    if path is None:
        return None, PATH
    encoded = os.fsencode(path)
    if not encoded:
        raise ValueError(f"path is empty (None is the daemon's pipe, {PATH})")
    if b"\0" in encoded:
        raise ValueError(f"path {path!r} has a NUL byte")
    return encoded, os.fsdecode(encoded)


def position(area, column, row):
    """The scale positions (x, y) whose motion the daemon lands on pixel
    (column, row) of area = (left, top, width, height)."""
    x, y = ctypes.c_int32(), ctypes.c_int32()
    _call("position", _lib.pointerpipe_position, ctypes.byref(_area(area)),
          _int32("column", column), _int32("row", row), ctypes.byref(x), ctypes.byref(y))
    return x.value, y.value


class Connection:
    """The pipe, opened once a reader has it. timeout: seconds to wait for a
    daemon (None: for ever, 0: not at all); reconnect: reopen and send again
    through a restart of the daemon or a pipe made anew."""

    def __init__(self, path=None, timeout=None, reconnect=False):
        self._pp = None
        millis = _millis(timeout)
        encoded, shown = _path(path)
        flags = _RECONNECT if reconnect else 0
        # A signal ends the library's wait (EINTR); once its handler has run,
        # the wait goes on to the same deadline.
        deadline = time.monotonic() + millis / 1000
        while True:
            self._pp = _lib.pointerpipe_connect(encoded, millis, flags)
            if self._pp:
                return
            if ctypes.get_errno() != errno.EINTR:
                raise _error(shown)
            if millis > 0:
                millis = max(1, math.ceil((deadline - time.monotonic()) * 1000))

    def move(self, area, column, row, buttons=None):
        """A motion to pixel (column, row) of area, with the button state
        last sent, or with `buttons` in the same record."""
        target = ctypes.byref(_area(area)), _int32("column", column), _int32("row", row)
        if buttons is None:
            _call("move", _lib.pointerpipe_move, self._live(), *target)
        else:
            _call("move", _lib.pointerpipe_move_buttons, self._live(), *target,
                  _buttons(buttons))

    def set_buttons(self, buttons):
        """The whole button state (BUTTON1 | BUTTON3, or NO_BUTTON)."""
        _call("set_buttons", _lib.pointerpipe_set_buttons, self._live(), _buttons(buttons))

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
