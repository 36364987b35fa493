#!/usr/bin/env python3
"""A child as processes.started starts it: in a group of its own, so that a
Ctrl+C reaches the command alone; its input /dev/null unless given; known
to the keeper, even where it is given an environment taken before the
keeper ran; and ended with its group as the block is left, a group the
terminal stopped by its own SIGTERM."""
import os
import subprocess
import sys
import tempfile
import unittest

from tessolv import keeper

# A program of the package whose first child is given an environment taken
# before anything was started, and so without the keeper's mark.
PROBE = """import os, sys
from tessolv import entry, keeper, processes, system
def body():
    env = dict(os.environ)
    with processes.started(["sh", "-c", "sleep 30 & wait"], env=env) as child:
        print(child.pid in keeper.started_by(keeper.work_folder()), os.getpgid(child.pid) == child.pid,
              os.readlink(f"/proc/{child.pid}/fd/0"), flush=True)
        group = child.pid
    print(any(int(fields[2]) == group for fields in map(system.stat, filter(str.isdigit, os.listdir("/proc")))
              if fields and fields[0] != "Z"))
sys.exit(entry.run("probe", body))
"""


class Started(unittest.TestCase):
    def test_in_its_own_group_reading_nothing_known_and_ended(self):
        # The probe's own input is a pipe, which its child must not get.
        done = subprocess.run([sys.executable, "-B", "-c", PROBE], input="", capture_output=True, text=True, timeout=60,
                              env={name: value for name, value in os.environ.items() if name != keeper.MARK})
        self.assertEqual(done.stdout.split(), ["True", "True", "/dev/null", "False"], done.stderr)


# A program of the package whose child the terminal stopped, as it stops a
# background job that writes: the child ends by its own SIGTERM handler, in
# the grace it is given, where it is continued too, and is killed after the
# grace where it is not.
STOPPED = """import os, signal, subprocess, sys
from tessolv import entry, keeper, processes
keeper.GRACE = 30
def body(note):
    child = ["sh", "-c", f"trap 'touch {note}; exit 0' TERM; echo ready; while :; do sleep 0.1; done"]
    with processes.started(child, stdout=subprocess.PIPE) as stopped:
        stopped.stdout.readline()
        os.killpg(stopped.pid, signal.SIGSTOP)
sys.exit(entry.run("probe", body, sys.argv[1]))
"""


class Ended(unittest.TestCase):
    def test_a_stopped_group_by_its_own_sigterm(self):
        with tempfile.TemporaryDirectory() as folder:
            note = os.path.join(folder, "ended-by-its-sigterm")
            done = subprocess.run([sys.executable, "-B", "-c", STOPPED, note], capture_output=True, text=True,
                                  timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertTrue(os.path.exists(note), "the stopped child was not continued to take its SIGTERM")


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
