#!/usr/bin/python3
"""A writer on the pointerpipe module, driven a line at a time by the
library's tests: the twin of tests/writer_driver.c, with the same lines and
answers, and "refused TYPE: MESSAGE" for what the module refuses before it
calls the library. SIGPIPE gets its default disposition back (Python
ignores it), so that a raised SIGPIPE ends it as it would a C writer."""
import errno
import signal
import sys

import pointerpipe

signal.signal(signal.SIGPIPE, signal.SIG_DFL)
pipe = None


def answer(call):
    try:
        result = call()
        print("ok" if result is None else result, flush=True)
    except OSError as error:
        print("error", errno.errorcode[error.errno], flush=True)
    except (ValueError, OverflowError, TypeError) as error:
        print(f"refused {type(error).__name__}: {error}", flush=True)


for line in sys.stdin:
    words = line.split()
    numbers = [int(word, 0) for word in words[1:] if words[0] not in ("raw", "connect")]
    if words[0] == "connect":
        path = None if len(words) < 4 else "" if words[3] == "''" else words[3]
        path = path and path.replace("\\0", "\0")  # a NUL byte, which C's driver can't take
        numbers = [int(word, 0) for word in words[1:3]]

        def connect():
            global pipe
            pipe = pointerpipe.connect(path, None if numbers[0] == -1 else numbers[0] / 1000,
                                       reconnect=bool(numbers[1]))
        answer(connect)
    elif words[0] == "position":
        answer(lambda: "%d %d" % pointerpipe.position(numbers[:4], *numbers[4:6]))
    elif words[0] == "move":
        answer(lambda: pipe.move(numbers[:4], *numbers[4:]))
    elif words[0] == "buttons":
        answer(lambda: pipe.set_buttons(numbers[0]))
    elif words[0] == "raw":
        answer(lambda: pipe.send_raw(bytes.fromhex(words[1])))
    elif words[0] == "timer":
        signal.signal(signal.SIGALRM, lambda *_: None)
        signal.setitimer(signal.ITIMER_REAL, numbers[0] / 1000, numbers[0] / 1000)
        print("ok", flush=True)
    elif words[0] == "sigpipe":
        default = signal.getsignal(signal.SIGPIPE) == signal.SIG_DFL
        blocked = signal.SIGPIPE in signal.pthread_sigmask(signal.SIG_BLOCK, [])
        print(("default" if default else "changed") + (" blocked" if blocked else ""), flush=True)
    elif words[0] == "close":
        answer(pipe.close)
        pipe = None
    else:
        print("error unknown", flush=True)
