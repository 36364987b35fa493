#!/usr/bin/env python3
"""CTest's launcher for the Windows test programs: runs one under Wine on the
platform TESSOLV_PLATFORM names, both to list its cases and to run one.

    wine_test_launcher.py PROGRAM [ARGUMENTS...]

A case is judged by what Windows and GoogleTest say of it, not by how Wine's
Unix process ended. Wine's server ends the Unix side of a process with
SIGKILL when it is still tearing down about half a second after its last
thread has ended, so under load a program that exited with 0 can end with
SIGKILL as Linux sees it. A case's program therefore runs under
the commands' exit code parent, build/tools/exit_code_parent.exe, which
writes down the exit code Windows reports. A case passes only where
that code is 0 and GoogleTest's own result file, written after its last
case, holds no failure: a crash at exit gives another exit code, a hang at
exit meets the case's time limit, and a process killed part-way (whose exit
code Wine reports as 0) leaves no result file. A result of no case (a filter
that matches none) fails, and so does a Wine process ended by any other
signal than the server's SIGKILL.

Wine now and then fails to start a process at all: it ends before the
program's first instruction and prints nothing. Every test program prints
GoogleTest's first lines on its standard output before anything else, so a
run that printed nothing can only be such a start-up, never a test's own
failure; that run alone is started again, at most twice, and said so.

A listing is judged by its list. GoogleTest, asked for a JSON list as well,
writes that file after it has flushed the list on its standard output, and
closes it with a "}" line of its own: a listing whose list is whole passes
however its process ended. Within one listing by the test command, which
names a folder for them in TESSOLV_LISTINGS, a program listed once is not
run again: CTest lists it once for each platform, on the same platform.

On DXVK its log is part of the evidence: a case passes only if the log names
DXVK (a process on Wine's own Direct3D writes no such line) and holds no
warning or error but those of dxvk-log-allowed.txt.

The output is passed on as it comes, so a case ended at its time limit still
shows it; it goes through files the launcher has already deleted, never a
pipe that a Wine process left running could hold open, and nothing of it is
left when the launcher itself is killed.
"""
import hashlib
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools"))
from tessolv import entry, places, prefixes, verdict, wine  # noqa: E402
from tessolv.keeper import work_folder  # noqa: E402
from tessolv.processes import started  # noqa: E402
from tessolv.relay import Relay  # noqa: E402
from tessolv.stops import how_ended, say  # noqa: E402
from tessolv.wine import windows_path  # noqa: E402
from script_checks import dxvk_faults  # noqa: E402

ATTEMPTS = 3


def not_information(line):
    """DXVK's information lines are many and say nothing wrong."""
    return not line.startswith(b"info:")


def run_program(program, arguments, platform, listing):
    """Runs the program until it ends, its output relayed, started again
    where Wine did not start it. Its verdict as an exit code, and both
    outputs."""
    name = os.path.basename(program)
    for attempt in range(1, ATTEMPTS + 1):
        out = Relay(sys.stdout)
        err = Relay(sys.stderr, not_information if platform.startswith("dxvk-") or listing else None)
        with out.file, err.file:
            if listing:
                code = run_listing(program, arguments, platform, out, err)
            else:
                code = run_case(program, arguments, platform, out, err)
            if code == 0 or out.read or attempt == ATTEMPTS:
                return code, out.text(), err.text()
        say(f"Wine ended before {name} printed anything (attempt {attempt} of {ATTEMPTS}); starting it again")


def run_listing(program, arguments, platform, out, err):
    """Lists the program's cases. Under load a Wine process now and then
    does not exit after it has listed its cases: it has written them all
    and hangs in Wine's process exit. A listing whose list is whole and
    that still runs 5 s later is ended, said so, and its list used."""
    json_path = fresh_file("cases.json")
    argv, env = wine.command(platform, program, *arguments, "--gtest_output=json:" + windows_path(json_path))
    listed_at = None
    with started(argv, env=env, stdout=out, stderr=err) as process:
        while process.poll() is None:
            relay(out, err)
            if listed_at is None and whole_json(json_path):
                listed_at = time.monotonic()
            if listed_at is not None and time.monotonic() - listed_at > 5:
                say(f"{os.path.basename(program)} listed its cases and did not exit within 5 s; "
                    "ended it and used its list")
                return 0
            time.sleep(0.05)
    relay(out, err, final=True)
    if process.returncode != 0 and whole_json(json_path):
        say(f"{os.path.basename(program)} listed its cases, and its Wine process then ended with "
            f"{how_ended(process.returncode)}; its list is used")
        return 0
    return process.returncode


def run_case(program, arguments, platform, out, err):
    """Runs the program's cases under the exit code parent, and judges them
    by the exit code Windows reports and by GoogleTest's result file."""
    name = os.path.basename(program)
    code_path, result_path = fresh_file("exit-code"), fresh_file("result.json")
    argv, env = wine.command_under_parent(platform, code_path, windows_path(program), *arguments,
                                          "--gtest_output=json:" + windows_path(result_path))
    with started(argv, env=env, stdout=out, stderr=err) as process:
        while process.poll() is None:
            relay(out, err)
            time.sleep(0.05)
    relay(out, err, final=True)
    code, told = verdict.judge(wine.reported_exit_code(code_path), process.returncode)
    if code is None:
        # The parent was ended, or could not start the program; it said why.
        say(f"{name}: {told}")
        return process.returncode or 1
    if code != 0:
        if told != str(code):
            say(f"{name} ended with exit code {told}, as Windows reports it")
        return code
    if not whole_json(result_path):
        say(f"{name} exited with 0 as Windows reports it, but wrote no whole GoogleTest result: "
            "it did not run to the end of its cases")
        return 1
    with open(result_path) as f:
        result = json.load(f)
    if result.get("failures", 1) or result.get("errors", 1):
        say(f"{name} exited with 0, but GoogleTest's result holds failures")
        return 1
    if not result.get("tests"):
        say(f"{name} exited with 0, but ran no case: none matches {' '.join(arguments)}")
        return 1
    if told != "0":
        say(f"{name} exited with {told}, with no failure in GoogleTest's result, which does not fail the case")
    return 0


def fresh_file(name):
    """An empty file of that name in the launcher's own work folder."""
    path = os.path.join(work_folder(), name)
    open(path, "w").close()
    return path


def relay(out, err, final=False):
    out.pass_on(final)
    err.pass_on(final)


def whole_json(path):
    """Whether GoogleTest has written the whole of its JSON file, whose
    last line is the "}" that closes it."""
    with open(path, "rb") as f:
        lines = f.read().splitlines()
    return bool(lines) and lines[-1].strip() == b"}"


# How DXVK 2.6.2's own race in its allocator ends a process, as released
# (see the README's DXVK section): Wine's report of the fault it leads to.
DXVK_RACE = "Unhandled page fault on read access to 0000002000000001"


def kept_list(program, arguments):
    """Return the file that keeps the program's list of cases within the
    listing under way; None outside one."""
    folder = os.environ.get(places.LISTINGS)
    key = json.dumps([os.path.abspath(program), *arguments]).encode()
    return os.path.join(folder, hashlib.sha256(key).hexdigest()) if folder else None


def judge(program, arguments):
    platform = os.environ.get("TESSOLV_PLATFORM") or wine.DEFAULT
    listing = "--gtest_list_tests" in arguments
    kept = kept_list(program, arguments) if listing else None
    if kept and os.path.exists(kept):
        with open(kept) as f:
            print(f.read(), end="", flush=True)
        return 0
    prefixes.ready(platform)
    code, out, log = run_program(program, arguments, platform, listing)
    if kept and code == 0:
        with open(kept + ".part", "w") as f:
            f.write(out)
        os.replace(kept + ".part", kept)
    if platform.startswith("dxvk-") and not listing:
        if code != 0:
            # Everything DXVK said, its information too, where the case failed.
            print(log, end="", file=sys.stderr)
            if DXVK_RACE in log:
                say(f"the case failed as DXVK 2.6.2's own race in its allocator ends a process (\"{DXVK_RACE}\"), "
                    "as released: use the DLLs built with its fix (see the README's DXVK section)")
        case = next((a[len("--gtest_filter="):] for a in arguments if a.startswith("--gtest_filter=")), "")
        for fault in dxvk_faults(log, case):
            say(fault)
            code = code or 1
    return code


def main():
    return entry.run("wine-test-launcher", judge, sys.argv[1], sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
