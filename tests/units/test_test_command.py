#!/usr/bin/env python3
"""The test command's dealings with CTest: the options it passes on, the
values it refuses as CTest would, the failed cases it reads back, and what
it says it runs."""
import argparse
import os
import tempfile
import time
import unittest
from pathlib import Path

from tessolv import keeper, test_command
from tessolv.stops import Stop


def parsed(*words):
    parser = argparse.ArgumentParser()
    test_command.arguments(parser)
    return parser.parse_args(words)


class OptionsPassedOn(unittest.TestCase):
    def test_as_given_and_none_of_its_own(self):
        # (the command's arguments, CTest's choice of cases, all CTest is given)
        rows = [([], [], ["--parallel", "3"]),
                (["-R", "a", "-E", "b", "-L", "dxvk", "-LE", "e2e"],
                 ["--tests-regex", "a", "--exclude-regex", "b", "--label-regex", "dxvk", "--label-exclude", "e2e"],
                 ["--tests-regex", "a", "--exclude-regex", "b", "--label-regex", "dxvk", "--label-exclude", "e2e",
                  "--parallel", "3"]),
                (["--rerun-failed", "-Q", "-N", "--repeat", "until-pass:2", "--timeout", "9"], ["--rerun-failed"],
                 ["--parallel", "3", "--repeat", "until-pass:2", "--timeout", "9", "--rerun-failed", "--show-only"]),
                (["-j", "7", "-V", "--stop-on-failure"], [],
                 ["--parallel", "3", "--stop-on-failure", "--verbose"])]
        for words, selection, given in rows:
            with self.subTest(words=words):
                args = parsed(*words)
                self.assertEqual(test_command.selection_arguments(args), selection)
                self.assertEqual(test_command.ctest_arguments(args, 3), given)


class RefusedAsCTestRefusesThem(unittest.TestCase):
    def test_values_ctest_cannot_take(self):
        # (the command's arguments, the start of the reason, or None where
        # CTest takes them)
        rows = [(["-R", "("], "ctest refuses -R (: Unmatched parentheses."),
                (["-E", "[a"], "ctest refuses -E [a: "),
                (["--repeat", "bogus"], "ctest refuses --repeat bogus: "),
                (["-R", "^gl-11_0/", "-L", "dxvk|e2e", "--repeat", "until-fail:3"], None)]
        for words, reason in rows:
            with self.subTest(words=words):
                try:
                    test_command.refuse_what_ctest_refuses(parsed(*words))
                    said = None
                except Stop as stop:
                    self.assertEqual(stop.code, 2)
                    said = stop.reason
                if reason is None:
                    self.assertIsNone(said)
                else:
                    self.assertTrue(said and said.startswith(reason), said)


class FailedCases(unittest.TestCase):
    def test_read_back_from_this_run_only_those_readying_a_platform_first(self):
        with tempfile.TemporaryDirectory() as folder:
            log = Path(folder) / "LastTestsFailed.log"
            old, test_command.FAILED_LOG = test_command.FAILED_LOG, log
            try:
                self.assertEqual(test_command.failed_cases(), [])
                log.write_text("12:gl-11_0/Pump.Quits\n3:gl-10_0/Wine.PlatformIsReady\n40:Units.keeper\n")
                self.assertEqual(test_command.failed_cases(),
                                 ["gl-10_0/Wine.PlatformIsReady", "gl-11_0/Pump.Quits", "Units.keeper"])
                # A list from before the run is an earlier run's.
                self.assertEqual(test_command.failed_cases(since=time.time_ns() + 10**9), [])
            finally:
                test_command.FAILED_LOG = old


class ToRunAgain(unittest.TestCase):
    def test_what_the_last_run_left(self):
        # (what the last run left: the failed cases CTest wrote down, the
        # command of a run cut off; whether DXVK is there; the answer, or
        # the start of the reason it stops)
        rows = [("", None, False, False),
                ("1:gl-11_0/Pump.Quits\n", None, False, True),
                ("1:gl-11_0/Pump.Quits\n", "./test.sh -R Pump", False,
                 "the last run ended before its cases did, and CTest wrote down none that failed: run it again "
                 "(./test.sh -R Pump)"),
                ("", "./test.sh", True, "the last run ended before its cases did"),
                ("1:dxvk-9_3/Pump.Quits\n2:dxvk-9_3/Wine.PlatformIsReady\n", None, False,
                 "the cases to run again are DXVK's, and the DXVK platforms are left out: TESSOLV_DXVK_DIR names no"),
                ("1:dxvk-9_3/Pump.Quits\n", None, True, True),
                ("1:dxvk-9_3/Pump.Quits\n2:Units.keeper\n", None, False, True)]
        with tempfile.TemporaryDirectory() as folder:
            saved = test_command.FAILED_LOG, test_command.CUT_OFF, test_command.wine.dxvk_folder
            self.addCleanup(lambda: (setattr(test_command, "FAILED_LOG", saved[0]),
                                     setattr(test_command, "CUT_OFF", saved[1]),
                                     setattr(test_command.wine, "dxvk_folder", saved[2])))
            test_command.FAILED_LOG, test_command.CUT_OFF = Path(folder) / "failed", Path(folder) / "cut-off"
            for failed, cut_off, dxvk, answer in rows:
                with self.subTest(failed=failed, cut_off=cut_off, dxvk=dxvk):
                    test_command.FAILED_LOG.write_text(failed)
                    test_command.CUT_OFF.unlink(missing_ok=True)
                    if cut_off:
                        test_command.CUT_OFF.write_text(cut_off + "\n")
                    test_command.wine.dxvk_folder = lambda: Path(folder) if dxvk else None
                    if isinstance(answer, bool):
                        self.assertEqual(test_command.to_run_again(), answer)
                        continue
                    with self.assertRaises(Stop) as stopped:
                        test_command.to_run_again()
                    self.assertTrue(stopped.exception.reason.startswith(answer), stopped.exception.reason)


# A build's cases as CTest reads them: a platform's Wine readied by a case of
# its own, a parameterised case on that platform, and a case that runs once.
CASES = """add_test([=[gl-11_0/Wine.PlatformIsReady]=] true)
set_tests_properties([=[gl-11_0/Wine.PlatformIsReady]=] PROPERTIES FIXTURES_SETUP wine-gl-11_0)
add_test([=[gl-11_0/Cases/Pump.Quits/Zero  # GetParam() = Zero]=] true)
set_tests_properties([=[gl-11_0/Cases/Pump.Quits/Zero  # GetParam() = Zero]=] PROPERTIES
                     FIXTURES_REQUIRED wine-gl-11_0)
add_test([=[Units.keeper]=] true)
"""


class ListedCases(unittest.TestCase):
    def test_those_chosen_and_those_they_need(self):
        with tempfile.TemporaryDirectory() as build:
            (Path(build) / "CTestTestfile.cmake").write_text(CASES)
            parameterised = "gl-11_0/Cases/Pump.Quits/Zero  # GetParam() = Zero"
            # (CTest's arguments, the cases it runs)
            rows = [([], ["gl-11_0/Wine.PlatformIsReady", parameterised, "Units.keeper"]),
                    (["-R", "Pump"], ["gl-11_0/Wine.PlatformIsReady", parameterised]),
                    (["-L", "nothing"], []),
                    # A listing CTest could not make.
                    (["-R", "("], None)]
            for arguments, names in rows:
                with self.subTest(arguments=arguments):
                    self.assertEqual(test_command.listed_cases(arguments, build), names)

    def test_made_with_one_folder_of_lists(self):
        # The folder in which the launcher keeps each program's list for the
        # rest of the listing: there while CTest lists, gone after.
        with tempfile.TemporaryDirectory() as build:
            seen = Path(build) / "seen"
            (Path(build) / "CTestTestfile.cmake").write_text(
                'if(IS_DIRECTORY "$ENV{TESSOLV_LISTINGS}")\n'
                f'  file(WRITE [=[{seen}]=] "$ENV{{TESSOLV_LISTINGS}}")\n'
                "endif()\n" + CASES)
            self.assertEqual(len(test_command.listed_cases([], build)), 3)
            self.assertTrue(seen.exists(), "CTest listed with no folder of lists")
            self.assertFalse(os.path.exists(seen.read_text()), "the folder of lists was left")


class WhatRuns(unittest.TestCase):
    def test_said_by_platform(self):
        platforms = ["gl-11_0", "gl-10_0", "dxvk-9_3"]
        # (the cases chosen, cases at once, what is said)
        rows = [(["gl-11_0/A", "gl-10_0/A", "dxvk-9_3/A", "Units.keeper", "Build.Layers"], 15,
                 "Running 5 cases, 5 at once: 1 on each of 3 platforms (gl-11_0, gl-10_0, dxvk-9_3) and 2 that run "
                 "once..."),
                (["gl-11_0/A", "gl-11_0/B", "dxvk-9_3/A", "Units.keeper"], 2,
                 "Running 4 cases, 2 at once: 2 on gl-11_0, 1 on dxvk-9_3 and 1 that runs once..."),
                (["gl-10_0/A"], 15, "Running 1 case, 1 at once: 1 on gl-10_0..."),
                # A case's name that begins like a platform's is not one of
                # its cases.
                (["gl-11_0.txt", "Units.keeper"], 4, "Running 2 cases, 2 at once: 2 that run once...")]
        for names, jobs, said in rows:
            with self.subTest(names=names):
                self.assertEqual(test_command.what_runs(names, platforms, jobs), said)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
