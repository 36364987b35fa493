#!/usr/bin/env python3
"""The window as the commands measure and read it: the window tool's
rectangle taken only where whole, and a captured picture's pixels."""
import os
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from tessolv import keeper, window
from tessolv.stops import Stop


class WindowRect(unittest.TestCase):
    def rect(self, said, code=0):
        """Return window_rect over a Wine that prints `said` and exits with
        `code`, in front on PATH."""
        with tempfile.TemporaryDirectory() as folder:
            wine = Path(folder) / "wine"
            wine.write_text(f"#!/bin/sh\nprintf '%s\\n' '{said}'\nexit {code}\n")
            wine.chmod(0o755)
            window.wine.launcher.cache_clear()
            try:
                with mock.patch.dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}"):
                    return window.window_rect("run")
            finally:
                window.wine.launcher.cache_clear()

    def test_only_a_whole_rectangle_of_numbers(self):
        self.assertEqual(self.rect("window 100 80 656 519 client 108 111 640 480"), ["108", "111", "640", "480"])
        self.assertEqual(self.rect("window -8 -31 656 519 client 0 0 640 480"), ["0", "0", "640", "480"])
        # (what the tool said, its exit code)
        for said, code in (("window 100 80 656 519 client 108 111 640", 0), ("", 1),
                           ("window 100 80 656 519 client 108 111 640 x480", 0),
                           ("window 100 80 656 519 client 108 111 640 480", 1)):
            with self.subTest(said=said, code=code), self.assertRaises(Stop) as stopped:
                self.rect(said, code)
            self.assertEqual(stopped.exception.reason, "the window tool could not find the window to measure it")


class ReadPpm(unittest.TestCase):
    def test_pixels_by_place(self):
        width, height, pixel = window.read_ppm(b"P6\n2 1\n255\n" + bytes([0, 0, 64, 255, 128, 0]))
        self.assertEqual((width, height, pixel(0, 0), pixel(1, 0)), (2, 1, window.CLEAR_BLUE, (255, 128, 0)))
        self.assertIsNone(window.read_ppm(b"not a picture"))


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
