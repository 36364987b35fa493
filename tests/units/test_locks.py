#!/usr/bin/env python3
"""A lock another process holds, named as a person knows that process."""
import os
import subprocess
import sys
import tempfile
import unittest

from tessolv import keeper, locks

# Holds the lock file it is given, says so, and waits.
HOLDER = "import fcntl, sys, time; f = open(sys.argv[1]); fcntl.flock(f, fcntl.LOCK_EX); print('held', flush=True); time.sleep(60)"


class Owner(unittest.TestCase):
    def test_named_by_the_command_it_runs(self):
        # (the holder's command line after the program, its name)
        rows = [(["-c", HOLDER, "LOCK", "-m", "tessolv", "run.sh"], "run.sh"),
                (["-c", HOLDER, "LOCK"], os.path.basename(sys.executable)[:15])]
        for arguments, named in rows:
            with self.subTest(named=named), tempfile.NamedTemporaryFile() as lock:
                words = [lock.name if word == "LOCK" else word for word in arguments]
                with subprocess.Popen([sys.executable, *words], stdout=subprocess.PIPE, text=True) as holder:
                    try:
                        self.assertEqual(holder.stdout.readline().strip(), "held")
                        self.assertEqual(locks.owner([lock.name]), (lock.name, f"{named} (process {holder.pid})"))
                    finally:
                        holder.kill()


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
