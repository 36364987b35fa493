#!/usr/bin/env python3
"""A stop signal turned into Stop, the first one only."""
import os
import signal
import unittest

from tessolv import keeper, stops


class StopOnSignals(unittest.TestCase):
    def setUp(self):
        saved = {number: signal.getsignal(number) for number in stops.STOP_SIGNALS}
        self.addCleanup(lambda: [signal.signal(number, handler) for number, handler in saved.items()])

    def test_the_first_stops_and_the_later_ones_are_dropped(self):
        for number in stops.STOP_SIGNALS:
            with self.subTest(signal=number.name):
                firsts = []
                stops.stop_on_signals(first=firsts.append)
                with self.assertRaises(stops.Stop) as stopped:
                    # Delivered to this process before the call returns.
                    os.kill(os.getpid(), number)
                self.assertEqual((stopped.exception.code, stopped.exception.reason),
                                 (128 + number, f"stopped by {number.name}"))
                self.assertEqual(firsts, [number])
                # A later one, of any kind, is caught and dropped: not
                # ignored, which the processes the cleanup starts would
                # inherit.
                for later in stops.STOP_SIGNALS:
                    os.kill(os.getpid(), later)
                    self.assertNotEqual(signal.getsignal(later), signal.SIG_IGN)
                self.assertEqual(firsts, [number])

    def test_how_a_process_ended_reads(self):
        for code, told in ((0, "exit code 0"), (3, "exit code 3"), (-9, "signal 9 (SIGKILL)"),
                           (-11, "signal 11 (SIGSEGV)"), (-40, "signal 40")):
            with self.subTest(code=code):
                self.assertEqual(stops.how_ended(code), told)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
