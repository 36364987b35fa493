"""Builds everything and runs the test suite through CTest, the Windows tests
under Wine on every platform of the Wine runner, on a private virtual
display. The options below choose the cases as ctest's do (see 'ctest
--help'); a selection of no case fails, saying so. Says how many cases run,
and on which platforms, before they start. Exits non-zero, saying
so in its last line, when a case fails. Two test commands of one clone take
turns. A TESSOLV_PLATFORM or WINEDEBUG of the user's reaches no case."""
import argparse
import collections
import contextlib
import json
import os
import re
import shlex
import subprocess
import tempfile
import time

from . import building, display, keeper, limits, locks, packages, places, prefixes, servers, wine
from .keeper import CASES_TEMP, work_folder
from .processes import output, run_relayed, started
from .stops import Stop, first_few
from .system import usable_cpus

ENVIRONMENT = """Labels:
  wine-gl-11_0, wine-gl-10_0, wine-vulkan-11_0, wine-vulkan-10_0
                    the cases on each of Wine's own platforms ("wine": all)
  dxvk-11_0, dxvk-10_0, dxvk-9_3
                    the cases on each DXVK platform ("dxvk": all)
  e2e               the program on the display, on each platform
  commands          the commands as a user meets them
  units             the commands' package, module by module
  build             the build, and the sources' layers
  package           the release
  host              the camera math, built for Linux

Environment:
  TESSOLV_DXVK_DIR  the x64 folder of DXVK 2.6.2's release archive: the suite
                    runs on the DXVK platforms too (left out when unset)
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"""

def positive(text):
    if not text.isdigit() or int(text) == 0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number above 0")
    return text


# ctest's options a user needs, passed on as given: (flags, metavar, type,
# help). Those that choose the cases first.
SELECTION_OPTIONS = [
    (["-R", "--tests-regex"], "REGEX", str, "run the cases whose names match"),
    (["-E", "--exclude-regex"], "REGEX", str, "leave out the cases whose names match"),
    (["-L", "--label-regex"], "REGEX", str, "run the cases whose labels match (see below)"),
    (["-LE", "--label-exclude"], "REGEX", str, "leave out the cases whose labels match"),
]
CTEST_OPTIONS = SELECTION_OPTIONS + [
    (["-j", "--parallel"], "N", positive, "run N cases at once (default: one per CPU the command may use)"),
    (["--repeat"], "MODE:N", str, "run each case again, as ctest's --repeat"),
    (["--timeout"], "SECONDS", positive, "a time limit for each case that sets none of its own, as ctest's --timeout"),
]
CTEST_FLAGS = [
    (["--stop-on-failure"], "stop at the first case that fails"),
    (["-V", "--verbose"], "show every case's output"),
    (["-VV", "--extra-verbose"], "show more of ctest's own workings too"),
    (["--rerun-failed"], "run only the cases that failed last time"),
    (["-N", "--show-only"], "list the cases that would run, as they would run, and run none"),
]
# What the command keeps of ctest's output itself.
QUIET = (["-Q", "--quiet"], "show nothing but the summary")
# Settings of the user's that would reach every case: each case names its
# own platform, and Wine's trace channels are the cases' own to choose.
USER_SETTINGS = ["TESSOLV_PLATFORM", "WINEDEBUG"]


def arguments(parser):
    for flags, metavar, kind, help_text in CTEST_OPTIONS:
        parser.add_argument(*flags, metavar=metavar, type=kind, help=help_text, dest=flags[-1])
    for flags, help_text in CTEST_FLAGS + [QUIET]:
        parser.add_argument(*flags, action="store_true", help=help_text, dest=flags[-1])


def parallel(args):
    """Return how many cases run at once."""
    return int(vars(args)["--parallel"] or usable_cpus())


def passed_on(given, options, flags):
    """Return CTest's arguments for those of the options and flags given."""
    chosen = [[names[-1], given[names[-1]]] for names, _, _, _ in options if given[names[-1]] is not None]
    chosen += [[names[-1]] for names, _ in flags if given[names[-1]]]
    return [part for option in chosen for part in option]


def selection_arguments(args):
    """Return CTest's arguments that choose the cases."""
    return passed_on(vars(args), SELECTION_OPTIONS, [flag for flag in CTEST_FLAGS if flag[0] == ["--rerun-failed"]])


def ctest_arguments(args, jobs):
    return passed_on(dict(vars(args), **{"--parallel": str(jobs)}), CTEST_OPTIONS, CTEST_FLAGS)


FAILED_LOG = places.BUILD / "Testing" / "Temporary" / "LastTestsFailed.log"
# Written as a run of the cases begins, with the command that runs them,
# and removed once CTest has ended it: CTest writes down the cases that
# failed only at its end, and a run cut off before leaves this instead.
CUT_OFF = places.BUILD / "Testing" / "Temporary" / "tessolv-run-cut-off"


def failed_cases(since=0):
    """Return the cases that the last run failed, as CTest wrote them down
    after `since` (a time in nanoseconds), those readying a platform first."""
    try:
        if FAILED_LOG.stat().st_mtime_ns < since:
            return []
        lines = FAILED_LOG.read_text(errors="replace").splitlines()
    except OSError:
        return []
    names = [line.split(":", 1)[1] for line in lines if ":" in line]
    return sorted(names, key=lambda name: not name.endswith("/Wine.PlatformIsReady"))


def to_run_again():
    """Return whether the last run left cases to run again: stop where it
    was cut off before CTest wrote them down, or where they are DXVK's and
    the DXVK platforms are left out."""
    if CUT_OFF.exists():
        raise Stop(f"the last run ended before its cases did, and CTest wrote down none that failed: run it again "
                   f"({CUT_OFF.read_text().strip()})")
    failed = failed_cases()
    if failed and not wine.dxvk_folder() and all(name.startswith("dxvk-") for name in failed):
        raise Stop(f"the cases to run again are DXVK's, and the DXVK platforms are left out: {DXVK_LEFT_OUT}")
    return bool(failed)


DXVK_LEFT_OUT = "TESSOLV_DXVK_DIR names no DXVK (see the README)"


def main(args):
    keeper.work_in(places.BUILD_TEMP)
    for name in USER_SETTINGS:
        os.environ.pop(name, None)
    # Every case may run on one platform, and so on one Wine server.
    jobs = limits.raise_limit_for_cases(parallel(args), chosen=vars(args)["--parallel"] is not None)
    packages.install(packages.TESTS)
    refuse_what_ctest_refuses(args)
    listing, quiet = vars(args)["--show-only"], vars(args)["--quiet"]
    # The suite's Wine servers and their desktops live on this command's
    # display, and its cases run what the build made.
    with locks.locked(places.test_command_lock(), "another test command of this clone to end"):
        # CTest keeps its list of failed cases after a run that failed none,
        # and given --rerun-failed and no list it runs every case: the list
        # is read by CTest only where it was asked to run them again, and
        # removed wherever no case failed.
        # The mark of a run cut off is this run's own to remove: a listing, or
        # a run again, leaves an earlier run's.
        ends_its_mark = False
        if vars(args)["--rerun-failed"]:
            if not to_run_again():
                print("No case failed in the last run: there is none to run again.")
                return 0
        elif not listing:
            FAILED_LOG.unlink(missing_ok=True)
            CUT_OFF.parent.mkdir(parents=True, exist_ok=True)
            CUT_OFF.write_text(shlex.join(["./test.sh", *selection_arguments(args)]) + "\n")
            ends_its_mark = True
        # A DXVK folder that holds no DXVK is named before the configure,
        # which would fail on it.
        wine.dxvk_folder()
        building.build(quiet=quiet)
        platforms = wine.test_platforms()
        began = time.time_ns()
        # The cases' temporary files go with the command's own.
        cases_temp = os.path.join(work_folder(), "cases")
        os.mkdir(cases_temp)
        os.environ[CASES_TEMP] = cases_temp
        # Each platform a selected case runs on is made ready by the suite's
        # own first case on it, and its Wine ended by its last; where the run
        # is cut off, they end with the command, before its display does.
        # What a case cut off leaves running in prefixes of its own carries
        # the command's mark, and goes with the rest it started.
        with display.virtual(), servers.servers_ended(platforms), contextlib.ExitStack() as desktop:
            # CTest lists the programs' cases on the default platform when it
            # starts, each listing as quick as a held Wine makes it.
            prefixes.ready(wine.DEFAULT)
            servers.open_desktop(wine.DEFAULT, lambda argv, **popen: desktop.enter_context(started(argv, **popen)))
            if not quiet:
                # Said before CTest's two silences: while it lists the
                # programs' cases, and until the first case it runs ends.
                print("CTest lists the test programs' cases under Wine first (some 5 s)...", flush=True)
            chosen = listed_cases(selection_arguments(args))
            if chosen == []:
                if ends_its_mark:
                    CUT_OFF.unlink(missing_ok=True)
                raise Stop(no_case_matches(args))
            if chosen and not quiet and not listing:
                print(what_runs(chosen, platforms, jobs), flush=True)
            code = run_ctest(ctest_arguments(args, jobs), quiet)
        if ends_its_mark:
            CUT_OFF.unlink(missing_ok=True)
        if code == 0 and not listing:
            FAILED_LOG.unlink(missing_ok=True)
    on_a_platform = tuple(platform + "/" for platform in wine.TEST_PLATFORMS)
    if not wine.dxvk_folder() and any(name.startswith(on_a_platform) for name in chosen or []):
        print(f"The DXVK platforms were left out: {DXVK_LEFT_OUT}.")
    if code != 0:
        failed = failed_cases(began)
        named = (f": {first_few(failed, 3)} failed" if failed
                 else "; the lines above say why")
        raise Stop(f"the suite failed (CTest's exit code {code}){named}")


def no_case_matches(args):
    """Return the reason a selection of no case gives."""
    chosen = [f"{flags[0]} {vars(args)[flags[-1]]}" for flags, _, _, _ in SELECTION_OPTIONS if vars(args)[flags[-1]]]
    left_out = (f"; the DXVK platforms are left out, for {DXVK_LEFT_OUT}"
                if not wine.dxvk_folder() and "dxvk" in " ".join(chosen) else "")
    return f"no case matches {' '.join(chosen) or 'the selection'}{left_out}"


# The options whose values CTest checks: its regular expressions, and
# --repeat.
CHECKED_BY_CTEST = [flags for flags, _, kind, _ in CTEST_OPTIONS if kind is str]


def refuse_what_ctest_refuses(args):
    """Stop, with 2, where CTest would refuse a value given (a regular
    expression it cannot compile, a --repeat it does not take), asked of
    CTest itself over a folder of no cases, before anything is built."""
    empty = tempfile.mkdtemp(prefix="no-cases-", dir=work_folder())
    for flags in CHECKED_BY_CTEST:
        value = vars(args)[flags[-1]]
        if value is None:
            continue
        said, code = output(["ctest", "--test-dir", empty, "-N", flags[-1], value], 30, stderr=subprocess.STDOUT)
        refused = re.search(r"^(?:RegularExpression::compile\(\)|CMake Error): (.*)$", said or "", re.MULTILINE)
        if code != 0 or refused:
            raise Stop(f"ctest refuses {flags[0]} {value}: "
                       f"{refused.group(1) if refused else f'it ended with {code}'}", 2)


def listed_cases(arguments, folder=places.BUILD):
    """Return the names of the cases CTest runs, given `arguments`: those
    chosen, and those that ready and end what they need (its fixtures),
    which only its listing as JSON includes; None where CTest could not list
    them. Its listings of the programs' cases are then made, for the run
    that follows: each program's once."""
    with tempfile.TemporaryDirectory(prefix="listings-", dir=work_folder()) as kept:
        said, code = output(["ctest", "--test-dir", folder, "--show-only=json-v1", *arguments], 300,
                            env=dict(os.environ, **{places.LISTINGS: kept}))
    try:
        return [case["name"] for case in json.loads(said)["tests"]] if code == 0 else None
    except (ValueError, KeyError, TypeError):
        return None


def what_runs(names, platforms, jobs):
    """Return a line that says how many of the cases named run, on which
    platforms, and how many at once."""
    on = {platform: sum(name.startswith(platform + "/") for name in names) for platform in platforms}
    on = {platform: count for platform, count in on.items() if count}
    once = len(names) - sum(on.values())
    if len(set(on.values())) == 1 and len(on) > 1:
        parts = [f"{next(iter(on.values()))} on each of {len(on)} platforms ({', '.join(on)})"]
    else:
        parts = [f"{count} on {platform}" for platform, count in on.items()]
    parts += [f"{once} that {'runs' if once == 1 else 'run'} once"] if once else []
    return (f"Running {len(names)} case{'s' if len(names) != 1 else ''}, {min(jobs, len(names))} at once: "
            f"{and_list(parts)}...")


def and_list(words):
    return ", ".join(words[:-1]) + " and " + words[-1] if len(words) > 1 else "".join(words)


# CTest's summary, from its share of cases passed on.
SUMMARY = re.compile(r"^\d+% tests passed")
# The most lines of CTest's summary a quiet run shows.
SUMMARY_LINES = 2000


def run_ctest(arguments, quiet):
    """Run CTest, its output relayed as it comes, or, where `quiet`, only its
    summary at the end: the lines from the share of cases passed on; return its
    exit code."""
    summary = collections.deque(maxlen=SUMMARY_LINES)

    def watch(line):
        # The last summary is CTest's own: a case's output may hold one of a
        # run of its own.
        if SUMMARY.match(line):
            summary.clear()
            summary.append(line)
        elif summary:
            summary.append(line)
    code, tail = run_relayed(["ctest", "--test-dir", places.BUILD, "--output-on-failure", "--no-tests=error",
                              *arguments], quiet, watch if quiet else None)
    if quiet:
        print("".join(line + "\n" for line in summary) if summary else tail[-2000:], end="", flush=True)
    return code
