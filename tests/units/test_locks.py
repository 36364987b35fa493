#!/usr/bin/env python3
"""A lock another process holds, named as a person knows that process."""
import contextlib
import io
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

from tessolv import keeper, locks

# Holds the lock file it is given, says so, and waits: for a line on its
# input, or a minute.
HOLDER = ("import fcntl, select, sys; f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX); print('held', flush=True); "
          "select.select([sys.stdin], [], [], 60)")


class Owner(unittest.TestCase):
    def test_named_by_the_command_it_runs(self):
        # (the holder's command line after the program, its name)
        rows = [(["-c", HOLDER, "LOCK", "-m", "tessolv", "run.sh"], "run.sh"),
                (["-c", HOLDER, "LOCK"], os.path.basename(sys.executable)[:15])]
        for arguments, named in rows:
            with self.subTest(named=named), tempfile.NamedTemporaryFile() as lock:
                words = [lock.name if word == "LOCK" else word for word in arguments]
                with subprocess.Popen([sys.executable, *words], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      text=True) as holder:
                    try:
                        self.assertEqual(holder.stdout.readline().strip(), "held")
                        self.assertEqual(locks.owner([lock.name]), (lock.name, f"{named} (process {holder.pid})"))
                    finally:
                        holder.kill()


class Locked(unittest.TestCase):
    def test_a_wait_names_what_for_and_the_holder(self):
        # (the turn, what its wait says it waits for)
        rows = [(lambda lock: locks.locked(lock, "the other command to end"), "the other command to end"),
                (lambda lock: locks.run_prefix_turn(), "another command of this clone that runs the program to end "
                                                       "(a run on a display ends when its window is closed)")]
        for turn, waiting_for in rows:
            with self.subTest(waiting_for), tempfile.TemporaryDirectory() as folder:
                lock = Path(folder) / "turn.lock"
                lock.touch()
                with mock.patch.object(locks.places, "run_command_lock", lambda: lock), \
                        subprocess.Popen([sys.executable, "-c", HOLDER, str(lock), "-m", "tessolv", "run.sh"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as holder:
                    self.assertEqual(holder.stdout.readline().strip(), "held")
                    said = io.StringIO()

                    def release_once_waited_for():
                        deadline = time.monotonic() + 30
                        while "waiting for" not in said.getvalue() and time.monotonic() < deadline:
                            time.sleep(0.05)
                        holder.stdin.write("go\n")
                        holder.stdin.flush()
                    releaser = threading.Thread(target=release_once_waited_for)
                    with contextlib.redirect_stderr(said):
                        releaser.start()
                        with turn(lock):
                            pass
                    releaser.join()
                self.assertEqual(said.getvalue(), f"tessolv: waiting for {waiting_for}, "
                                                  f"held by run.sh (process {holder.pid})...\n")


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
