"""A child's output relayed through a file as it grows, never a pipe: a Wine
process that a child leaves running could hold a pipe open long after the
child has ended, and a reader waiting for its end would wait as long."""
import os
import subprocess
import sys
import tempfile
import time

from . import processes


class Relay:
    """A file a child writes to, relayed to one of ours as it grows, line
    by line through `keep` (all lines where none is given). Read at offsets
    of its own, so the child's writing position is left alone. The file is
    deleted already: nothing of it is left however the command ends."""

    def __init__(self, to, keep=None):
        self.file, self.to, self.keep = tempfile.TemporaryFile(), to, keep
        self.read, self.pending = 0, b""

    def fileno(self):
        return self.file.fileno()

    def pass_on(self, final=False):
        """Relays the whole lines written since the last call; with `final`,
        the unfinished last line too."""
        data = os.pread(self.file.fileno(), 1 << 20, self.read)
        while data:
            self.read += len(data)
            self.pending += data
            data = os.pread(self.file.fileno(), 1 << 20, self.read)
        *lines, self.pending = self.pending.split(b"\n")
        if final and self.pending:
            lines, self.pending = lines + [self.pending], b""
        kept = [line + b"\n" for line in lines if not self.keep or self.keep(line)]
        self.to.buffer.write(b"".join(kept))
        self.to.flush()

    def text(self):
        """All the child has written."""
        fd = self.file.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")


def run_relayed(command, quiet=False, timeout=None, **popen):
    """Runs a step to its end, its output and errors relayed to ours as they
    come, or, where `quiet`, none of them; its exit code (None where it
    still ran after `timeout` seconds, and was ended) and all it wrote.
    Through the command, not straight to a terminal, whose background the
    step's process group is: a terminal set to stop a background job that
    writes would stop the step for ever."""
    out = Relay(sys.stdout, keep=(lambda line: False) if quiet else None)
    deadline = None if timeout is None else time.monotonic() + timeout
    with out.file:
        with processes.started(command, stdout=out, stderr=subprocess.STDOUT, **popen) as process:
            while process.poll() is None and (deadline is None or time.monotonic() < deadline):
                out.pass_on()
                time.sleep(0.1)
            code = process.poll()
        out.pass_on(final=True)
        return code, out.text()
