#!/usr/bin/env python3
"""The one verdict on a run of the program, as the commands, the tests'
launcher and the end-to-end cases give it."""
import os
import signal
import tempfile
import types
import unittest

from tessolv import keeper, verdict, window
from tessolv.stops import Stop


class Judge(unittest.TestCase):
    def test_by_the_code_windows_reports(self):
        # (what Windows reported, how Wine's process ended, the code, what
        # the reading says)
        rows = [(0, 0, 0, "0"),
                (0, -signal.SIGKILL, 0, "0 (Wine's server ended its slow teardown)"),
                (0, -signal.SIGSEGV, 1, "0, but its Wine process then ended with signal 11 (SIGSEGV), which is not "
                                        "Wine's server ending a slow teardown"),
                (0, -signal.SIGTERM, 1, "0, but its Wine process then ended with signal 15 (SIGTERM)"),
                (3, 3, 3, "3"),
                (3, 0, 3, "3"),
                (0xC0000135, 53, 1, "0xc0000135"),
                (3, -signal.SIGSEGV, 3, "3 (Wine's process then ended with signal 11 (SIGSEGV))"),
                (None, -signal.SIGKILL, None, "no exit code from Windows; Wine's process ended with signal 9"),
                # A real-time signal, which has no name.
                (0, -40, 1, "0, but its Wine process then ended with signal 40, which")]
        for reported, ended, code, told in rows:
            with self.subTest(reported=reported, ended=ended):
                judged = verdict.judge(reported, ended)
                self.assertEqual(judged[0], code)
                self.assertTrue(judged[1].startswith(told), judged[1])

    def test_the_commands_judge_the_run_so(self):
        folder, named = tempfile.mkdtemp(prefix="verdict-case-"), window.exit_code_file
        try:
            window.exit_code_file = lambda: os.path.join(folder, "exit-code")
            with open(window.exit_code_file(), "w") as written:
                written.write("0\n")
            crashed = types.SimpleNamespace(returncode=-signal.SIGSEGV)
            self.assertEqual(window.reported(crashed), verdict.judge(0, -signal.SIGSEGV))
            self.assertEqual(window.exit_code(crashed)[0], 1)
            # A program that ended before it was asked to close, as one
            # killed from outside does, reading 0.
            killed = types.SimpleNamespace(returncode=0, poll=lambda: 0)
            with open(window.exit_code_file(), "w") as written:
                written.write("0\n")
            with self.assertRaises(Stop) as stopped:
                window.close(killed)
            self.assertEqual(stopped.exception.reason, "the program ended before it was asked to close its window, "
                                                       "with exit code 0 as Windows reports it")
        finally:
            window.exit_code_file = named
            os.remove(os.path.join(folder, "exit-code"))
            os.rmdir(folder)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
