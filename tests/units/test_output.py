#!/usr/bin/env python3
"""A step's output reaches the terminal through the command alone, as it
comes, in bounded memory."""
import io
import os
import subprocess
import sys
import tempfile
import unittest

from tessolv import keeper, processes, relay
from waits import wait_for


class Through:
    """A stand-in for sys.stdout or sys.stderr that keeps what it is given."""

    def __init__(self):
        self.buffer = io.BytesIO()

    def flush(self):
        pass


class ThroughTheCommand(unittest.TestCase):
    def setUp(self):
        # The descriptor 2 of this process, as a terminal would be: what a
        # step writes there directly lands in this file.
        self.terminal = tempfile.TemporaryFile()
        self.saved = os.dup(2)
        os.dup2(self.terminal.fileno(), 2)
        self.out, self.err = sys.stdout, sys.stderr
        sys.stdout, sys.stderr = Through(), Through()

    def tearDown(self):
        sys.stdout, sys.stderr = self.out, self.err
        os.dup2(self.saved, 2)
        os.close(self.saved)
        self.terminal.close()
        keeper.finish()

    def straight_to_terminal(self):
        return os.pread(self.terminal.fileno(), 1 << 16, 0)

    def test_every_way_to_run_a_step(self):
        rows = [("output", lambda: processes.output(["sh", "-c", "echo said >&2; echo out"])),
                ("run", lambda: processes.run(["sh", "-c", "echo said >&2"])),
                ("run_relayed", lambda: processes.run_relayed(["sh", "-c", "echo said >&2"]))]
        for how, step in rows:
            with self.subTest(how):
                sys.stdout.buffer, sys.stderr.buffer = io.BytesIO(), io.BytesIO()
                self.terminal.truncate(0)
                step()
                self.assertEqual(self.straight_to_terminal(), b"")
                self.assertIn(b"said\n", sys.stdout.buffer.getvalue() + sys.stderr.buffer.getvalue())

    def test_relayed_as_it_comes(self):
        with relay.relayed(sys.stdout) as out:
            with processes.started(["sh", "-c", "echo first; exec sleep 60"], stdout=out):
                wait_for(lambda: b"first\n" in sys.stdout.buffer.getvalue(), 30,
                         "the first line was not relayed while the step ran")


class LinesApart(unittest.TestCase):
    def test_a_line_the_command_is_writing_is_not_pushed_out_by_a_relay(self):
        # The terminal as Python writes to it, line-buffered: print() writes
        # a line's text, and then its end, which flushes both.
        terminal = io.BytesIO()
        to = io.TextIOWrapper(terminal, line_buffering=True)
        out = relay.Relay(to)
        with out.file:
            to.write("Closing the window...")
            for line in (b"trace:d3d11:a line\n", b"trace:d3d11:another\n"):
                out.file.write(line)
                out.file.flush()
                out.pass_on()
            to.write("\n")
            self.assertEqual(terminal.getvalue(), b"trace:d3d11:a line\ntrace:d3d11:another\nClosing the window...\n")


class BoundedMemory(unittest.TestCase):
    def test_a_long_line_and_many_lines_pass_in_chunks(self):
        to = Through()
        out = relay.Relay(to)
        with out.file:
            written = b"x" * (3 * relay.CHUNK) + b"\n" + b"line\n" * relay.CHUNK + b"end"
            out.file.write(written)
            out.file.flush()
            out.pass_on()
            self.assertLessEqual(len(out.pending), relay.CHUNK)
            out.pass_on(final=True)
        self.assertEqual(to.buffer.getvalue().replace(b"\n", b""), written.replace(b"\n", b""))
        self.assertTrue(to.buffer.getvalue().endswith(b"line\nend\n"))


# A step that writes 200 MB of lines, a megabyte at a time, each once the
# disk its output holds (its standard output is the relay's file) is under
# 16 MB, waiting at most a minute for that once; its last line says the most
# it held.
WRITER = """import os, sys, time
lines, most, patient = ("x" * 99 + "\\n") * 10000, 0, True
def held():
    return os.fstat(1).st_blocks * 512
for _ in range(200):
    deadline = time.monotonic() + 60
    while patient and held() > 16 << 20:
        patient = time.monotonic() < deadline
        time.sleep(0.01)
    most = max(most, held())
    sys.stdout.write(lines)
    sys.stdout.flush()
print("most", max(most, held()))
"""
# A program of the package that runs the step quietly, and says its own
# peak memory in kB and the step's last line.
LONG_STEP = """import resource, sys
from tessolv import entry, processes
def body():
    code, tail = processes.run_relayed([sys.executable, "-c", sys.argv[1]], quiet=True)
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, tail.splitlines()[-1], code)
sys.exit(entry.run("probe", body))
"""


class BoundedWhole(unittest.TestCase):
    def test_a_long_steps_output_in_memory_and_on_disk(self):
        with tempfile.TemporaryDirectory(prefix="relay-case-") as folder:
            done = subprocess.run([sys.executable, "-B", "-c", LONG_STEP, WRITER], capture_output=True, text=True,
                                  timeout=300, env=dict(os.environ, TMPDIR=folder, TESSOLV_CASES_TEMP=""))
        memory, _, most, code = done.stdout.split()
        self.assertEqual(code, "0", done.stderr)
        self.assertLess(int(memory), 100_000)
        self.assertLess(int(most), 32 << 20)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
