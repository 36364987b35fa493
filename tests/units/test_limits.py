#!/usr/bin/env python3
"""The open-file limit a test command raises for its cases, and what it says
where the hard limit is too low."""
import os
import subprocess
import sys
import unittest
from unittest import mock

from tessolv import keeper, limits

# A test command's check, in a process of its own: a hard limit once
# lowered cannot be raised again. Four CPUs usable.
PROBE = """import resource, sys
from tessolv import limits
from tessolv.stops import Stop
limits.usable_cpus = lambda: 4
hard, jobs, chosen = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == "chosen"
resource.setrlimit(resource.RLIMIT_NOFILE, (min(256, hard), hard))
try:
    print(limits.raise_limit_for_cases(jobs, chosen), resource.getrlimit(resource.RLIMIT_NOFILE)[0])
except Stop as stop:
    print(stop.reason)
"""


def at_once(hard, jobs, chosen):
    done = subprocess.run([sys.executable, "-B", "-c", PROBE, str(hard), str(jobs), "chosen" if chosen else "-"],
                          capture_output=True, text=True, timeout=60, env=os.environ)
    return done.stdout.strip(), done.stderr


def files(cases):
    limits.usable_cpus = lambda: 4
    return limits.files_for_cases(cases)


class FilesForCases(unittest.TestCase):
    def test_by_the_cpus_the_command_may_use(self):
        # (the CPUs the command may use, cases at once, files): a server's
        # 256, and three for each of a case's 20 threads and 2 per CPU.
        rows = [(1, 1, 322), (4, 8, 928), (15, 15, 2506)]
        for cpus, cases, wanted in rows:
            with self.subTest(cpus=cpus, cases=cases), mock.patch.object(limits, "usable_cpus", lambda: cpus):
                self.assertEqual(limits.files_for_cases(cases), wanted)


class CasesAtOnce(unittest.TestCase):
    def test_the_soft_limit_raised_or_the_most_that_fit(self):
        # (the hard limit, -j, whether the user chose it, cases at once)
        rows = [(files(8), 8, True, 8), (files(8), 8, False, 8), (files(3) + 1, 8, False, 3)]
        for hard, jobs, chosen, wanted in rows:
            with self.subTest(hard=hard, jobs=jobs, chosen=chosen):
                ran, said = at_once(hard, jobs, chosen)
                self.assertEqual(ran, f"{wanted} {files(wanted)}", said)
                if wanted < jobs:
                    self.assertIn(f"is enough for {wanted} cases at once, not {jobs}: running {wanted}", said)

    def test_too_low_names_the_most_that_fit(self):
        # (the hard limit, -j, what the reason says)
        rows = [(files(3) + 1, 8, "run at most 3 at once (-j 3)"), (files(1) - 1, 1, "too low for even one")]
        for hard, jobs, said in rows:
            with self.subTest(hard=hard, jobs=jobs):
                reason, _ = at_once(hard, jobs, True)
                self.assertIn(said, reason)
                self.assertIn("/etc/security/limits.conf", reason)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
