"""Builds everything and runs the test suite through CTest, the Windows tests
under Wine on every platform of the Wine runner, on a private virtual
display. The options below choose the cases as ctest's do (see 'ctest
--help'); a selection of no case fails. Exits non-zero, saying so in its
last line, when a case fails. Two test commands of one clone take turns."""
import contextlib
import os

import building
import display
import locks
import packages
import places
import wine
from processes import Stop, run, started

ENVIRONMENT = """Environment:
  TESSOLV_DXVK_DIR  the x64 folder of DXVK 2.6.2's release archive: the suite
                    runs on the DXVK platforms too (left out when unset)
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"""

# ctest's options a user needs, passed on as given: (flags, metavar, help).
CTEST_OPTIONS = [
    (["-R", "--tests-regex"], "REGEX", "run the cases whose names match"),
    (["-E", "--exclude-regex"], "REGEX", "leave out the cases whose names match"),
    (["-L", "--label-regex"], "REGEX", "run the cases whose labels match"),
    (["-LE", "--label-exclude"], "REGEX", "leave out the cases whose labels match"),
    (["-j", "--parallel"], "N", "run N cases at once (default: one a core)"),
    (["--repeat"], "MODE:N", "run each case again, as ctest's --repeat"),
    (["--timeout"], "SECONDS", "a time limit for every case"),
]
CTEST_FLAGS = [
    (["--stop-on-failure"], "stop at the first case that fails"),
    (["-V", "--verbose"], "show every case's output"),
    (["-VV", "--extra-verbose"], "show more of ctest's own workings too"),
    (["-Q", "--quiet"], "show nothing but the summary"),
    (["--rerun-failed"], "run only the cases that failed last time"),
]


def arguments(parser):
    for flags, metavar, help_text in CTEST_OPTIONS:
        parser.add_argument(*flags, metavar=metavar, help=help_text, dest=flags[-1])
    for flags, help_text in CTEST_FLAGS:
        parser.add_argument(*flags, action="store_true", help=help_text, dest=flags[-1])


def ctest_arguments(args):
    given = vars(args)
    chosen = [[flags[-1], given[flags[-1]]] for flags, _, _ in CTEST_OPTIONS if given[flags[-1]] is not None]
    chosen += [[flags[-1]] for flags, _ in CTEST_FLAGS if given[flags[-1]]]
    if given["--parallel"] is None:
        chosen.append(["--parallel", str(os.cpu_count() or 2)])
    return [part for option in chosen for part in option]


FAILED_LOG = places.BUILD / "Testing" / "Temporary" / "LastTestsFailed.log"


def failed_cases():
    """The cases the last run failed, those readying a platform first."""
    try:
        lines = FAILED_LOG.read_text().splitlines()
    except OSError:
        return []
    names = [line.split(":", 1)[1] for line in lines if ":" in line]
    return sorted(names, key=lambda name: not name.endswith("/Wine.PlatformIsReady"))


def main(args):
    packages.install()
    # The suite's Wine servers and their desktops live on this command's
    # display, and its cases run what the build made.
    with locks.held(places.test_command_lock(), "another test command of this clone to end"):
        building.build()
        platforms = wine.test_platforms()
        # Each platform a selected case runs on is made ready by the suite's
        # own first case on it, and its Wine ended by its last; where the run
        # is cut off, they end with the command, before its display does.
        FAILED_LOG.unlink(missing_ok=True)
        with display.virtual(), wine.servers_ended(platforms), contextlib.ExitStack() as held:
            # CTest lists the programs' cases on the default platform when it
            # starts, each listing as quick as a held Wine makes it.
            wine.hold(wine.DEFAULT, lambda argv, **popen: held.enter_context(started(argv, **popen)))
            code = run(["ctest", "--test-dir", places.BUILD, "--output-on-failure", "--no-tests=error",
                        *ctest_arguments(args)])
    if not wine.dxvk_folder():
        print("The DXVK platforms were left out: TESSOLV_DXVK_DIR names no DXVK (see the README).")
    if code != 0:
        failed = failed_cases()
        named = (f": {', '.join(failed[:3])}{' and more' if len(failed) > 3 else ''} failed" if failed
                 else "; the lines above say why")
        raise Stop(f"the suite failed (CTest's exit code {code}){named}")
