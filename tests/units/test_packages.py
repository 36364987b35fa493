#!/usr/bin/env python3
"""The install's apt and dpkg steps beside another install."""
import os
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from tessolv import keeper, packages
from tessolv.stops import Stop

# A dpkg that another install's step beats to its lock the first time, as
# dpkg says it, and that fails for itself where asked; it notes each run.
DPKG = """#!/bin/sh
echo ran >> "$RUNS/runs"
if [ ! -e "$RUNS/first" ]; then
    touch "$RUNS/first"
    echo "dpkg: error: dpkg frontend lock was locked by another process with pid 4242" >&2
    exit 2
fi
[ -n "$FAILS" ] && { echo "dpkg: error: something else" >&2; exit 2; }
touch "$RUNS/done"
"""


class BesideAnotherInstall(unittest.TestCase):
    def test_a_lock_taken_between_the_steps_is_waited_for(self):
        # (whether dpkg then fails for itself, whether the step succeeds)
        for fails, succeeds in (("", True), ("yes", False)):
            with self.subTest(fails=fails), tempfile.TemporaryDirectory() as runs:
                dpkg = Path(runs) / "dpkg"
                dpkg.write_text(DPKG)
                dpkg.chmod(0o755)
                with mock.patch.dict(os.environ, PATH=f"{runs}:{os.environ['PATH']}", RUNS=runs, FAILS=fails):
                    if succeeds:
                        packages.step("dpkg could not finish", [], ["dpkg", "--configure", "-a"],
                                      [os.path.join(runs, "lock")])
                        self.assertTrue((Path(runs) / "done").exists())
                    else:
                        with self.assertRaises(Stop):
                            packages.step("dpkg could not finish", [], ["dpkg", "--configure", "-a"],
                                          [os.path.join(runs, "lock")])
                    # Run again once, for the lock: a failure of its own is
                    # not another install's.
                    self.assertEqual((Path(runs) / "runs").read_text(), "ran\nran\n")


# A dpkg-query that reports each package asked for installed, but those
# NOT_INSTALLED names.
DPKG_QUERY = """#!/bin/sh
shift 3
for package; do
    case " $NOT_INSTALLED " in
        *" $package "*) echo "$package deinstall ok config-files" ;;
        *) echo "$package install ok installed" ;;
    esac
done
"""


class WhatACommandNeeds(unittest.TestCase):
    def test_only_its_own_packages_are_missed(self):
        # Those the tests or the benchmarks alone need missing: (what for,
        # what is missed)
        rows = [(packages.RUN, []), (packages.RELEASE, []), (packages.TESTS, ["googletest", "pyflakes3"]),
                (packages.BENCHMARKS, ["libglm-dev", "valgrind"])]
        with tempfile.TemporaryDirectory() as folder:
            query = Path(folder) / "dpkg-query"
            query.write_text(DPKG_QUERY)
            query.chmod(0o755)
            with mock.patch.dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}",
                                 NOT_INSTALLED="valgrind libglm-dev googletest pyflakes3"):
                for needed, missed in rows:
                    with self.subTest(needed=needed):
                        self.assertEqual(packages.missing(needed), missed)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
