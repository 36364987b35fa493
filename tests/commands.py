#!/usr/bin/env python3
"""The commands a user runs, as the user meets them.

    commands.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  run-twice-at-once     two ./run.sh without a display, started a second
                        apart in one clone, one by a relative path from the
                        folder above, one through a symlink in a folder whose
                        name has a space and a non-ASCII letter, with DLL
                        overrides of the user's: each ends with its own
                        screenshot of the 640 x 480 client area and exit 0,
                        and neither builds a test program nor makes the run
                        prefix anew
  run-interrupted       ./run.sh on the display, Ctrl+C (SIGINT to its
                        process group) once the window is open: the window
                        closes and the script prints the exit code, 0; and
                        Ctrl+C twice: the program is ended at once and the
                        last line says so; nothing is left either way
  run-on-tostop-terminal
                        ./run.sh on a terminal that stops a background job
                        that writes (stty tostop): it ends with its
                        screenshot and exit 0
  run-display-missing   ./run.sh with DISPLAY naming no X server: a non-zero
                        exit, its last line naming the display
  fresh-run-prefix      ./run.sh and both tools of tools/commands/, each in
                        Wine prefixes not made yet (./run.sh also with a
                        TESSOLV_DXVK_DIR that names no DXVK, which it does
                        not use): each ends with 0 and what it made, and
                        writes nothing in the home folder; and a program
                        that ends at once (its d3d11.dll overridden away)
                        reported within seconds, with its exit code
  run-stopped-waiting   ./run.sh sent SIGTERM while it waits for the window,
                        and SIGINT where it was started with SIGINT ignored:
                        it ends within seconds saying so, leaving nothing;
                        meanwhile its private display refuses a client
                        without its cookie
  tools-over-a-dying-program
                        measure-fps.sh with the program killed while it
                        counts, and make-pictures.sh with one that ends at
                        once: each exits non-zero, naming how it ended
  judged-by-windows     ./run.sh and both tools over a program that exits
                        with 0 and whose Wine the server kills in a slow
                        teardown: each ends with 0, judged by the exit code
                        Windows reports, and ./run.sh names the kill; and
                        over one that exits with 3 when closed: each fails,
                        naming the code, and no picture is made
  close-retried         ./run.sh with the program's first frame late (blank
                        captures for 2 s): the screenshot taken once the
                        frame is there; and its first close request failing:
                        a second, 5 s later, closes it
  bounded               ./run.sh's waits, side by side: a window that never
                        comes named after the wait's time, a window tool
                        that fails at once named after three starts, a
                        window that takes no close request ended after 30 s,
                        saying so; and a process that ignores SIGTERM killed
                        after 5 s
  failures-named        a lock that cannot be opened and a virtual display
                        that ends as it starts, each named in the last line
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
                        of the user's exported, which reach no case; then
                        --rerun-failed after one failed case runs it alone,
                        and after none runs nothing and says so; -Q shows
                        CTest's summary alone
  test-command-stopped  ./test.sh ended part-way by SIGTERM or SIGINT to the
                        script alone, and by SIGKILL to its whole process
                        group: no process it started is left (within
                        seconds, and within a minute), nor any of its
                        temporary files,
                        its output is let go at once where it is killed, and
                        the next one passes, removing the work folder of a
                        command killed with its keeper, saying so
  test-command-unready  ./test.sh where a platform's prefix cannot be made:
                        a non-zero exit, its last line naming the platform
  open-file-limit       ./test.sh with a login's soft limit of 1 024 open
                        files: DXVK's fault cases, 15 at once, pass; with a
                        hard limit too low for the cases asked for, it says
                        so and how to raise it, building nothing
  prefix-cut-off        the base every prefix is made from, and then a
                        prefix, whose maker is killed part-way: the next
                        case run on that platform makes it anew, saying so
                        for the base, and passes;
                        then, its settings changed as an older runner would
                        have made them, it is made anew again, and said so
  dxvk-dlls-changed     with DXVK, a DXVK prefix whose DLLs changed since it
                        was made is made anew, and said so; a Wine prefix
                        made from the same base beside it keeps Wine's own
                        DLLs, the base's, and a registry of its own
  prefix-writes-stay-apart
                        a program's write to win.ini in one prefix, and a
                        Wine update asked of it: neither reaches the base or
                        another prefix, and the prefix is made anew
  base-follows-wine     the base is made anew for another build of Wine
  prefix-in-use-made-anew
                        a prefix made anew while a program runs in it: the
                        maker waits, saying so, until the program ends
  user-environment      a DXVK case run with a DXVK user's own settings
                        exported (DXVK_LOG_LEVEL, DXVK_HUD) and Wine DLL
                        overrides of the user's: it runs as the suite reads it
  prefix-cannot-be-made a plain file where the prefix's folder should be, and
                        a regedit that fails: exit 3, its last line naming
                        the prefix; a regedit that Wine cannot start once is
                        tried again, said so, and the prefix made; a made
                        prefix whose recipe cannot be read stops the runner,
                        and is not made anew
  first-start-hangs     two makers at once of a prefix whose first start by
                        Wine hangs once: the hang named, logged with its
                        processes, and tried again; the prefix made once
  stale-desktop         a platform's Wine left with its desktop on another
                        display: ended when the platform is readied, its
                        desktop opened on the display of the run
  listing-hangs-at-exit the tests' launcher listing the cases of a program
                        that hangs in its exit: ended within seconds, its
                        list used, and said so
  case-verdict          the tests' launcher judging a case by the exit code
                        Windows reports and GoogleTest's result: a passed
                        case whose Wine the server kills in a slow teardown
                        passes; one whose Wine then ends by another signal,
                        one that crashes in its exit, one whose process is
                        killed part-way, and a run of no case fail
  sudo-prompt           a user other than root, on a terminal, whose sudo
                        asks for a password: the install step asks there
                        and takes the answer; where sudo refuses it, or
                        there is no sudo, the step names the command to run
                        as root
  scripts-read-clean    shellcheck finds nothing in any of the scripts, nor
                        pyflakes in any of the Python, and every file that
                        names its interpreter may be run

The commands run here use Wine prefixes of their own (TESSOLV_WINE_DIR):
BUILD/tests/wine for the test commands' cases and BUILD/tests/wine-CASE for
each of the run command's, kept between runs, or a fresh folder where a case
needs one. So none of them meets, or ends, a Wine process or window of a command
the user runs in the same clone.
"""
import concurrent.futures
import contextlib
import filecmp
import glob
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import struct
import subprocess
import termios
import sys
import tempfile
import time
from pathlib import Path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(ROOT, "cmake", "wine-run.sh")
LAUNCHER = [sys.executable, "-B", os.path.join(ROOT, "tests", "support", "wine_test_launcher.py")]
from script_checks import check, last_line, remove_tree, report, wine_process, without_display
from tessolv import keeper, processes, servers, system, window

COMMANDS = ["run.sh", "test.sh", "package.sh", "tools/commands/make-pictures.sh",
            "tools/commands/measure-fps.sh", "benchmarks/run.sh"]
# The case a nested test command runs: quick, on the default platform.
ONE_CASE_NAME = "gl-11_0/Platform.IsTheOneAskedFor"
ONE_CASE = ["-R", "^" + ONE_CASE_NAME.replace(".", "\\.") + "$"]


def commands_env(build, wine_dir=None, **more):
    """The environment of a command run from here: no display, Wine
    prefixes of the test commands' cases, and Python's own default of
    writing byte code."""
    env = without_display()
    env.pop("PYTHONDONTWRITEBYTECODE", None)
    env.update(TESSOLV_WINE_DIR=wine_dir or os.path.join(build, "tests", "wine"), **more)
    return env


# The case this process runs.
case_name = None


def run_env(build, **more):
    """The same for a run command's case, in Wine prefixes of the case's
    own, made from the build's base: each looks for the program's window in
    its run prefix, and for what is left of a run by its prefixes' folder,
    while the other cases run beside it."""
    return commands_env(build, os.path.join(build, "tests", f"wine-{case_name}"), **more)


def start(command, env, cwd=ROOT, interrupt=signal.SIG_DFL, open_files=None):
    # A terminal delivers Ctrl+C to the whole foreground process group; the
    # command gets a group of its own, with SIGINT at its default even where
    # the suite itself was started with it ignored, or ignored, as a
    # background job of a script starts. `open_files` is its (soft, hard)
    # limit of open files, as a login sets it.
    def prepare():
        signal.signal(signal.SIGINT, interrupt)
        if open_files:
            resource.setrlimit(resource.RLIMIT_NOFILE, open_files)
    return subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True, preexec_fn=prepare)


def finish(process, timeout):
    """The output and exit code of a started command; None for the code if it
    had not ended within `timeout` seconds (it is then killed)."""
    try:
        out, _ = process.communicate(timeout=timeout)
        return out, process.returncode
    except subprocess.TimeoutExpired:
        # The output may not have been read to its end though the command
        # has ended (always so with no time at all); its group may then be
        # gone.
        ended = process.poll() is not None
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
        return out, process.returncode if ended else None


def read_until(process, wanted, seconds):
    """What a started command printed, read until the end of its first line
    that `wanted(line)` holds for, for at most `seconds`; and that line, or
    None where none came in time, or the output ended first."""
    fd, data, deadline = process.stdout.fileno(), b"", time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not select.select([fd], [], [], 0.1)[0]:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        data += chunk
        lines = data.decode(errors="replace").splitlines(True)
        found = next((line for line in lines if line.endswith("\n") and wanted(line)), None)
        if found:
            return data.decode(errors="replace"), found
    return data.decode(errors="replace"), None


def processes_with(marker):
    """The processes whose environment holds `marker`, a NAME=FOLDER line,
    or names a folder under FOLDER there: every process a command started
    inherits it, Wine's servers too, and a nested run may name a folder of
    its own inside."""
    name, _, folder = marker.partition("=")
    return [" ".join(command) for _, environment, command in system.running()
            if environment.get(name) == folder or environment.get(name, "").startswith(folder + "/")]


def stand_in(folder, name, script):
    """Writes `script` as the program `name` in `folder`, made where need
    be, to stand in front of the real one on PATH; the folder."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(script)
    os.chmod(os.path.join(folder, name), 0o755)
    return folder


def wine_stand_in(folder, when, does):
    """A stand-in for Wine in front on PATH that, where its arguments match
    the shell pattern `when`, first runs `does` (which may end it there),
    and then the real Wine; the folder."""
    return stand_in(folder, "wine", f'#!/bin/sh\ncase "$*" in {when}) {does};; esac\n'
                                    f'exec {shlex.quote(shutil.which("wine"))} "$@"\n')


def left_after(seconds, find):
    """What `find()` still finds after at most `seconds`, asked again until
    it finds nothing."""
    deadline = time.monotonic() + seconds
    while True:
        left = find()
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.2)


def wait_until_gone(marker, seconds):
    """The processes still holding `marker` after at most `seconds`."""
    return left_after(seconds, lambda: processes_with(marker))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def run_twice_at_once(build):
    work = tempfile.mkdtemp(prefix="tessolv-run-")
    try:
        linked = os.path.join(work, "a folder ü")
        os.mkdir(linked)
        os.symlink(os.path.join(ROOT, "run.sh"), os.path.join(linked, "tessolv run"))
        runs = []
        # The second with DLL overrides of the user's, which its program runs
        # with and the run prefix is not made with.
        for name, command, cwd, more in (
                ("relative", [os.path.join(os.path.basename(ROOT), "run.sh")], os.path.dirname(ROOT), {}),
                ("symlinked", ["./tessolv run"], linked, dict(WINEDLLOVERRIDES="winemenubuilder.exe=d"))):
            screenshot = os.path.join(work, f"{name}.png")
            env = run_env(build, TESSOLV_SCREENSHOT=screenshot, **more)
            runs.append((name, screenshot, start(command, env, cwd)))
            time.sleep(1)
        for name, screenshot, process in runs:
            out, code = finish(process, 300)
            check(code == 0, f"the {name} run ended with {code}:\n{out[-2000:]}")
            check("making it anew" not in out, f"the {name} run made the run prefix anew:\n{out[-2000:]}")
            check(last_line(out) == "Exit code: 0", f"the {name} run's last line is {last_line(out)!r}")
            check(f"Screenshot: {screenshot}" in out, f"the {name} run saved no screenshot")
            size = png_size(screenshot) if os.path.exists(screenshot) else None
            check(size == (640, 480), f"the {name} run's screenshot is {size}, not the 640 x 480 client area")
            # make prints a line for every target it builds, up to date or not.
            tests_built = [line for line in out.splitlines() if "Built target" in line and "_tests" in line]
            check(not tests_built, f"the {name} run built the tests: {tests_built[:3]}")
    finally:
        remove_tree(work)


def run_interrupted(build):
    env = run_env(build)
    env["DISPLAY"] = os.environ["DISPLAY"]
    marker = f"TESSOLV_WINE_DIR={env['TESSOLV_WINE_DIR']}"
    # One Ctrl+C closes the window; a second, while the close request is on
    # its way, ends the program at once.
    for presses, wanted_code, wanted_line in ((1, 0, "Exit code: 0"),
                                              (2, 130, "run.sh: ended at once by a second Ctrl+C")):
        process = start(["./run.sh"], env)
        # The command says how to end the program once the window is open.
        seen, opened = read_until(process, lambda line: line.startswith("The window is open: close it, or press "
                                                                        "Ctrl+C, to end the program."), 180)
        if not check(opened, f"the run did not say that the window is open:\n{seen[-2000:]}"):
            finish(process, 0)
            return
        for press in range(presses):
            os.killpg(process.pid, signal.SIGINT)
            time.sleep(0.05)
        out, code = finish(process, 60)
        out = seen + out
        check(code == wanted_code, f"after {presses} Ctrl+C the run ended with {code}, not {wanted_code} "
                                   f"within 60 s:\n{out[-2000:]}")
        check(last_line(out) == wanted_line, f"after {presses} Ctrl+C the last line is {last_line(out)!r}")
        left = wait_until_gone(marker, 15)
        check(not left, f"after {presses} Ctrl+C these are still running: {left[:5]}")


def run_on_tostop_terminal(build):
    """./run.sh on a terminal set to stop a background job that writes
    (stty tostop): every step's output, and the program's (here a line its
    Wine writes first), reaches the terminal through the command, whose
    group is the foreground, so it runs to its end."""
    said = "a line from the program's Wine"
    wrapper = wine_stand_in(os.path.join(build, "tests", f"wine-{case_name}", "bin"), "*tessolv.exe*",
                            f"echo {shlex.quote(said)} >&2")
    env = run_env(build, TESSOLV_SCREENSHOT=os.path.join(build, "tests", f"{case_name}.png"),
                  PATH=f"{wrapper}:{os.environ['PATH']}")
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.chdir(ROOT)
            attributes = termios.tcgetattr(0)
            attributes[3] |= termios.TOSTOP
            termios.tcsetattr(0, termios.TCSANOW, attributes)
            os.execve("./run.sh", ["./run.sh"], env)
        finally:
            os._exit(127)
    # Until the command has ended: a Wine process it started may hold the
    # terminal a moment longer.
    seen, ended, deadline = "", 0, time.monotonic() + 300
    while not ended and time.monotonic() < deadline:
        seen += read_terminal(terminal, None, 0.5)
        ended, status = os.waitpid(pid, os.WNOHANG)
    seen += read_terminal(terminal, None, 0.5)
    if not ended:
        os.killpg(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    os.close(terminal)
    how = f"ended with {os.waitstatus_to_exitcode(status)}" if ended else "had not ended within 300 s"
    check(ended and os.waitstatus_to_exitcode(status) == 0 and last_line(seen) == "Exit code: 0"
          and said in seen, f"./run.sh on a tostop terminal {how}:\n{seen[-2000:]}")
    left = wait_until_gone(f"TESSOLV_WINE_DIR={env['TESSOLV_WINE_DIR']}", 15)
    check(not left, f"15 s after ./run.sh on a tostop terminal ended these are still running: {left[:5]}")


def run_display_missing(build):
    number = next(n for n in range(900, 1000) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                  and not os.path.exists(f"/tmp/.X{n}-lock"))
    out, code = finish(start(["./run.sh"], dict(run_env(build), DISPLAY=f":{number}")), 120)
    check(code not in (0, None), f"with no display at :{number} the run ended with {code}")
    check(f":{number}" in last_line(out) and "display" in last_line(out),
          f"the last line {last_line(out)!r} does not name the display :{number}")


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


def fresh_run_prefix(build):
    work = tempfile.mkdtemp(prefix="tessolv-fresh-")
    pictures = os.path.join(work, "pictures")
    runs = [
        ("run.sh", ["./run.sh"], dict(TESSOLV_DXVK_DIR=work), 0, "Exit code: 0"),
        ("measure-fps.sh", ["tools/commands/measure-fps.sh", "1"], {}, 0, "Machine: "),
        ("make-pictures.sh", ["tools/commands/make-pictures.sh", pictures], {}, 0, f"Pictures in {pictures}"),
        ("a program that ends at once", ["./run.sh"], dict(WINEDLLOVERRIDES="d3d11="), 1,
         # The code Windows reports where a DLL the program imports is
         # missing.
         "run.sh: the program ended before its window appeared, with exit code 0xc0000135"),
    ]
    # A home of the runs' own, which they and their Wine leave as it was.
    home = os.path.join(work, "home")
    os.mkdir(home)
    try:
        for name, command, more, wanted_code, wanted_line in runs:
            wine_dir = os.path.join(work, f"wine {name}")
            started = time.monotonic()
            env = {key: value for key, value in commands_env(build, wine_dir, HOME=home, **more).items()
                   if not key.startswith("XDG_")}
            out, code = finish(start(command, env), 300)
            took = time.monotonic() - started
            check(code == wanted_code and last_line(out).startswith(wanted_line),
                  f"{name} in new prefixes ended with {code} after {took:.0f} s:\n{out[-2000:]}")
            servers.end_server_of(Path(wine_dir, "run"))
        for picture in ("tessolv.png", "edge-msaa.png", "edge-1-sample.png"):
            check(os.path.isfile(os.path.join(pictures, picture)), f"make-pictures.sh made no {picture}")
        written = [os.path.relpath(os.path.join(folder, name), home)
                   for folder, folders, files in os.walk(home) for name in folders + files]
        check(not written, f"the runs wrote into the home folder: {written[:10]}")
    finally:
        remove_tree(work)


def run_stopped_waiting(build):
    """A run stopped while it waits for the window: held there by a stand-in
    for Wine whose start of the window tool's wait never ends, as where the
    window never appears. The window comes too soon for a run to be caught
    waiting on its own."""
    env = run_env(build)
    marker = f"TESSOLV_WINE_DIR={env['TESSOLV_WINE_DIR']}"
    work = tempfile.mkdtemp(prefix="tessolv-stopped-")
    folder, waiting = hanging(work, "wine", os.path.join(build, "tools", "windowctl.exe"), "wait")
    env["PATH"] = f"{folder}:{env['PATH']}"
    try:
        # SIGTERM, and SIGINT to a run started with it ignored, as a
        # background job of a script is.
        for number, interrupt in ((signal.SIGTERM, signal.SIG_DFL), (signal.SIGINT, signal.SIG_IGN)):
            name = signal.Signals(number).name
            with contextlib.suppress(FileNotFoundError):
                os.remove(waiting)
            process = start(["./run.sh"], env, interrupt=interrupt)
            deadline = time.monotonic() + 240
            while not os.path.exists(waiting):
                if process.poll() is not None or time.monotonic() > deadline:
                    out, code = finish(process, 0)
                    check(False, f"the run never waited for the window ({code}):\n{out[-2000:]}")
                    return
                time.sleep(0.05)
            if number == signal.SIGTERM:
                check_display_private(marker)
            stopped = time.monotonic()
            process.send_signal(number)
            out, code = finish(process, 30)
            took = time.monotonic() - stopped
            check(code == 128 + number and last_line(out) == f"run.sh: stopped by {name}",
                  f"{name} while waiting for the window: {code}, last line {last_line(out)!r}")
            check(took < 15, f"{name} while waiting for the window was answered after {took:.1f} s")
            left = wait_until_gone(marker, 15)
            check(not left, f"after {name} these are still running: {left[:5]}")
    finally:
        remove_tree(work)


def tools_over_a_dying_program(build):
    """Each tool over a program that dies: measure-fps.sh with the program
    killed while it counts, make-pictures.sh with one that ends at once (its
    d3d11.dll overridden away). Each exits non-zero naming how it ended."""
    env = run_env(build)
    process = start(["tools/commands/measure-fps.sh", "60"], env)
    seen, counting = read_until(process, lambda line: line.startswith("Counting the program's presents"), 300)
    if check(counting, f"measure-fps.sh never counted:\n{seen[-2000:]}"):
        prefix = os.path.join(env["TESSOLV_WINE_DIR"], "run")
        pid = wine_process("tessolv.exe", f"WINEPREFIX={prefix}")
        if check(pid is not None, "no Unix process runs the counted program"):
            os.kill(pid, signal.SIGKILL)
    out, code = finish(process, 120)
    out = seen + out
    # Killed, the program ends with the code Wine gives it, and is named as
    # one that ended while it was counted.
    check(code not in (0, None) and "while its presents were counted" in last_line(out),
          f"measure-fps.sh over a killed program ended with {code}:\n{out[-2000:]}")
    check("frames per second" not in out, "measure-fps.sh reported a count over a killed program")
    out, code = finish(start(["tools/commands/make-pictures.sh", os.path.join(build, "tests", "pictures")],
                             dict(env, WINEDLLOVERRIDES="d3d11=")), 300)
    check(code not in (0, None) and "with exit code " in last_line(out),
          f"make-pictures.sh over a program that ends at once ended with {code}:\n{out[-2000:]}")


# A stand-in for Wine, in front on PATH, whose program exits with 3 when it
# is closed: its exit code as Windows reports it, written in the exit code
# parent's place once the program has ended. {wine} is the real one.
EXITS_WITH_3 = r"""#!/bin/sh
{wine} "$@"
code=$?
case "$*" in *tessolv.exe*)
    file=$(printf '%s' "$TESSOLV_EXIT_CODE_FILE" | sed 's/^Z://; s/\\/\//g')
    echo 3 > "$file";;
esac
exit $code
"""


def judged_by_windows(build):
    """Each command over a program that Windows and Linux see apart, judged
    by the exit code Windows reports: one whose Wine Wine's server kills in
    a slow teardown, after it exited with 0, ends with 0, and the run
    command names the server's kill; one that exits with 3 when closed
    fails each command, naming the code, and makes no picture. (the
    program, the command, its exit code, what its last line starts
    with.)"""
    work = tempfile.mkdtemp(prefix="tessolv-judged-")
    pictures = os.path.join(work, "pictures")
    rows = [("a slow teardown", ["./run.sh"], 0, "Exit code: 0 (Wine's server ended its slow teardown)"),
            ("a slow teardown", ["tools/commands/measure-fps.sh", "1"], 0, "Machine: "),
            ("a slow teardown", ["tools/commands/make-pictures.sh", pictures], 0, "Pictures in "),
            ("a program that exits with 3", ["./run.sh"], 3, "Exit code: 3"),
            ("a program that exits with 3", ["tools/commands/measure-fps.sh", "1"], 1,
             "measure-fps.sh: the program ended with exit code 3 when it was closed; no count is reported"),
            ("a program that exits with 3", ["tools/commands/make-pictures.sh", pictures], 1,
             "make-pictures.sh: the program ended with exit code 3, not 0; no pictures are made")]
    try:
        library = teardown_library(work, "slow")
        # Only the program's Wine (its exit code parent's and its own)
        # misbehaves: the window tool's does not.
        exits_with_3 = EXITS_WITH_3.format(wine=shlex.quote(shutil.which("wine")))
        wrappers = {"a slow teardown": wine_stand_in(os.path.join(work, "slow"), "*tessolv.exe*",
                                                     f"LD_PRELOAD={shlex.quote(library)}; export LD_PRELOAD"),
                    "a program that exits with 3": stand_in(os.path.join(work, "exits with 3"), "wine", exits_with_3)}
        for program, command, wanted, said in rows:
            shutil.rmtree(pictures, ignore_errors=True)
            env = run_env(build, PATH=f"{wrappers[program]}:{os.environ['PATH']}",
                          TESSOLV_SCREENSHOT=os.path.join(work, "tessolv.png"))
            out, code = finish(start(command, env), 300)
            check(code == wanted and last_line(out).startswith(said),
                  f"{command[0]} over {program} ended with {code}:\n{out[-2000:]}")
            if "make-pictures" in command[0] and wanted:
                check(not os.path.exists(pictures) or not os.listdir(pictures),
                      f"make-pictures.sh over {program} made {os.listdir(pictures)}")
    finally:
        remove_tree(work)


def check_display_private(marker):
    """The private display of a command whose processes hold `marker`
    takes the holder of its cookie, and no other client."""
    name, _, value = marker.partition("=")
    displays = {environment["DISPLAY"] for _, environment, _ in system.running()
                if environment.get(name) == value and "DISPLAY" in environment}
    if not check(len(displays) == 1, f"the command's processes name the displays {displays}"):
        return
    display = displays.pop()
    with tempfile.NamedTemporaryFile() as no_cookie:
        done = subprocess.run(["xdpyinfo", "-display", display], env=dict(os.environ, XAUTHORITY=no_cookie.name),
                              capture_output=True, timeout=30)
    check(done.returncode != 0, f"a client without the cookie opened the private display {display}")


# Stand-ins for Wine and ImageMagick's capture, in front on PATH: Wine's
# first start of the window tool's close request fails, as where Wine could
# not start it, and each such start is timed in {requests}; the captures of
# the first 2 s are blank, as a window shows before its first frame, and
# each is timed in {captures}.
LOST_CLOSE = """#!/bin/sh
case "$*" in *"windowctl.exe close "*)
    date +%s.%N >> {requests}
    if [ ! -e {requests}.lost ]; then touch {requests}.lost; exit 1; fi;;
esac
exec {wine} "$@"
"""
LATE_FRAME = """#!/bin/sh
now=$(date +%s.%N)
echo "$now" >> {captures}
if awk -v first="$(head -n 1 {captures})" -v now="$now" 'BEGIN {{ exit !(now - first < 2) }}'; then
    for last; do :; done
    {{ printf 'P6 640 480 255\\n'; head -c 921600 /dev/zero | tr '\\0' '\\377'; }} > "${{last#ppm:}}"
    exit 0
fi
exec {capture} "$@"
"""


def close_retried(build):
    """./run.sh with the program's first frame late and its first close
    request lost: the screenshot waits for a frame, and shows it; the close
    request is sent again while the program runs, 5 s after the first, and
    a later one closes it, the program's exit code 0 as the command judges
    it, by the exit code Windows reports."""
    work = tempfile.mkdtemp(prefix="tessolv-late-")
    try:
        requests, captures = os.path.join(work, "requests"), os.path.join(work, "captures")
        stand_in(work, "wine", LOST_CLOSE.format(requests=shlex.quote(requests),
                                                 wine=shlex.quote(shutil.which("wine"))))
        stand_in(work, "import", LATE_FRAME.format(captures=shlex.quote(captures),
                                                   capture=shlex.quote(shutil.which("import"))))
        screenshot = os.path.join(work, "late.png")
        out, code = finish(start(["./run.sh"], run_env(build, PATH=f"{work}:{os.environ['PATH']}",
                                                       TESSOLV_SCREENSHOT=screenshot)), 300)
        check(code == 0 and last_line(out) == "Exit code: 0", f"./run.sh ended with {code}:\n{out[-2000:]}")
        corner = subprocess.run(["convert", screenshot, "-crop", "1x1+0+0", "ppm:-"], capture_output=True,
                                timeout=60).stdout
        check(window.read_ppm(corner) and window.read_ppm(corner)[2](0, 0) == window.CLEAR_BLUE,
              "the screenshot does not show the program's frame")
        captured, requested = times_in(captures), times_in(requests)
        check(len(captured) > 2 and captured[-1] - captured[0] >= 2,
              f"the screenshot was taken after {len(captured)} captures: it did not wait for a frame")
        # A request may come after the second while a program slowed by load
        # is still closing.
        check(len(requested) >= 2 and 4.5 < requested[1] - requested[0] < 15,
              f"the close requests came at {[round(t - requested[0], 1) for t in requested]} s: "
              "the second did not come once the first had had 5 s")
    finally:
        remove_tree(work)


def times_in(path):
    """The times, in seconds, that a stand-in wrote to `path`, one a line."""
    try:
        with open(path) as times:
            return [float(line) for line in times]
    except FileNotFoundError:
        return []


def bounded(build):
    """The run command's waits end: a window that never comes is named
    after the wait's time; a window tool that fails at once is named after
    a few starts, not started again until the wait's time is up; a window
    that takes no close request is ended after 30 s, saying so; and a
    process that ignores SIGTERM is killed after the grace of 5 s. (where
    Wine's stand-in is started so, what it does, how run.sh's last line
    starts, the seconds it may take from the moment it asks for the
    display.) The rows run side by side, each in Wine prefixes of its own."""
    began = time.monotonic()
    with processes.started(["sh", "-c", "trap '' TERM; echo trapped; exec sleep 60"],
                           stdout=subprocess.PIPE) as ignoring:
        trapped = processes.read_line(ignoring.stdout.fileno(), 30, lambda: ignoring.poll() is None)
        check(trapped == "trapped", f"the shell said {trapped!r}, not that it ignores SIGTERM")
        began = time.monotonic()
    took = time.monotonic() - began
    check(ignoring.returncode == -signal.SIGKILL and took < 10,
          f"a process that ignores SIGTERM ended with {ignoring.returncode} after {took:.1f} s")
    rows = [("*tessolv.exe*", "exec sleep 3600", "run.sh: the program's window did not appear within 50 s", 80),
            ('*"windowctl.exe wait "*', "exit 1", "run.sh: the window tool ended with exit code 1 before the window "
                                                  "appeared, 3 times; its wait did not run", 30),
            ('*"windowctl.exe close "*', "exit 1", "run.sh: the program did not end on six close requests in 30 s; "
                                                   "ended it", 75)]
    work = tempfile.mkdtemp(prefix="tessolv-bounded-")

    def run_row(number, when, does, said, bound):
        bin_folder = wine_stand_in(os.path.join(work, str(number)), when, does)
        env = commands_env(build, os.path.join(build, "tests", f"wine-{case_name}-{number}"),
                           PATH=f"{bin_folder}:{os.environ['PATH']}",
                           TESSOLV_SCREENSHOT=os.path.join(work, f"{number}.png"))
        process = start(["./run.sh"], env)
        seen, asking = read_until(
            process, lambda line: line.startswith("Running the program on a private virtual display"), 300)
        asked = time.monotonic()
        out, code = finish(process, 300)
        took = time.monotonic() - asked
        check(asking and code == 1 and last_line(out).startswith(said) and took < bound,
              f"with Wine's {when}) {does}: ./run.sh ended with {code} after {took:.0f} s:\n{(seen + out)[-2000:]}")

    try:
        with concurrent.futures.ThreadPoolExecutor(len(rows)) as rows_at_once:
            for ran in [rows_at_once.submit(run_row, number, *row) for number, row in enumerate(rows)]:
                ran.result()
    finally:
        remove_tree(work)


def failures_named(build):
    work = tempfile.mkdtemp(prefix="tessolv-named-")
    try:
        # A lock that cannot be opened: a folder where the file should be.
        os.makedirs(os.path.join(work, "wine", "run-command.lock"))
        dying = stand_in(os.path.join(work, "bin"), "Xvfb",
                         "#!/bin/sh\necho 'Fatal server error: a display that cannot start' >&2\nexit 1\n")
        for name, wine_dir, more, wanted in (
                ("a lock that cannot be opened", os.path.join(work, "wine"), {},
                 f"run.sh: cannot open the lock {work}/wine/run-command.lock: Is a directory"),
                ("a display that ends as it starts", os.path.join(work, "wine"),
                 dict(PATH=f"{dying}:{os.environ['PATH']}"),
                 "run.sh: the virtual display ended as it started, with exit code 1; its log is above")):
            started = time.monotonic()
            process = start(["./run.sh"], commands_env(build, wine_dir, **more))
            # The display is named as soon as it has ended, not once the
            # 30 s that its start may take are over.
            seen, asking = read_until(
                process, lambda line: line.startswith("Running the program on a private virtual display"), 300)
            asked = time.monotonic() if asking else None
            out, code = finish(process, 300)
            out = seen + out
            check(code == 1 and last_line(out) == wanted, f"{name}: {code}, last line {last_line(out)!r}")
            check(time.monotonic() - started < 120, f"{name} was named after {time.monotonic() - started:.0f} s")
            if "display" in name:
                took = time.monotonic() - asked if asked else None
                check(took is not None and took < 20, f"{name} was named {took} s after the display was asked for")
    finally:
        remove_tree(work)


def two_test_commands(build):
    """Two test commands at once, the second with a platform and Wine's
    trace channels of the user's exported, which no case takes; then the
    failed cases run again."""
    env = commands_env(build)
    users_platform = os.path.join(env["TESSOLV_WINE_DIR"], "gl-10_0")
    remove_tree(users_platform)
    once = "^WindowProcedure\\.DestroyPostsQuitWithCodeZero$"
    first = start(["./test.sh", *ONE_CASE], env)
    time.sleep(1)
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
    check(not os.path.exists(users_platform), "the user's TESSOLV_PLATFORM reached a case")
    check("trace:d3d11" not in outs[1], "the user's WINEDEBUG reached a case")

    # One case failed last, as CTest notes it by its number: it alone runs
    # again, and then none does.
    number = re.search(rf"Test +#(\d+): {re.escape(ONE_CASE_NAME)} ", outs[0])
    if not check(number, f"the one case's number is not in the output:\n{outs[0][-2000:]}"):
        return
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
                return
            stopped = time.monotonic()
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
            if left:
                for line in left:
                    print("left:", line)
                return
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
            (200, 200, ["taskset", "-c", "0"], ["-R", "^NoSuchCase$"], 1, "a suite of 1 case at once needs up to"),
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


def prefix_env(wine_dir):
    return dict(os.environ, TESSOLV_WINE_DIR=wine_dir, TESSOLV_PLATFORM="gl-11_0")


def prefix_cut_off(build):
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    settings = os.path.join(prefix, "tessolv-recipe.txt")

    def run_case():
        # Through the tests' launcher, which judges the case as the suite
        # does: Wine's server may end a sound exit with SIGKILL.
        return subprocess.run([*LAUNCHER, os.path.join(build, "tests", "e2e_tests.exe"), "--gtest_filter=Platform.*"],
                              cwd=os.path.join(build, "bin"), env=prefix_env(wine_dir), capture_output=True,
                              text=True, timeout=600)
    base = os.path.join(wine_dir, "base")
    env = prefix_env(wine_dir)
    try:
        # The base every prefix is made from, and then the prefix, each with
        # its maker killed, with everything it started, part-way: where it
        # waits for the server's saving of the new base, and where it waits
        # for regedit to give the prefix its settings (each wait made
        # endless by a stand-in).
        for what, folder, stand_in, said in (
                ("the base", base, ("wineserver", "-w"), "that every platform's is made from"),
                ("the prefix", prefix, ("wine", "regedit"), "making the Wine prefix of platform gl-11_0 in")):
            servers.end_server_of(Path(folder))
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(folder, "tessolv-ready"))
            cut_off(env, hanging(wine_dir, *stand_in))
            servers.end_server_of(Path(folder))
            check(not os.path.exists(os.path.join(folder, "tessolv-ready")), f"{what}'s ready mark was there part-way")
            case = run_case()
            check(case.returncode == 0, f"the case on {what} cut off ended with {case.returncode}:\n"
                                        f"{case.stdout[-2000:]}{case.stderr[-2000:]}")
            check(said in case.stderr, f"the runner did not say it made {what} anew: {case.stderr[-2000:]!r}")
        check(os.path.isfile(os.path.join(prefix, "tessolv-ready")), "the prefix has no ready mark again")
        check(os.path.isfile(os.path.join(system32, "kernel32.dll")), "the prefix has no kernel32.dll again")

        servers.end_server_of(Path(prefix))
        old_server_folder = str(keeper.wine_server_folder(prefix))
        with open(settings) as f:
            wanted = f.read()
        with open(settings, "w") as f:
            f.write(wanted.replace('"renderer"="gl"', '"renderer"="vulkan"'))
        case = run_case()
        check(case.returncode == 0, f"the case on the prefix made anew ended with {case.returncode}:\n"
                                    f"{case.stdout[-2000:]}{case.stderr[-2000:]}")
        check("with other settings, DXVK files or base than it would be now; making it anew" in case.stderr,
              f"the runner did not say it made the prefix anew: {case.stderr[-2000:]!r}")
        with open(settings) as f:
            check(f.read() == wanted, "the prefix made anew holds the old settings")
        check(os.path.isdir(os.path.dirname(old_server_folder)) and not os.path.exists(old_server_folder),
              f"the prefix made anew left the folder of its old server, {old_server_folder}")
    finally:
        remove_tree(wine_dir)



def hanging(folder, tool, *leading):
    """A stand-in for one of Wine's tools, in front of it on PATH, that
    never ends when its arguments begin with `leading`, having touched a
    mark first; (the folder to put on PATH, the mark)."""
    mark = os.path.join(folder, f"{tool} {leading[-1]} hangs")
    matches = " && ".join(f'[ "${number}" = {shlex.quote(argument)} ]' for number, argument in enumerate(leading, 1))
    bin_folder = stand_in(os.path.join(folder, f"hanging {tool}"), tool,
                          f'#!/bin/sh\nif {matches}; then touch {shlex.quote(mark)}; exec sleep 3600; fi\n'
                          f'exec {shlex.quote(shutil.which(tool))} "$@"\n')
    return bin_folder, mark


def cut_off(env, stand_in):
    """Starts a maker of the prefix with the stand-in `(folder, mark)` in
    front on PATH, and kills it, with everything it started, once the mark
    is there (within two minutes, or once it has ended)."""
    folder, mark = stand_in
    maker = subprocess.Popen([RUNNER, "--prefix"], env=dict(env, PATH=f"{folder}:{env['PATH']}"),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = time.monotonic() + 120
    while not os.path.exists(mark) and maker.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    check(os.path.exists(mark), f"the maker never reached the stand-in {mark}")
    with contextlib.suppress(ProcessLookupError):
        os.killpg(maker.pid, signal.SIGKILL)
    maker.wait()


def dxvk_dlls_changed(build):
    """A DXVK prefix is made anew once the DXVK DLLs it was made with change."""
    if not os.environ.get("TESSOLV_DXVK_DIR"):
        return
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    dlls = os.path.join(wine_dir, "dxvk")
    shutil.copytree(os.environ["TESSOLV_DXVK_DIR"], dlls)
    env = dict(prefix_env(wine_dir), TESSOLV_PLATFORM="dxvk-11_0", TESSOLV_DXVK_DIR=dlls)
    try:
        for step in ("made", "changed"):
            done = subprocess.run([RUNNER, "--prefix"], env=env, capture_output=True, text=True, timeout=600)
            check(done.returncode == 0, f"the DXVK prefix, {step}, ended with {done.returncode}:\n{done.stderr}")
            anew = "making it anew" in done.stderr
            check(anew == (step == "changed"), f"the DXVK prefix, {step}: the runner said {done.stderr!r}")
            if step == "made":
                with open(os.path.join(dlls, "dxgi.dll"), "ab") as f:
                    f.write(b"\0")
        # A Wine platform made from the same base keeps Wine's DLLs: DXVK's
        # replaced the DXVK prefix's links, never wrote through them.
        done = subprocess.run([RUNNER, "--prefix"], env=dict(env, TESSOLV_PLATFORM="gl-11_0"), capture_output=True,
                              text=True, timeout=600)
        check(done.returncode == 0, f"the Wine prefix beside it ended with {done.returncode}:\n{done.stderr}")
        base = os.path.join(wine_dir, "base", "drive_c", "windows", "system32")
        for dll in ("d3d11.dll", "dxgi.dll"):
            in_dxvk, in_wine = (os.path.join(wine_dir, platform, "drive_c", "windows", "system32", dll)
                                for platform in ("dxvk-11_0", "gl-11_0"))
            check(filecmp.cmp(in_dxvk, os.path.join(dlls, dll), shallow=False),
                  f"the DXVK prefix's {dll} is not DXVK's")
            check(os.path.samefile(in_wine, os.path.join(base, dll))
                  and not filecmp.cmp(in_wine, in_dxvk, shallow=False),
                  f"the Wine prefix's {dll} is not the base's, Wine's own")
        check(os.stat(os.path.join(wine_dir, "gl-11_0", "system.reg")).st_nlink == 1,
              "the Wine prefix's registry is shared with another prefix")
    finally:
        remove_tree(wine_dir)


def prefix_writes_stay_apart(build):
    """A program's write under C:\\windows in one prefix, and a Wine update
    asked of it as a new Wine asks: neither reaches the base nor another
    prefix made from it, and the prefix asked is made anew instead. A write
    through a link in system32 (as root, and by attrib -r) is found by the
    next prefix used, and the base and that prefix are made anew."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    env = prefix_env(wine_dir)
    try:
        for platform in ("gl-11_0", "gl-10_0"):
            done = subprocess.run([RUNNER, "--prefix"], env=dict(env, TESSOLV_PLATFORM=platform),
                                  capture_output=True, text=True, timeout=600)
            check(done.returncode == 0, f"the prefix {platform} ended with {done.returncode}:\n{done.stderr}")
        base = os.path.join(wine_dir, "base", "drive_c", "windows")
        before = files_as_they_are(base)
        done = subprocess.run([RUNNER, "cmd", "/c", "echo tessolv-probe>>C:\\windows\\win.ini"], env=env,
                              capture_output=True, text=True, timeout=120)
        with open(os.path.join(wine_dir, "gl-11_0", "drive_c", "windows", "win.ini"), errors="replace") as f:
            check(done.returncode == 0 and "tessolv-probe" in f.read(),
                  f"the write to win.ini ended with {done.returncode}:\n{done.stderr}")
        for other in (base, os.path.join(wine_dir, "gl-10_0", "drive_c", "windows")):
            with open(os.path.join(other, "win.ini"), errors="replace") as f:
                check("tessolv-probe" not in f.read(), f"the write to one prefix's win.ini reached {other}")
        with open(os.path.join(wine_dir, "gl-11_0", ".update-timestamp"), "w") as f:
            f.write("1\n")
        done = subprocess.run([RUNNER, "cmd", "/c", "exit"], env=env, capture_output=True, text=True, timeout=300)
        check(done.returncode == 0 and "making it anew" in done.stderr,
              f"the prefix asked for an update ended with {done.returncode}, saying:\n{done.stderr}")
        changed = sorted(path for path, state in files_as_they_are(base).items() if before.get(path) != state)
        check(not changed, f"the base's files changed: {changed[:5]}")
        # Writes through a link in system32, which its read-only mode does
        # not stop: root's, and Wine's attrib -r, a chmod of the shared
        # file. The next prefix used makes the base, and itself, anew.
        system32 = os.path.join(base, "system32")
        rows = [("root's write", "stdole2.tlb", ["cmd", "/c", "echo x>>C:\\windows\\system32\\stdole2.tlb"]),
                ("attrib -r", "l_intl.nls", ["attrib", "-r", "C:\\windows\\system32\\l_intl.nls"])]
        for how, name, command in rows if os.geteuid() == 0 else rows[1:]:
            made = os.stat(os.path.join(system32, name))
            done = subprocess.run([RUNNER, *command], env=env, capture_output=True, text=True, timeout=120)
            written = os.stat(os.path.join(wine_dir, "gl-11_0", "drive_c", "windows", "system32", name))
            check(done.returncode == 0 and (written.st_size, written.st_mode) != (made.st_size, made.st_mode),
                  f"{how} ended with {done.returncode} and changed nothing:\n{done.stderr}")
            done = subprocess.run([RUNNER, "--prefix"], env=dict(env, TESSOLV_PLATFORM="gl-10_0"),
                                  capture_output=True, text=True, timeout=600)
            check(done.returncode == 0 and f"system32/{name}, which Wine's prefixes share, was changed" in done.stderr,
                  f"after {how}, the other prefix ended with {done.returncode}, saying:\n{done.stderr}")
            for prefix in (os.path.join(wine_dir, "base"), os.path.join(wine_dir, "gl-10_0")):
                now = os.stat(os.path.join(prefix, "drive_c", "windows", "system32", name))
                check((now.st_size, now.st_mode) == (made.st_size, made.st_mode),
                      f"after {how}, {prefix}'s {name} is not Wine's own")
    finally:
        remove_tree(wine_dir)


def prefix_in_use_made_anew(build):
    """A prefix made anew while a program runs in it waits, saying so, for
    the program to end, and is made anew then; it ended nothing."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    env = prefix_env(wine_dir)
    try:
        program = start([RUNNER, os.path.join(build, "tests", "misbehaving.exe"), "--gtest_filter=Misbehaving.*"],
                        dict(env, TESSOLV_MISBEHAVE="wait"), cwd=os.path.join(build, "bin"))
        seen, waiting = read_until(program, lambda line: line.strip() == "waiting", 300)
        if not check(waiting, f"the program in the prefix never waited:\n{seen[-2000:]}"):
            finish(program, 0)
            return
        # Made by an older recipe, as a change of the runner leaves it.
        with open(os.path.join(prefix, "tessolv-recipe.txt"), "a") as recipe:
            recipe.write("an older setting\n")
        maker = start([RUNNER, "--prefix"], env)
        said, held = read_until(maker, lambda line: "waiting for the programs running in the Wine prefix" in line, 120)
        check(held and wine_process("misbehaving.exe", f"WINEPREFIX={prefix}"),
              f"the maker did not wait for the program, or ended it:\n{said[-2000:]}")
        os.killpg(program.pid, signal.SIGKILL)
        finish(program, 30)
        out, code = finish(maker, 300)
        check(code == 0 and "making it anew" in said + out,
              f"the maker, once the program ended, ended with {code}:\n{(said + out)[-2000:]}")
    finally:
        remove_tree(wine_dir)


def base_follows_wine(build):
    """The base every prefix is made from is made anew by another build of
    Wine, known by its server's file: here a stand-in for it, in front on
    PATH, which runs the real one."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    try:
        other = stand_in(os.path.join(wine_dir, "bin"), "wineserver",
                         f'#!/bin/sh\nexec {shlex.quote(shutil.which("wineserver"))} "$@"\n')
        for wine, path in (("this Wine", os.environ["PATH"]), ("another Wine", f"{other}:{os.environ['PATH']}")):
            done = subprocess.run([RUNNER, "--prefix"], env=dict(prefix_env(wine_dir), PATH=path),
                                  capture_output=True, text=True, timeout=600)
            check(done.returncode == 0 and "that every platform's is made from" in done.stderr,
                  f"with {wine} the base was not made: {done.returncode}, saying:\n{done.stderr[-2000:]}")
    finally:
        remove_tree(wine_dir)


def files_as_they_are(folder):
    """Each file under `folder`, with its size, time and mode."""
    states = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            status = os.lstat(os.path.join(parent, name))
            states[os.path.join(parent, name)] = (status.st_size, status.st_mtime_ns, status.st_mode)
    return states


def user_environment(build):
    """A DXVK user's own settings, and Wine DLL overrides of the user's, do
    not reach a test platform."""
    if not os.environ.get("TESSOLV_DXVK_DIR"):
        return
    env = dict(os.environ, TESSOLV_PLATFORM="dxvk-11_0", DXVK_LOG_LEVEL="warn", DXVK_HUD="fps",
               WINEDLLOVERRIDES="d3d11,dxgi=b")
    done = subprocess.run([*LAUNCHER, os.path.join(build, "tests", "e2e_tests.exe"),
                           "--gtest_filter=Platform.IsTheOneAskedFor"], cwd=os.path.join(build, "bin"), env=env,
                          capture_output=True, text=True, timeout=120)
    check(done.returncode == 0, f"with a DXVK user's environment the case ended with {done.returncode}:\n"
                                f"{done.stdout[-2000:]}{done.stderr[-2000:]}")


# A wine whose regedit fails as the case asks, in front of the real one.
FAILING_REGEDIT = """#!/bin/sh
if [ "$1" = regedit ]; then
    if [ "$TESSOLV_REGEDIT_FAILS" = always ] || [ ! -e "$TESSOLV_REGEDIT_FAILED" ]; then
        touch "$TESSOLV_REGEDIT_FAILED"
        echo "$TESSOLV_REGEDIT_SAYS" >&2
        exit 1
    fi
fi
exec {wine} "$@"
"""
COULD_NOT_START = "err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018"


def prefix_cannot_be_made(build):
    """A prefix that cannot be made is named, with exit 3; a made prefix
    whose recipe cannot be read stops the runner and is not made anew; a
    step that Wine could not start is tried again, and said so. (what is
    wrong, how it is set up, the exit code, whether the prefix's path is
    printed, what the last line names, whether the runner tries a step
    again.)"""
    rows = [
        ("a plain file where the prefix's folder should be", plain_file_as_prefix, 3, False, "{prefix}", False),
        ("a made prefix whose recipe cannot be read", unreadable_recipe, 1, False, "cannot read", False),
        ("a regedit that fails", failing_regedit("always", "regedit: cannot import the settings"),
         3, False, "{prefix}", False),
        ("a regedit that Wine cannot start once", failing_regedit("once", COULD_NOT_START), 0, True, "", True),
    ]
    for row, set_up, wanted, printed, named, again in rows:
        wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
        prefix = os.path.join(wine_dir, "gl-11_0")
        try:
            env = prefix_env(wine_dir)
            set_up(wine_dir, prefix, env)
            done = subprocess.run([RUNNER, "--prefix"], env=env, capture_output=True, text=True, timeout=300)
            check(done.returncode == wanted and done.stdout == (f"{prefix}\n" if printed else ""),
                  f"{row}: ended with {done.returncode}, printing {done.stdout!r}:\n{done.stderr[-2000:]}")
            check(named.format(prefix=prefix) in last_line(done.stderr),
                  f"{row}: the last line {last_line(done.stderr)!r} does not name {named.format(prefix=prefix)!r}")
            check(("trying it again" in done.stderr) == again,
                  f"{row}: the runner {'did not try' if again else 'tried'} a step again")
            if set_up is unreadable_recipe:
                check(os.path.isfile(os.path.join(prefix, "tessolv-ready")), f"{row}: the prefix was made anew")
        finally:
            remove_tree(wine_dir)


def plain_file_as_prefix(wine_dir, prefix, env):
    with open(prefix, "w") as f:
        f.write("not a folder\n")


def unreadable_recipe(wine_dir, prefix, env):
    # Not made anew: that would end every program running in it.
    os.makedirs(os.path.join(prefix, "tessolv-recipe.txt"))
    open(os.path.join(prefix, "tessolv-ready"), "w").close()


def failing_regedit(fails, says):
    """A stand-in for Wine in front on PATH whose regedit fails, "always" or
    "once", saying `says`."""
    def set_up(wine_dir, prefix, env):
        wrapper = stand_in(os.path.join(wine_dir, "bin"), "wine",
                           FAILING_REGEDIT.format(wine=shlex.quote(shutil.which("wine"))))
        env.update(PATH=f"{wrapper}:{env['PATH']}", TESSOLV_REGEDIT_FAILS=fails,
                   TESSOLV_REGEDIT_FAILED=os.path.join(wine_dir, "regedit-failed"), TESSOLV_REGEDIT_SAYS=says)
    return set_up


def first_start_hangs(build):
    """Two makers at once of a prefix whose first start by Wine hangs once:
    one makes it, naming the hang, with what Wine's processes were doing,
    logged, and trying the start again; the other, once its turn comes,
    finds the prefix made and makes nothing."""
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    try:
        mark = os.path.join(wine_dir, "hung once")
        wrapper = stand_in(os.path.join(wine_dir, "bin"), "wine",
                           f'#!/bin/sh\nif [ "$*" = wineboot ] && [ ! -e {shlex.quote(mark)} ]; then\n'
                           f'    touch {shlex.quote(mark)}; exec sleep 3600\nfi\n'
                           f'exec {shlex.quote(shutil.which("wine"))} "$@"\n')
        env = dict(prefix_env(wine_dir), PATH=f"{wrapper}:{os.environ['PATH']}")
        makers = [start([RUNNER, "--prefix"], env) for _ in range(2)]
        said = ""
        for maker in makers:
            out, code = finish(maker, 600)
            said += out
            check(code == 0, f"a maker ended with {code}, saying:\n{out[-2000:]}")
        check(os.path.exists(mark) and said.count("Wine's first start did not end within") == 1
              and "trying it again" in said,
              f"the first start that hung once was not named once and tried again:\n{said[-3000:]}")
        check(said.count("making the Wine prefix of platform gl-11_0 in ") == 1 and "making it anew" not in said,
              f"the prefix was not made once by the two makers:\n{said[-3000:]}")
        with open(os.path.join(wine_dir, "gl-11_0.log"), errors="replace") as log:
            check("Wine's processes of the prefix then" in log.read(), "the hang's processes are not logged")
    finally:
        remove_tree(wine_dir)


def stale_desktop(build):
    """A platform's Wine left running with its desktop on another display,
    as a run cut off before its end leaves it, is ended when the platform is
    readied: the desktop then opens on the display of the run that readies
    it, where its cases' windows are looked for."""
    from tessolv import display
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    fixture = [sys.executable, "-B", os.path.join(ROOT, "tests", "support", "platform_fixture.py")]

    def run_fixture(step):
        out, code = finish(start([*fixture, step], prefix_env(wine_dir)), 300)
        check(code == 0, f"the platform's {step} step ended with {code}:\n{out[-2000:]}")

    try:
        with display.virtual():
            run_fixture("ready")
            with display.virtual():
                run_fixture("ready")
                desktops = [settings.get("DISPLAY") for _, settings, words in system.running()
                            if settings.get("WINEPREFIX") == prefix and "explorer.exe" in " ".join(words).lower()]
                check(desktops == [os.environ["DISPLAY"]],
                      f"readied on the display {os.environ['DISPLAY']}, the platform's desktops are on {desktops}")
        run_fixture("end")
    finally:
        remove_tree(wine_dir)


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


# Teardowns of the Unix side of every Wine process started through them:
# one that waits in its exit until Wine's server kills it, and one that
# ends its process by a signal that is not the server's.
TEARDOWNS = {
    "slow": "__attribute__((destructor)) static void wait_until_killed(void) { for (;;) pause(); }",
    "terminated": "__attribute__((destructor)) static void terminate(void) { signal(SIGTERM, SIG_DFL); "
                  "raise(SIGTERM); }",
}
TEARDOWN_HEADERS = "#include <signal.h>\n#include <unistd.h>\n"


def teardown_library(folder, teardown):
    """One of the teardowns built as a library to preload, in `folder`; its
    path."""
    library = os.path.join(folder, f"{teardown}.so")
    subprocess.run(["gcc", "-shared", "-fPIC", "-x", "c", "-", "-o", library],
                   input=f"{TEARDOWN_HEADERS}{TEARDOWNS[teardown]}\n", text=True, check=True)
    return library


def case_verdict(build):
    """The launcher's verdict on a case is the exit code Windows reports and
    GoogleTest's result, whatever Wine's Unix process did but for a signal
    that is not the server's: (misbehaviour, the Unix side's teardown,
    whether the program is killed part-way, the cases chosen, the verdict,
    what the launcher says)."""
    rows = [
        ("", None, False, "Misbehaving.*", 0, None),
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
        wine = shlex.quote(shutil.which("wine"))
        wrappers = {}
        for teardown in TEARDOWNS:
            library = teardown_library(work, teardown)
            wrappers[teardown] = stand_in(os.path.join(work, teardown), "wine",
                                          f'#!/bin/sh\nLD_PRELOAD={shlex.quote(library)} exec {wine} "$@"\n')
        for misbehaviour, teardown, killed, chosen, verdict, said in rows:
            # The case's own folder marks its program apart from those of
            # other clones' suites, which run the same program side by side.
            env = dict(os.environ, TESSOLV_MISBEHAVE=misbehaviour, TESSOLV_VERDICT_CASE=work)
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


# sudo's stand-in: the password is needed (-n fails), and -v asks for it on
# the terminal, as sudo does.
SUDO = """#!/bin/sh
[ "$1" = -v ] || exit 1
printf '[sudo] password for you: ' > /dev/tty
read -r answer < /dev/tty
[ "$answer" = secret ]
"""


def sudo_prompt(build):
    """A user other than root, on a terminal, installing a missing package:
    a sudo that asks for a password asks there and takes the answer, in
    place of waiting, stopped, in the terminal's background; where sudo
    refuses the answer, or there is none, the last line names the command
    to run as root. (sudo, the answer, the exit code, what the step
    prints.)"""
    rows = [(SUDO, b"secret", 0, "'-n']"),
            (SUDO, b"wrong", 1, "sudo did not take the password; run this as root, then the command again: "
                             "apt-get install --no-install-recommends valgrind"),
            (None, None, 1, "there is no sudo here; run this as root, then the command again: "
                         "apt-get install --no-install-recommends valgrind")]
    # In the build tree, which the other user can reach: a temporary
    # folder may lie in one of root's own.
    work = tempfile.mkdtemp(prefix="sudo-", dir=os.path.join(build, "tests"))
    try:
        os.chmod(work, 0o755)
        for sudo, answer, wanted, said in rows:
            row = f"{'a sudo that asks' if sudo else 'no sudo'}{f', answered {answer.decode()}' if answer else ''}"
            bin_folder = os.path.join(work, "with sudo" if sudo else "without sudo")
            os.makedirs(bin_folder, exist_ok=True)
            if sudo:
                stand_in(bin_folder, "sudo", sudo)
                path = f"{bin_folder}:{os.environ['PATH']}"
            else:
                # No sudo on the machine: nothing but the folder of the
                # system's Python.
                path = f"{bin_folder}:/usr/bin"
            os.chmod(bin_folder, 0o755)
            seen, code = root_step(path, work, answer)
            check(code == wanted and said in seen,
                  f"{row}: the step ended with {code}, not saying {said!r}: {seen[-1000:]!r}")
    finally:
        remove_tree(work)


def root_step(path, home, answer):
    """What the packages' root step shows on a terminal, as a user other
    than root with PATH `path`, answering a password prompt with `answer`;
    and its exit code, None where it still ran 30 s after the answer."""
    step = ("import sys; sys.path.insert(0, 'tools')\n"
            "from tessolv import packages\nfrom tessolv.stops import Stop\n"
            "try:\n    print('root command:', packages.root_command(['valgrind']))\n"
            "except Stop as stop:\n    print(stop.reason); sys.exit(stop.code)")
    # The system's Python: one under root's home is not the user's to run.
    python = "/usr/bin/python3"
    # The other user's temporary files go where its own go.
    env = {name: value for name, value in dict(os.environ, PATH=path, HOME=home).items()
           if name != "TESSOLV_CASES_TEMP"}
    pid, terminal = pty.fork()
    if pid == 0:
        try:
            os.chdir(ROOT)
            # A user other than root: the suite's own where it is not root,
            # else nobody's uid.
            if os.geteuid() == 0:
                os.setgid(65534)
                os.setuid(65534)
            os.execve(python, [python, "-B", "-c", step], env)
        finally:
            os._exit(127)
    seen = ""
    if answer:
        seen = read_terminal(terminal, "password for you:", 30)
        if check("password for you:" in seen, f"sudo's prompt did not appear within 30 s: {seen!r}"):
            os.write(terminal, answer + b"\n")
    seen += read_terminal(terminal, None, 30)
    # Ended where it still runs 30 s later: a prompt stopped in the
    # background waits for ever.
    deadline = time.monotonic() + 30
    ended, status = os.waitpid(pid, os.WNOHANG)
    while not ended and time.monotonic() < deadline:
        time.sleep(0.1)
        ended, status = os.waitpid(pid, os.WNOHANG)
    if not ended:
        os.killpg(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    os.close(terminal)
    return seen, os.waitstatus_to_exitcode(status) if ended else None


def read_terminal(terminal, until, seconds):
    """What the terminal shows within `seconds`, up to `until` or its end."""
    seen, deadline = "", time.monotonic() + seconds
    while time.monotonic() < deadline and (until is None or until not in seen):
        ready, _, _ = select.select([terminal], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(terminal, 1024)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            seen += chunk.decode(errors="replace")
    return seen


def scripts_read_clean(build):
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, text=True)
    if listed.returncode == 0:
        files = listed.stdout.split()
    else:  # sources without their history
        files = [os.path.relpath(path, ROOT) for path in glob.glob(os.path.join(ROOT, "**", "*"), recursive=True)
                 if not os.path.relpath(path, ROOT).startswith("build" + os.sep)]
    scripts = [name for name in files if name.endswith(".sh")]
    python = [name for name in files if name.endswith(".py")]
    check("run.sh" in scripts and "tools/tessolv/main.py" in python, f"the files found are {files}")
    # A script that names its interpreter is meant to be run as it is.
    not_runnable = []
    for name in filter(lambda name: os.path.isfile(os.path.join(ROOT, name)), files):
        with open(os.path.join(ROOT, name), "rb") as f:
            if f.read(2) == b"#!" and not os.access(os.path.join(ROOT, name), os.X_OK):
                not_runnable.append(name)
    check(not not_runnable, f"these name their interpreter but may not be run: {not_runnable}")
    for linter, names in (("shellcheck", scripts), ("pyflakes3", python)):
        done = subprocess.run([linter, *names], cwd=ROOT, capture_output=True, text=True,
                              env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        check(done.returncode == 0, f"{linter} finds:\n{done.stdout[-4000:]}{done.stderr[-1000:]}")


CASES = {
    "run-twice-at-once": run_twice_at_once,
    "run-interrupted": run_interrupted,
    "run-display-missing": run_display_missing,
    "run-on-tostop-terminal": run_on_tostop_terminal,
    "fresh-run-prefix": fresh_run_prefix,
    "run-stopped-waiting": run_stopped_waiting,
    "failures-named": failures_named,
    "close-retried": close_retried,
    "bounded": bounded,
    "tools-over-a-dying-program": tools_over_a_dying_program,
    "judged-by-windows": judged_by_windows,
    "arguments": arguments,
    "two-test-commands": two_test_commands,
    "test-command-stopped": test_command_stopped,
    "test-command-unready": test_command_unready,
    "open-file-limit": open_file_limit,
    "prefix-cut-off": prefix_cut_off,
    "prefix-cannot-be-made": prefix_cannot_be_made,
    "dxvk-dlls-changed": dxvk_dlls_changed,
    "prefix-writes-stay-apart": prefix_writes_stay_apart,
    "base-follows-wine": base_follows_wine,
    "prefix-in-use-made-anew": prefix_in_use_made_anew,
    "user-environment": user_environment,
    "listing-hangs-at-exit": listing_hangs_at_exit,
    "first-start-hangs": first_start_hangs,
    "stale-desktop": stale_desktop,
    "case-verdict": case_verdict,
    "scripts-read-clean": scripts_read_clean,
    "sudo-prompt": sudo_prompt,
}


def main():
    global case_name
    keeper.use_cases_temp()
    build, case_name = os.path.abspath(sys.argv[1]), sys.argv[2]
    CASES[case_name](build)
    return report(case_name)


if __name__ == "__main__":
    sys.exit(main())
