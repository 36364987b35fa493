"""A child's output relayed through a file as it grows, never a pipe: a Wine
process that a child leaves running could hold a pipe open long after the
child has ended, and a reader waiting for its end would wait as long."""
import contextlib
import ctypes
import functools
import os
import tempfile
import threading

# How much of a child's output is held at once on its way.
CHUNK = 1 << 16
# fallocate's mode that gives back a range's blocks, the file's size kept.
PUNCH_HOLE = 0x02 | 0x01


class Relay:
    """A file a child writes to, relayed to one of ours line by line
    through `keep` (all lines where none is given). Read at offsets of its
    own, so the child's writing position is left alone. The file is deleted
    already: nothing of it is left however the command ends. Where it is
    not kept `whole`, the disk of what was passed on is given back as it
    goes."""

    def __init__(self, to, keep=None, whole=True):
        self.file, self.to, self.keep, self.whole = tempfile.TemporaryFile(), to, keep, whole
        self.read, self.pending = 0, b""

    def fileno(self):
        return self.file.fileno()

    def pass_on(self, final=False):
        """Relay the whole lines written since the last call, a chunk at a
        time; with `final`, the unfinished last line too. A line longer than
        a chunk is passed on in pieces."""
        while data := os.pread(self.file.fileno(), CHUNK, self.read):
            self.read += len(data)
            *lines, self.pending = (self.pending + data).split(b"\n")
            if len(self.pending) > CHUNK:
                lines, self.pending = lines + [self.pending], b""
            self._write(lines)
        if final and self.pending:
            self._write([self.pending])
            self.pending = b""
        self.to.buffer.flush()
        if not self.whole:
            give_back(self.file.fileno(), self.read)

    def _write(self, lines):
        self.to.buffer.write(b"".join(line + b"\n" for line in lines if not self.keep or self.keep(line)))

    def text(self):
        """Return all the child has written, where the file is kept whole."""
        fd = self.file.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")


@functools.cache
def _fallocate():
    call = ctypes.CDLL(None, use_errno=True).fallocate
    call.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_int64, ctypes.c_int64]
    return call


def give_back(fd, length):
    """Give back the disk blocks of the file's first `length` bytes, its
    size and offsets kept; where the filesystem cannot, they stay."""
    if length:
        _fallocate()(fd, PUNCH_HOLE, 0, length)


@contextlib.contextmanager
def relayed(to):
    """Yield a Relay to `to` that passes on what is written to it as it
    comes, for the block, and the rest as the block ends."""
    out = Relay(to)
    done = threading.Event()

    def keep_passing_on():
        # A reader that left is met again by the last pass, in the block's
        # own thread.
        with contextlib.suppress(BrokenPipeError):
            while not done.wait(0.1):
                out.pass_on()
    passer = threading.Thread(target=keep_passing_on, daemon=True)
    with out.file:
        passer.start()
        try:
            yield out
        finally:
            done.set()
            passer.join()
            out.pass_on(final=True)
