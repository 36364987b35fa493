#!/usr/bin/env python3
"""How every program of the package runs: the folders and caches the
environment names and the temporary folder a test command gives its cases,
as each program of the package, and each case, sees them; and its end where
the reader of its output leaves."""
import os
import signal
import subprocess
import sys
import tempfile
import unittest

from tessolv import keeper

# A program of the package that prints what it was given.
PROBE = """import os, sys, tempfile
from tessolv import entry, places
def body():
    print(tempfile.gettempdir(), os.environ["XDG_CACHE_HOME"], places.cases_prefixes(), places.wine_dir(),
          places.base_prefix())
sys.exit(entry.run("probe", body))
"""


def probe(**settings):
    env = {name: value for name, value in os.environ.items()
           if name not in ("TESSOLV_WINE_DIR", "TESSOLV_WINE_BASE", "TESSOLV_CASES_TEMP", "XDG_CACHE_HOME")}
    # Run from /, outside the build tree, where a relative folder setting means
    # another folder than in the sources.
    env["PYTHONPATH"] = os.pathsep.join(map(os.path.abspath, env["PYTHONPATH"].split(os.pathsep)))
    done = subprocess.run([sys.executable, "-B", "-c", PROBE], env=dict(env, **settings), capture_output=True,
                          text=True, timeout=60, cwd="/")
    return done.stdout.split(), done.stderr


class WhatAProgramIsGiven(unittest.TestCase):
    def test_the_folders_it_works_in(self):
        build = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")
        with tempfile.TemporaryDirectory() as given:
            # (the settings, the temporary folder, the caches, the cases'
            # prefixes, the prefixes, the base they are made from)
            # Python's own temporary folder.
            system = subprocess.run([sys.executable, "-c", "import tempfile; print(tempfile.gettempdir())"],
                                    capture_output=True, text=True, timeout=60).stdout.strip()
            case = f"{build}/tmp/tessolv-x/cases/wine"
            rows = [({}, system, f"{build}/wine/cache", f"{build}/tests", f"{build}/wine", f"{build}/wine-base"),
                    ({"TESSOLV_WINE_DIR": "wine-of-mine"}, system, "/wine-of-mine/cache", "/wine-of-mine/e2e",
                     "/wine-of-mine", "/wine-of-mine/base"),
                    ({"TESSOLV_CASES_TEMP": given}, given, f"{build}/wine/cache", f"{build}/tests", f"{build}/wine",
                     f"{build}/wine-base"),
                    # A case's own, in the test command's work folder, and
                    # one with a base of its own.
                    ({"TESSOLV_WINE_DIR": case}, system, f"{case}/cache", f"{case}/e2e", case, f"{build}/wine-base"),
                    ({"TESSOLV_WINE_DIR": case, "TESSOLV_WINE_BASE": "base-of-mine"}, system, f"{case}/cache",
                     f"{case}/e2e", case, "/base-of-mine")]
            for settings, temp, caches, cases, prefixes, base in rows:
                with self.subTest(settings=settings):
                    seen, said = probe(**settings)
                    self.assertEqual(seen, [temp, caches, cases, prefixes, base], said)


# A program of the package that writes many lines after its first, a
# child's relayed by the command itself or, as the child goes on, by a
# thread of its own.
WRITER = """import sys
from tessolv import entry, processes, relay
def body(how):
    print("first", flush=True)
    if how == "by the command":
        processes.run(["seq", "1000000"])
    else:
        with relay.relayed(sys.stdout) as out:
            processes.run(["sh", "-c", "seq 1000000; sleep 0.5"], stdout=out)
sys.exit(entry.run("writer", body, sys.argv[1]))
"""


class AReaderThatLeaves(unittest.TestCase):
    def test_ends_the_program_quietly_as_by_sigpipe(self):
        for how in ("by the command", "by a thread"):
            with self.subTest(how):
                writer = subprocess.Popen([sys.executable, "-B", "-c", WRITER, how], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, text=True)
                self.assertEqual(writer.stdout.readline(), "first\n")
                writer.stdout.close()
                said = writer.stderr.read()
                writer.stderr.close()
                self.assertEqual((writer.wait(60), said), (128 + signal.SIGPIPE, ""))


class WhatATestCommandGivesItsCases(unittest.TestCase):
    @unittest.skipUnless(keeper.marks(os.environ), "run by no test command")
    def test_a_temporary_folder_in_its_work_folder(self):
        # This case is one of them: the last folder its environment names is
        # the test command's, whose cases' files go with its own.
        self.assertEqual(os.environ.get(keeper.CASES_TEMP), os.path.join(keeper.marks(os.environ)[-1], "cases"))
        self.assertEqual(tempfile.gettempdir(), os.environ[keeper.CASES_TEMP])


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
