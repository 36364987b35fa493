#!/usr/bin/env python3
"""The test command, and every command's arguments, as a user meets them.

    test_command.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  arguments             every command answers --help with its usage and 0,
                        and refuses an argument it does not take by name
                        with 2, both at once, building nothing, and writing
                        no byte code into the sources though Python's
                        default would; a selection of no case fails saying
                        so (with -N too, which keeps the list of failed
                        cases), -j takes only a number, and a regular
                        expression or --repeat CTest would refuse is named
  two-test-commands     two ./test.sh of one clone at once, on one case: the
                        second waits for the first, saying so, and both
                        pass, the second with TESSOLV_PLATFORM and WINEDEBUG
                        of the user's exported, which reach no case; the
                        first, given TESSOLV_WINE_DIR, runs an end-to-end
                        case too, whose prefixes it keeps in that folder
  rerun-quiet-and-labels
                        --rerun-failed after one failed case runs it alone,
                        and after none runs nothing and says so; -Q shows
                        CTest's summary alone; a platform's label chooses
                        its cases; it says what runs; every case has a
                        label and runs a program or script of this tree
  test-command-stopped  ./test.sh ended part-way by SIGTERM or SIGINT to the
                        script alone, which it says at once, and by SIGKILL
                        to its whole process group: no process it started
                        is left (within
                        seconds, and within a minute), nor any of its
                        temporary files,
                        its output is let go at once where it is killed,
                        --rerun-failed then says the last run was cut off,
                        and the next one passes, removing the work folder of
                        a command killed with its keeper, saying so
  test-command-unready  ./test.sh where a platform's prefix cannot be made:
                        a non-zero exit, its last line naming the platform
  open-file-limit       ./test.sh with a login's soft limit of 1 024 open
                        files: DXVK's fault cases, 15 at once, pass; with a
                        hard limit too low for the cases asked for, it says
                        so and how to raise it, building nothing
"""
import glob
import os
import re
import resource
import shlex
import signal
import sys
import tempfile
import time

from script_checks import check, last_line, remove_tree, wine_process
from command_cases import LAUNCHER, ROOT, commands_env, finish, kill_all_holding, left_after, processes_with, \
    read_until, run_from_command_line, start

COMMANDS = ["run.sh", "test.sh", "package.sh", "tools/commands/make-pictures.sh",
            "tools/commands/measure-fps.sh", "benchmarks/run.sh"]
# The case a nested test command runs: quick, on the default platform.
ONE_CASE_NAME = "gl-11_0/Platform.IsTheOneAskedFor"
ONE_CASE = ["-R", "^" + ONE_CASE_NAME.replace(".", "\\.") + "$"]


def arguments(build):
    # A command that went on to build would take longer than these may.
    env = commands_env(build)
    for command in COMMANDS:
        for argument, wanted in (("--help", 0), ("-h", 0), ("--bogus", 2)):
            out, code = finish(start([os.path.join(ROOT, command), argument], env), 30)
            check(code == wanted, f"{command} {argument} ended with {code}, not {wanted}:\n{out[-1000:]}")
            # Nothing but the answer: no install, build or step of its own.
            said = [line for line in out.splitlines()
                    if re.match(r"(\S+\.sh: (?!error: )|\[ *\d+%\]|Installing: )", line)]
            check(not said, f"{command} {argument} did more than answer: {said[:3]}")
            if wanted == 0:
                check(out.startswith("Usage: "), f"{command} {argument} printed no usage: {out[:200]!r}")
            else:
                check(argument in last_line(out), f"{command} {argument}: the last line {last_line(out)!r} "
                                                  "does not name the argument")
    out, code = finish(start(["./test.sh", "-j", "abc"], env), 30)
    check(code == 2 and "-j" in last_line(out), f"./test.sh -j abc ended with {code}:\n{out[-1000:]}")
    # Values CTest would refuse are named before anything is built.
    for arguments, said in ((["-R", "("], "test.sh: ctest refuses -R (: Unmatched parentheses."),
                            (["--repeat", "bogus", "-R", "Pump"], "test.sh: ctest refuses --repeat bogus: ")):
        out, code = finish(start(["./test.sh", *arguments], env), 120)
        check(code == 2 and last_line(out).startswith(said) and "Built target" not in out,
              f"./test.sh {' '.join(arguments)} ended with {code}:\n{out[-1000:]}")
    # The list of failed cases an earlier run left is not this run's, even
    # where this one runs none: --rerun-failed would run them.
    failed_log = os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log")
    os.makedirs(os.path.dirname(failed_log), exist_ok=True)
    with open(failed_log, "w") as log:
        log.write("1:gl-11_0/An.EarlierRunsCase\n")
    # A listing of the cases (-N) runs none, keeping that list.
    out, code = finish(start(["./test.sh", "-N", "-R", "^NoSuchCase$"], env), 600)
    check(code not in (0, None) and last_line(out) == "test.sh: no case matches -R ^NoSuchCase$"
          and os.path.exists(failed_log), f"a listing of no case ended with {code}:\n{out[-1000:]}")
    out, code = finish(start(["./test.sh", "-R", "^NoSuchCase$"], env), 600)
    check(code not in (0, None) and last_line(out) == "test.sh: no case matches -R ^NoSuchCase$",
          f"a selection of no case ended with {code}:\n{out[-1000:]}")
    check(not os.path.exists(failed_log), "an earlier run's list of failed cases was kept")
    cached = [folder for folder, _, _ in os.walk(ROOT) if os.path.basename(folder) == "__pycache__"
              and not folder.startswith(os.path.join(ROOT, "build"))]
    check(not cached, f"byte code was written into the sources: {cached}")


def two_test_commands(build):
    """Two test commands at once, the second with a platform and Wine's
    trace channels of the user's exported, which no case takes: the second
    waits for the first, saying so, and both pass. The first runs an
    end-to-end case, whose prefixes are kept in the Wine folder given."""
    env = commands_env(build)
    users_platform = os.path.join(env["TESSOLV_WINE_DIR"], "gl-10_0")
    remove_tree(users_platform)
    e2e_prefixes = os.path.join(env["TESSOLV_WINE_DIR"], "e2e", "wine-e2e-display-gl-11_0")
    remove_tree(e2e_prefixes)
    once = "^WindowProcedure\\.DestroyPostsQuitWithCodeZero$"
    first = start(["./test.sh", "-R", f"{ONE_CASE[1]}|^gl-11_0/EndToEnd\\.OnTheDisplay$"], env)
    second = start(["./test.sh", "-V", "-R", f"{ONE_CASE[1]}|{once}"],
                   dict(env, TESSOLV_PLATFORM="gl-10_0", WINEDEBUG="+d3d11"))
    outs = []
    for name, process in (("first", first), ("second", second)):
        out, code = finish(process, 600)
        outs.append(out)
        check(code == 0, f"the {name} test command ended with {code}:\n{out[-3000:]}")
        check("100% tests passed" in out and "Platform.IsTheOneAskedFor ..." in out,
              f"the {name} test command did not pass the one case")
    check(any("waiting for another test command of this clone" in out for out in outs),
          "neither test command said it waited for the other")
    check("WindowProcedure.DestroyPostsQuitWithCodeZero ..." in outs[1], "the case that runs once did not run")
    check("EndToEnd.OnTheDisplay ..." in outs[0] and os.path.isdir(os.path.join(e2e_prefixes, "gl-11_0")),
          f"the end-to-end case kept no prefix in {e2e_prefixes}")
    check(not os.path.exists(users_platform), "the user's TESSOLV_PLATFORM reached a case")
    check("trace:d3d11" not in outs[1], "the user's WINEDEBUG reached a case")


def rerun_quiet_and_labels(build):
    """--rerun-failed after one failed case runs it alone, and after none
    runs nothing, saying so; -Q shows CTest's summary alone; a platform's
    label chooses its cases, and each case has a label, a platform's
    cases their platform's."""
    env = commands_env(build)
    out, code = finish(start(["./test.sh", *ONE_CASE], env), 600)
    # One case failed last, as CTest notes it by its number: it alone runs
    # again, and then none does.
    number = re.search(rf"Test +#(\d+): {re.escape(ONE_CASE_NAME)} ", out)
    if not check(code == 0 and number, f"the one case ended with {code}, its number not shown:\n{out[-2000:]}"):
        return
    # Said before CTest runs them: the case, and those that ready and end
    # its platform's Wine.
    check("Running 3 cases, 3 at once: 3 on gl-11_0...\n" in out, f"the one case's run did not say what runs:\n{out[-2000:]}")
    with open(os.path.join(build, "Testing", "Temporary", "LastTestsFailed.log"), "w") as log:
        log.write(f"{number.group(1)}:{ONE_CASE_NAME}\n")
    out, code = finish(start(["./test.sh", "--rerun-failed"], env), 600)
    ran = [line for line in out.splitlines() if " Test #" in line and "/Wine.Platform" not in line]
    check(code == 0 and len(ran) == 1 and "Platform.IsTheOneAskedFor ..." in ran[0],
          f"--rerun-failed after one failed case ended with {code}, running {ran}:\n{out[-2000:]}")
    out, code = finish(start(["./test.sh", "--rerun-failed"], env), 600)
    check(code == 0 and " Test #" not in out and "none to run again" in last_line(out),
          f"--rerun-failed after a run that failed none ended with {code}:\n{out[-2000:]}")
    # Quiet: CTest's summary, and no case's line nor the build's; the one
    # case chosen by its platform's label too.
    out, code = finish(start(["./test.sh", "-Q", "-L", "^wine-gl-11_0$", *ONE_CASE], env), 600)
    check(code == 0 and "100% tests passed, 0 tests failed out of 3" in out and " Test #" not in out
          and "Built target" not in out, f"-Q ended with {code}, showing:\n{out[-2000:]}")
    # Each case's label, as -N -V lists it: a platform's cases carry its
    # label, and every case one.
    out, code = finish(start(["./test.sh", "-N", "-V"], env), 600)
    labels, seen, ran, program = [], {}, {}, [""]
    for line in out.splitlines():
        if command := re.match(r"\d+: Test command: (.*)", line):
            labels, program = [], shlex.split(command.group(1)) or [""]
        elif line.startswith("Labels: "):
            labels = line[len("Labels: "):].split()
        elif listed := re.match(r"  Test +#\d+: (\S+)", line):
            seen[listed.group(1)] = labels
            ran[listed.group(1)] = program
    platforms = {name.split("/")[0] for name in seen if "/" in name}
    check(code == 0 and "gl-10_0" in platforms, f"-N -V ended with {code}, listing {len(seen)} cases:\n{out[-2000:]}")
    for name, given in seen.items():
        platform = name.split("/")[0] if "/" in name else None
        wanted = platform if platform is None or platform.startswith("dxvk-") else f"wine-{platform}"
        check(given and (wanted is None or wanted in given), f"{name} has the labels {given}, not {wanted}")
    # And each case runs this tree's own: a program it built, or a script of
    # its sources under Python.
    for name, program in ran.items():
        script = next((word for word in program[1:] if not word.startswith("-")), "") \
            if os.path.basename(program[0]).startswith("python3") else program[0]
        check(script.startswith(ROOT + "/") and os.path.isfile(script), f"{name} runs {program}")



def test_command_stopped(build):
    """A test command stopped part-way, or a case's launcher killed as
    CTest kills it at its time limit: no process it started is left, nor
    any of its temporary files, and the next one passes. (how, the signal,
    whether to its whole group, the seconds allowed.)"""
    on_display = "^gl-11_0/EndToEnd\\.OnTheDisplay$"
    # A case whose own commands under test, each in a session of its own,
    # wait 50 s for a window that never comes.
    nested = "^RunCommand\\.ItsWaitsEndWithinTheirBounds$"
    rows = [("SIGTERM to the script", signal.SIGTERM, False, 15, on_display),
            ("SIGINT to the script", signal.SIGINT, False, 15, on_display),
            ("SIGKILL to its group", signal.SIGKILL, True, 60, on_display),
            ("SIGKILL to the script alone, a case's own commands running", signal.SIGKILL, False, 15, nested)]
    temp = tempfile.mkdtemp(prefix="tessolv-stopped-")
    env = dict(commands_env(build), TESSOLV_CASES_TEMP=temp)
    markers = [f"TESSOLV_WINE_DIR={env['TESSOLV_WINE_DIR']}", f"TESSOLV_CASES_TEMP={temp}"]
    try:
        for how, stop, group, within, case in rows:
            process = start(["./test.sh", "-R", case], env)
            if not stopped_once_started(process, how, stop, group, temp):
                continue
            stopped = time.monotonic()
            if stop != signal.SIGKILL:
                # Said at once, though its cleanup takes seconds.
                said, stopping = read_until(process, lambda line: line.startswith("test.sh: stopping on "), 5)
                check(stopping, f"{how}: the command did not say within 5 s that it stops:\n{said[-2000:]}")
            out, code = finish(process, 30)
            # Killed, the command's output ends once nothing it started holds
            # it: its keeper's grace for a process to end is 5 s.
            let_go = time.monotonic() - stopped
            check(not group or let_go < 8, f"{how}: the output was let go after {let_go:.1f} s")
            left = left_after(within, lambda: [line for marker in markers for line in processes_with(marker)])
            check(not left, f"{how}: {within} s later these are still running: {left[:5]}")
            files = wait_until_empty(temp, within)
            check(not files, f"{how}: {within} s later these temporary files are left: {files[:5]}")
            if stop != signal.SIGKILL:
                check(code not in (0, None) and last_line(out) == f"test.sh: stopped by {stop.name}",
                      f"{how}: the command ended with {code}, its last line {last_line(out)!r}")
            for line in left:
                print("left:", line)
            for marker in markers:
                kill_all_holding(marker)
        # A case ended at its time limit, as CTest ends it: its launcher
        # killed while the case runs.
        launcher = start([*LAUNCHER, os.path.join(build, "tests", "misbehaving.exe"), "--gtest_filter=Misbehaving.*"],
                         dict(os.environ, TESSOLV_MISBEHAVE="wait", TESSOLV_CASES_TEMP=temp),
                         cwd=os.path.join(build, "bin"))
        _, waiting = read_until(launcher, lambda line: line.strip() == "waiting", 120)
        os.kill(launcher.pid, signal.SIGKILL)
        finish(launcher, 30)
        files = wait_until_empty(temp, 15)
        check(waiting and not files, f"a case ended at its time limit: {'it waited' if waiting else 'it never waited'}"
                                     f", and 15 s later these temporary files are left: {files[:5]}")
        # Its program, that is: Wine's services that it started serve the
        # platform's other programs.
        check(not left_after(15, lambda: wine_process("misbehaving.exe", f"TESSOLV_CASES_TEMP={temp}")),
              "a case ended at its time limit: 15 s later its program still runs")
        # The last run was cut off before CTest wrote down what failed: a
        # run of those again says so, naming the run, and runs nothing.
        out, code = finish(start(["./test.sh", "--rerun-failed"], env), 300)
        check(code not in (0, None) and last_line(out).startswith(
            "test.sh: the last run ended before its cases did, and CTest wrote down none that failed: run it again "
            f"(./test.sh --tests-regex {shlex.quote(rows[-1][4])})") and " Test #" not in out,
              f"--rerun-failed after a run cut off ended with {code}:\n{out[-2000:]}")
        # A work folder whose command and keeper were both killed is removed
        # by the next command, which says so.
        left_folder = os.path.join(temp, "tessolv-left")
        os.mkdir(left_folder)
        open(os.path.join(left_folder, "keeper.lock"), "w").close()
        out, code = finish(start(["./test.sh", *ONE_CASE], env), 600)
        check(code == 0, f"the test command after the stopped ones ended with {code}:\n{out[-3000:]}")
        left = os.path.exists(left_folder)
        check(not left and "removed 1 temporary folder" in out,
              f"the work folder left by a killed command is {'still there' if left else 'removed'}, "
              f"and the output says:\n{out[:2000]}")
    finally:
        remove_tree(temp)


def stopped_once_started(process, how, stop, group, temp):
    """Sends `stop` to the test command, or its whole group, once its case
    has started the program, whose exit code file it makes in `temp`:
    Xvfb, Wine's servers and desktops, ctest, the case and its files are
    all there then. Whether it was sent."""
    seen, _ = read_until(process, lambda line: "Start " in line, 300)
    deadline = time.monotonic() + 120
    while "Start " in seen and time.monotonic() < deadline and process.poll() is None:
        if glob.glob(os.path.join(glob.escape(temp), "**", "exit-code"), recursive=True):
            break
        time.sleep(0.1)
    else:
        check(False, f"{how}: the case did not start the program within 120 s:\n{seen[-2000:]}")
        finish(process, 0)
        return False
    if group:
        os.killpg(process.pid, stop)
    else:
        process.send_signal(stop)
    return True


def wait_until_empty(folder, seconds):
    """What is still in `folder` after at most `seconds`."""
    return left_after(seconds, lambda: os.listdir(folder))


def open_file_limit(build):
    """The suite with a login's open-file limits: 15 of DXVK's fault cases
    at once under a soft limit of 1 024, which their Wine server needs more
    than, pass; a hard limit below what the cases asked for need is named
    before anything is built, for as many cases at once as asked, or as the
    CPUs the command may use (here one, by its affinity). (soft, hard, what
    runs the command, arguments, exit code, what the output holds.)"""
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    rows = [(200, 200, [], ["-j", "4", "-R", "^NoSuchCase$"], 1, "a suite of 4 cases at once needs up to"),
            (200, 200, ["taskset", "-c", str(min(os.sched_getaffinity(0)))], ["-R", "^NoSuchCase$"], 1,
             "a suite of 1 case at once needs up to"),
            (1024, hard, [], ["-j", "15", "-R", "^dxvk-11_0/EachCall/FaultMatrix\\."], 0, "100% tests passed")]
    for soft, hard, runner, arguments, wanted, said in rows if os.environ.get("TESSOLV_DXVK_DIR") else rows[:2]:
        row = f"soft limit {soft}, hard limit {hard}, {' '.join(runner + arguments)}"
        out, code = finish(start([*runner, "./test.sh", *arguments], commands_env(build), open_files=(soft, hard)),
                           600)
        check(code == wanted and said in out, f"{row}: the test command ended with {code}:\n{out[-3000:]}")
        if wanted:
            check("limits.conf" in last_line(out) and "Built target" not in out,
                  f"{row}: the last line {last_line(out)!r} does not say how to raise the limit, or a build ran")


def test_command_unready(build):
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    try:
        with open(os.path.join(wine_dir, "gl-11_0"), "w") as f:
            f.write("not a folder\n")
        out, code = finish(start(["./test.sh", *ONE_CASE], commands_env(build, wine_dir)), 300)
        check(code not in (0, None), f"with a prefix that cannot be made the test command ended with {code}")
        check("gl-11_0" in last_line(out), f"the last line {last_line(out)!r} does not name the platform gl-11_0")
    finally:
        remove_tree(wine_dir)


CASES = {
    "arguments": arguments,
    "two-test-commands": two_test_commands,
    "rerun-quiet-and-labels": rerun_quiet_and_labels,
    "test-command-stopped": test_command_stopped,
    "test-command-unready": test_command_unready,
    "open-file-limit": open_file_limit,
}


if __name__ == "__main__":
    sys.exit(run_from_command_line(CASES))
