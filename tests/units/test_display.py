#!/usr/bin/env python3
"""A command's private virtual display: its own, for the block only."""
import os
import subprocess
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


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
