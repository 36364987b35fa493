#!/usr/bin/env python3
"""The tests' launcher, judging a case and listing a program's cases.

    launcher.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  listing-hangs-at-exit the tests' launcher listing the cases of a program
                        that hangs in its exit: ended within seconds, its
                        list used, and said so
  listed-once           within one listing by CTest, a program's list of
                        cases given again without Wine; outside one, and
                        for other arguments, Wine lists them each time
  case-verdict          the tests' launcher judging a case by the exit code
                        Windows reports and GoogleTest's result: a passed
                        case whose Wine the server kills in a slow teardown
                        passes; one whose Wine then ends by another signal,
                        one that crashes in its exit, one whose process is
                        killed part-way, and a run of no case fail; and, with
                        DXVK, one that crashes as DXVK 2.6.2's race ends a
                        process fails, named as that race
"""
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time

from script_checks import check, remove_tree, wine_process
from tessolv import places
from command_cases import LAUNCHER, TEARDOWNS, finish, read_until, run_from_command_line, start, teardown_library, \
    wine_stand_in


def listing_hangs_at_exit(build):
    program = os.path.join(build, "tests", "misbehaving.exe")
    started = time.monotonic()
    try:
        done = subprocess.run([*LAUNCHER, program, "--gtest_list_tests"], cwd=os.path.join(build, "bin"),
                              env=dict(os.environ, TESSOLV_MISBEHAVE="hang-at-exit"),
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        check(False, "the listing was not ended within 60 s")
        return
    took = time.monotonic() - started
    check(done.returncode == 0, f"the listing ended with {done.returncode}:\n{done.stderr[-2000:]}")
    check("Misbehaving.\n  IsListed" in done.stdout, f"the list is not on the output: {done.stdout!r}")
    check("ended it and used its list" in done.stderr, f"the launcher did not say it ended the listing: "
                                                       f"{done.stderr[-2000:]!r}")
    check(took < 30, f"the listing took {took:.1f} s")


def listed_once(build):
    program = os.path.join(build, "tests", "misbehaving.exe")
    work = tempfile.mkdtemp(prefix="tessolv-listed-once-")
    try:
        kept = os.path.join(work, "listings")
        os.mkdir(kept)
        # A Wine that fails at once, after the first listing: a list given
        # then was not Wine's.
        failing = wine_stand_in(os.path.join(work, "failing"), "*", "exit 1")
        # (the folder of lists, Wine's PATH, the arguments, whether it lists)
        rows = [(kept, os.environ["PATH"], [], True),
                (kept, f"{failing}:{os.environ['PATH']}", [], True),
                (kept, f"{failing}:{os.environ['PATH']}", ["--gtest_filter=Misbehaving.*"], False),
                (None, f"{failing}:{os.environ['PATH']}", [], False)]
        for folder, path, more, lists in rows:
            env = {name: value for name, value in os.environ.items() if name != places.LISTINGS}
            env.update(PATH=path, **({places.LISTINGS: folder} if folder else {}))
            done = subprocess.run([*LAUNCHER, program, "--gtest_list_tests", *more], cwd=os.path.join(build, "bin"),
                                  env=env, capture_output=True, text=True, timeout=120)
            row = f"{'with' if folder else 'without'} a folder of lists, {' '.join(more) or 'no more arguments'}"
            check((done.returncode == 0 and "Misbehaving.\n  IsListed" in done.stdout) == lists,
                  f"{row}: the listing ended with {done.returncode}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}")
    finally:
        remove_tree(work)


def case_verdict(build):
    """The launcher's verdict on a case is the exit code Windows reports and
    GoogleTest's result, whatever Wine's Unix process did but for a signal
    that is not the server's: (misbehaviour, the Unix side's teardown,
    whether the program is killed part-way, the cases chosen, the verdict,
    what the launcher says)."""
    rows = [
        ("", None, False, "Misbehaving.*", 0, None),
        # On DXVK, a crash that Wine reports as DXVK 2.6.2's race ends a
        # process: named so, and still a failure.
        ("dxvk-race", None, False, "Misbehaving.*", 1, "as DXVK 2.6.2's own race in its allocator ends a process"),
        ("", "slow", False, "Misbehaving.*", 0, "does not fail the case"),
        ("", "terminated", False, "Misbehaving.*", 1, "(SIGTERM), which is not Wine's server ending a slow teardown"),
        ("crash-at-exit", None, False, "Misbehaving.*", 1, "0xc0000005"),
        ("wait", None, True, "Misbehaving.*", 1, "did not run to the end of its cases"),
        ("", None, False, "NoSuchCase.*", 1, "ran no case"),
    ]
    work = tempfile.mkdtemp(prefix="tessolv-verdict-")
    try:
        # The wine that Wine's processes are started by, with the teardown
        # preloaded; the launcher takes the first wine on PATH.
        wrappers = {}
        for teardown in TEARDOWNS:
            library = teardown_library(work, teardown)
            wrappers[teardown] = wine_stand_in(os.path.join(work, teardown), "*",
                                               f"export LD_PRELOAD={shlex.quote(library)}")
        for misbehaviour, teardown, killed, chosen, verdict, said in rows:
            # The case's own folder marks its program apart from those of
            # other clones' suites, which run the same program side by side.
            if misbehaviour.startswith("dxvk-") and not os.environ.get("TESSOLV_DXVK_DIR"):
                continue
            env = dict(os.environ, TESSOLV_MISBEHAVE=misbehaviour, TESSOLV_VERDICT_CASE=work,
                       **({"TESSOLV_PLATFORM": "dxvk-11_0"} if misbehaviour.startswith("dxvk-") else {}))
            if teardown:
                env["PATH"] = f"{wrappers[teardown]}:{env['PATH']}"
            row = (f"{misbehaviour or 'a sound program'}{f', its Wine {teardown} in its teardown' if teardown else ''}"
                   f", {chosen}")
            out, code = verdict_of(build, env, killed, chosen)
            check(code == verdict, f"{row}: the launcher ended with {code}, not {verdict}:\n{out[-3000:]}")
            check(said is None or said in out, f"{row}: the launcher did not say {said!r}:\n{out[-3000:]}")
            check("[  PASSED  ]" in out or killed, f"{row}: the program did not pass its case:\n{out[-3000:]}")
    finally:
        remove_tree(work)


def verdict_of(build, env, killed, chosen):
    """The launcher's output and exit code on the misbehaving program's
    cases that `chosen` matches; with `killed`, its Unix process is sent
    SIGKILL once the case waits, as a process the kernel ends part-way."""
    launcher = start([*LAUNCHER, os.path.join(build, "tests", "misbehaving.exe"), f"--gtest_filter={chosen}"],
                     env, cwd=os.path.join(build, "bin"))
    if not killed:
        return finish(launcher, 120)
    seen, waiting = read_until(launcher, lambda line: line.strip() == "waiting", 120)
    if check(waiting, f"the program never waited:\n{seen[-2000:]}"):
        pid = wine_process("misbehaving.exe", f"TESSOLV_VERDICT_CASE={env['TESSOLV_VERDICT_CASE']}")
        if check(pid is not None, "no Unix process runs the waiting program"):
            os.kill(pid, signal.SIGKILL)
    out, code = finish(launcher, 120)
    return seen + out, code


CASES = {
    "listing-hangs-at-exit": listing_hangs_at_exit,
    "listed-once": listed_once,
    "case-verdict": case_verdict,
}


if __name__ == "__main__":
    sys.exit(run_from_command_line(CASES))
