"""How a command stops: by raising Stop, which carries its exit code and
the reason that main prints as the command's last line. SIGINT, SIGTERM and
SIGHUP raise it too, at once, wherever the command is waiting."""
import contextlib
import os
import signal
import sys

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# The name the command was started by, which starts each line it says.
name = "tessolv"


def say(text):
    print(f"{name}: {text}", file=sys.stderr, flush=True)


def first_few(names, shown):
    """Return the first `shown` of the names, joined, with "and more" where
    there are more."""
    return f"{', '.join(names[:shown])}{' and more' if len(names) > shown else ''}"


def say_at_once(text):
    """Say it as say does, straight to the descriptor: from a signal's
    handler, which may run while the command is inside a write of its own
    to sys.stderr."""
    with contextlib.suppress(OSError):
        os.write(sys.stderr.fileno(), f"{name}: {text}\n".encode())


def how_ended(code):
    """Return a process's end as a person reads it, from its exit status."""
    if code >= 0:
        return f"exit code {code}"
    # The real-time signals have numbers but no names.
    try:
        return f"signal {-code} ({signal.Signals(-code).name})"
    except ValueError:
        return f"signal {-code}"


class Stop(Exception):
    def __init__(self, reason, code=1):
        super().__init__(reason)
        self.reason, self.code = reason, code


def drop_later_stops():
    """Catch and drop every later stop signal, so that no cleanup is cut
    short by one. Caught rather than ignored: a signal ignored here would
    stay ignored in every process the cleanup starts."""
    for number in STOP_SIGNALS:
        signal.signal(number, lambda number, frame: None)


def stop_on_signals(first=lambda number: None):
    """Turn the first stop signal into Stop, after calling `first` with its
    number; drop the later ones. A signal ignored when the command started
    (a background job of a script) is answered too."""
    def stop(number, frame):
        drop_later_stops()
        first(number)
        raise Stop(f"stopped by {signal.Signals(number).name}", 128 + number)
    for number in STOP_SIGNALS:
        signal.signal(number, stop)
