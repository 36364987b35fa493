#!/usr/bin/env python3
"""The frame rate measure-fps.sh reports: Wine's first total past the time
asked, never the 0 of the first present, or a failure that says why."""
import tempfile
import types
import unittest

from tessolv import fps_command, keeper
from tessolv.stops import Stop

FIRST = b"0118:trace:fps:wglSwapBuffers @ approx 0.00fps, total 0.00fps\n"
EARLY = b"0118:trace:fps:wglSwapBuffers @ approx 300.00fps, total 290.00fps\n"
LATE = b"0118:trace:fps:wglSwapBuffers @ approx 310.00fps, total 305.50fps\n"
PRESENT = b"0118:trace:fps:wined3d_cs_exec_present 00000000003A6B10 @ approx 310.00fps\n"
RUNNING = types.SimpleNamespace(poll=lambda: None)


class TotalAfterTheTimeAsked(unittest.TestCase):
    def total(self, before, after):
        with tempfile.NamedTemporaryFile() as log:
            log.write(before + after)
            log.flush()
            return fps_command.total_after(log.name, len(before), RUNNING, 1)

    def test_the_first_total_past_the_time(self):
        # (written before the time was over, written after it, the total)
        rows = [(EARLY, LATE, 305.5), (b"", FIRST + PRESENT + LATE, 305.5),
                (FIRST + EARLY, PRESENT + LATE + EARLY, 305.5)]
        for before, after, total in rows:
            with self.subTest(before=before, after=after):
                self.assertEqual(self.total(before, after), total)

    def test_none_past_the_time_fails(self):
        fps_command.TOTAL_WAIT, wait = 0.2, fps_command.TOTAL_WAIT
        try:
            for before, after in ((EARLY, b""), (b"", FIRST + PRESENT), (EARLY, LATE[:-1])):
                with self.subTest(before=before, after=after), self.assertRaises(Stop) as stopped:
                    self.total(before, after)
                self.assertIn("Wine reported no count of presents", stopped.exception.reason)
        finally:
            fps_command.TOTAL_WAIT = wait


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
