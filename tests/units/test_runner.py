#!/usr/bin/env python3
"""The Wine runner's command line: what it refuses before it makes anything,
the platforms it names, and the program's own arguments passed on whole."""
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

from tessolv import keeper, runner_command

# DXVK's folder, where the suite is given one.
DXVK = os.environ.get("TESSOLV_DXVK_DIR")


def runner(*arguments, **settings):
    """Run the runner; return its exit code and all it said."""
    env = {name: value for name, value in os.environ.items() if name not in ("TESSOLV_DXVK_DIR", "TESSOLV_PLATFORM")}
    done = subprocess.run([sys.executable, "-B", "-m", "tessolv", "wine-run.sh", *arguments], env=dict(env, **settings),
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


class CommandLine(unittest.TestCase):
    def test_refused_before_anything_is_made(self):
        # (the arguments, the settings, the end of the last line)
        rows = [(["--prefix", "a.exe"], {}, "--prefix takes no program (see --help)"),
                (["--platforms", "a.exe"], {}, "--platforms takes no program (see --help)"),
                ([], {}, "a program to run, --prefix, --make-prefix or --platforms is needed (see --help)"),
                (["--platforms"], {"TESSOLV_DXVK_DIR": "/no/dxvk"},
                 "TESSOLV_DXVK_DIR is /no/dxvk, which is not a folder; it must name the x64 folder of DXVK's "
                 "release archive")]
        for arguments, settings, said in rows:
            with self.subTest(arguments=arguments, settings=settings), tempfile.TemporaryDirectory() as folder:
                wine_dir = os.path.join(folder, "wine")
                code, out = runner(*arguments, TESSOLV_WINE_DIR=wine_dir, **settings)
                self.assertEqual((code, out.strip().splitlines()[-1]), (2, f"wine-run.sh: {said}"))
                self.assertFalse(os.path.exists(wine_dir))

    def test_the_platforms_a_program_may_be_tested_on(self):
        rows = [({}, "gl-11_0 gl-10_0 vulkan-11_0 vulkan-10_0\n")]
        if DXVK:
            rows.append(({"TESSOLV_DXVK_DIR": DXVK},
                         "gl-11_0 gl-10_0 vulkan-11_0 vulkan-10_0 dxvk-11_0 dxvk-10_0 dxvk-9_3\n"))
        for settings, said in rows:
            with self.subTest(settings=settings):
                self.assertEqual(runner("--platforms", **settings), (0, said))

    def test_the_programs_arguments_as_given(self):
        # (the runner's command line, the program's arguments)
        rows = [(["a.exe", "x", "--", "y"], ["x", "--", "y"]),
                (["--", "a.exe", "--gtest_filter=x"], ["--gtest_filter=x"]),
                (["a.exe", "--", "--"], ["--", "--"]),
                (["a.exe"], [])]
        for given, passed in rows:
            with self.subTest(given=given), mock.patch.object(sys, "argv", ["tessolv", "wine-run.sh", *given]):
                self.assertEqual(runner_command.program_arguments("a.exe"), passed)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
