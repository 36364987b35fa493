#!/usr/bin/env python3
"""A command's private virtual display: its own, for the block only, and
outliving what draws on it when a stop comes."""
import os
import signal
import subprocess
import sys
import unittest

from tessolv import display, keeper


def opens(env):
    return subprocess.run(["xdpyinfo"], env=env, capture_output=True, timeout=30).returncode == 0


class Virtual(unittest.TestCase):
    def test_private_and_for_the_block(self):
        before = {name: os.environ.get(name) for name in ("DISPLAY", "XAUTHORITY")}
        try:
            with display.virtual():
                self.assertRegex(os.environ["DISPLAY"], r"^:\d+$")
                self.assertTrue(opens(os.environ), "the display's own cookie did not open it")
                self.assertFalse(opens(dict(os.environ, XAUTHORITY=os.devnull)),
                                 "a client without the cookie opened it")
                shown, cookie = os.environ["DISPLAY"], os.environ["XAUTHORITY"]
            self.assertEqual({name: os.environ.get(name) for name in before}, before)
            self.assertFalse(opens(dict(os.environ, DISPLAY=shown, XAUTHORITY=cookie)),
                             "the display outlived its block")
        finally:
            keeper.finish()


# A command with a client of its display that takes a while to end on
# SIGTERM, as Wine's processes do: it says when the client is connected.
DRAWING = """import subprocess, sys, time
from tessolv import display, entry, keeper, processes
keeper.GRACE = 0.5
def body():
    with display.virtual(), processes.started(["sh", "-c", "trap '' TERM; exec xprop -root -spy"],
                                               stdout=subprocess.PIPE) as client:
        client.stdout.readline()
        print("connected", flush=True)
        time.sleep(60)
sys.exit(entry.run("probe", body))
"""


class TwoAtOnce(unittest.TestCase):
    def test_each_opened_by_its_own_cookie_alone(self):
        try:
            with display.virtual():
                first = dict(os.environ)
                with display.virtual():
                    second = dict(os.environ)
                    self.assertNotEqual(first["XAUTHORITY"], second["XAUTHORITY"])
                    self.assertTrue(opens(first) and opens(second), "a display's own cookie did not open it")
                    self.assertFalse(opens(dict(second, DISPLAY=first["DISPLAY"])),
                                     "the second display's cookie opened the first")
                    self.assertFalse(opens(dict(first, DISPLAY=second["DISPLAY"])),
                                     "the first display's cookie opened the second")
        finally:
            keeper.finish()


class OnAStop(unittest.TestCase):
    def test_what_draws_on_it_ends_first(self):
        probe = subprocess.Popen([sys.executable, "-B", "-c", DRAWING], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        self.assertEqual(probe.stdout.readline(), "connected\n")
        probe.send_signal(signal.SIGTERM)
        _, said = probe.communicate(timeout=60)
        self.assertEqual(said.splitlines()[-1], "probe: stopped by SIGTERM")
        self.assertNotIn("X connection", said)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
