"""Locks that commands of one clone take turns on, held in a `with` block:
one that another process holds is waited for, saying what for and which
process holds it."""
import contextlib
import fcntl
import os

from . import places, system
from .stops import Stop, say


def owner(paths):
    """Return the first of the lock files that another process holds a lock on,
    and that process, as (path, "name (process N)"), from the kernel's table of
    locks: flock's and fcntl's (apt's) alike; None where none is held."""
    inodes = {}
    for path in paths:
        with contextlib.suppress(OSError):
            status = os.stat(path)
            inodes[f"{os.major(status.st_dev):02x}:{os.minor(status.st_dev):02x}:{status.st_ino}"] = path
    with open("/proc/locks") as table:
        for fields in (line.split() for line in table):
            # A waiter's line has "->" after its number; its process holds
            # nothing yet.
            if fields[1] != "->" and fields[5] in inodes and int(fields[4]) != os.getpid():
                return inodes[fields[5]], f"{system.known_as(fields[4])} (process {fields[4]})"
    return None


@contextlib.contextmanager
def locked(path, waiting_for):
    """Hold the lock file `path` for the block; `waiting_for` says what a
    command that has to wait waits for."""
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        lock_file = open(path, "a")
    except OSError as error:
        raise Stop(f"cannot open the lock {path}: {error.strerror}")
    with lock_file:
        try:
            fcntl.flock(lock_file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            by = owner([path])
            say(f"waiting for {waiting_for}{f', held by {by[1]}' if by else ''}...")
            fcntl.flock(lock_file, fcntl.LOCK_EX)
        yield


def run_prefix_turn():
    """Hold the run prefix for this process alone, for the block: no other
    command of this clone runs the program in it, or makes it anew under one
    that does."""
    return locked(places.run_command_lock(), "another command of this clone that runs the program to end "
                  "(a run on a display ends when its window is closed)")
