#!/usr/bin/env python3
"""The run command and the tools of tools/commands/, as a user meets them.

    run_command.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  run-twice-at-once     two ./run.sh without a display, started a second
                        apart in one clone, one by a relative path from the
                        folder above, one through a symlink in a folder whose
                        name has a space and a non-ASCII letter, with DLL
                        overrides of the user's and without the packages
                        only the tests and benchmarks need: each ends with
                        its own screenshot of the 640 x 480 client area and
                        exit 0, and neither installs a package, builds a
                        test program nor makes the run prefix anew
  run-interrupted       ./run.sh on the display, Ctrl+C (SIGINT to its
                        process group) once the window is open: the window
                        closes and the script prints the exit code, 0; and
                        Ctrl+C twice: the program is ended at once and the
                        last line says so; nothing is left either way
  run-display-missing   ./run.sh with DISPLAY naming no X server: a non-zero
                        exit, its last line naming the display
  run-on-tostop-terminal
                        ./run.sh on a terminal that stops a background job
                        that writes (stty tostop): it ends with its
                        screenshot and exit 0
  fresh-run-prefix      ./run.sh and both tools of tools/commands/, each in
                        Wine prefixes not made yet (./run.sh also with a
                        TESSOLV_DXVK_DIR that names no DXVK, which it does
                        not use): each ends with 0 and what it made, and
                        writes nothing in the home folder; and a program
                        that ends at once (its d3d11.dll overridden away)
                        reported within seconds, with its exit code
  run-stopped-waiting   ./run.sh sent SIGTERM while it waits for the window,
                        and SIGINT where it was started with SIGINT ignored:
                        it says so at once and ends within seconds,
                        leaving nothing; meanwhile its private display
                        refuses a client without its cookie
  failures-named        a lock that cannot be opened and a virtual display
                        that ends as it starts, each named in the last line;
                        and a screenshot in a folder that is not there,
                        named once, before anything is built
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
"""
import concurrent.futures
import contextlib
import os
import pty
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
from pathlib import Path

from script_checks import check, last_line, remove_tree, wine_process
from tessolv import processes, servers, system, window
from tessolv.places import RUNNER
import command_cases
from command_cases import ROOT, commands_env, finish, hanging, left_after, processes_with, read_terminal, \
    read_until, run_env, run_from_command_line, stand_in, start, teardown_library, wine_stand_in


def wait_until_gone(marker, seconds):
    """The processes still holding `marker` after at most `seconds`."""
    return left_after(seconds, lambda: processes_with(marker))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


# A dpkg-query of a machine that lacks what the tests and the benchmarks
# alone need, and has the rest.
LACKING = """#!/bin/sh
shift 3
for package; do
    case "$package" in
        googletest|libbenchmark-dev|libglm-dev|valgrind|pyflakes3|shellcheck) ;;
        *) echo "$package install ok installed" ;;
    esac
done
"""


def run_twice_at_once(build):
    work = tempfile.mkdtemp(prefix="tessolv-run-")
    try:
        linked = os.path.join(work, "a folder ü")
        os.mkdir(linked)
        os.symlink(os.path.join(ROOT, "run.sh"), os.path.join(linked, "tessolv run"))
        # The run prefix made ready first, anew where an earlier suite's is
        # not as it would be made now: the runs are judged on what they did.
        ready = subprocess.run([RUNNER, "--make-prefix"], env=run_env(build, TESSOLV_PLATFORM="run"),
                               capture_output=True, text=True, timeout=300)
        if not check(ready.returncode == 0, f"the run prefix could not be made ready:\n{ready.stderr[-2000:]}"):
            return
        runs = []
        # The second with DLL overrides of the user's, which its program runs
        # with and the run prefix is not made with, on a machine that lacks
        # what the tests and the benchmarks alone need.
        lacking = stand_in(os.path.join(work, "lacking"), "dpkg-query", LACKING)
        for name, command, cwd, more in (
                ("relative", [os.path.join(os.path.basename(ROOT), "run.sh")], os.path.dirname(ROOT), {}),
                ("symlinked", ["./tessolv run"], linked, dict(WINEDLLOVERRIDES="winemenubuilder.exe=d",
                                                              PATH=f"{lacking}:{os.environ['PATH']}"))):
            screenshot = os.path.join(work, f"{name}.png")
            env = run_env(build, TESSOLV_SCREENSHOT=screenshot, **more)
            runs.append((name, screenshot, start(command, env, cwd)))
            time.sleep(1)
        for name, screenshot, process in runs:
            out, code = finish(process, 300)
            check(code == 0, f"the {name} run ended with {code}:\n{out[-2000:]}")
            check("making it anew" not in out, f"the {name} run made the run prefix anew:\n{out[-2000:]}")
            check("Installing: " not in out, f"the {name} run installed what it does not need:\n{out[-2000:]}")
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
    wrapper = wine_stand_in(os.path.join(build, "tests", f"wine-{command_cases.case_name}", "bin"), "*tessolv.exe*",
                            f"echo {shlex.quote(said)} >&2")
    env = run_env(build, TESSOLV_SCREENSHOT=os.path.join(build, "tests", f"{command_cases.case_name}.png"),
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
            check(f"run.sh: stopping on {name}; ending " in out,
                  f"{name} while waiting for the window did not say at once that it stops:\n{out[-2000:]}")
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


# Where the program exits with 3 when it is closed: written in the exit code
# parent's file once the program has ended, for the real program has no way
# to fail after its window.
EXITS_WITH_3 = r"""file=$(printf '%s' "$TESSOLV_EXIT_CODE_FILE" | sed 's/^Z://; s/\\/\//g'); echo 3 > "$file" """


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
        wrappers = {"a slow teardown": wine_stand_in(os.path.join(work, "slow"), "*tessolv.exe*",
                                                     f"LD_PRELOAD={shlex.quote(library)}; export LD_PRELOAD"),
                    "a program that exits with 3": wine_stand_in(os.path.join(work, "exits with 3"), "*tessolv.exe*",
                                                                 ":", EXITS_WITH_3)}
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
LOST_CLOSE = "date +%s.%N >> {requests}; if [ ! -e {requests}.lost ]; then touch {requests}.lost; exit 1; fi"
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
        wine_stand_in(work, '*"windowctl.exe close "*', LOST_CLOSE.format(requests=shlex.quote(requests)))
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
        env = commands_env(build, os.path.join(build, "tests", f"wine-{command_cases.case_name}-{number}"),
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
        # A screenshot that cannot be saved where asked: named once, before
        # anything is built or run.
        screenshot = os.path.join(work, "no such folder", "tessolv.png")
        out, code = finish(start(["./run.sh"], commands_env(build, os.path.join(work, "wine"),
                                                            TESSOLV_SCREENSHOT=screenshot)), 120)
        check(code == 2 and out.count(screenshot) == 1 and "Built target" not in out
              and last_line(out) == f"run.sh: cannot save the screenshot as {screenshot}: there is no folder "
                                    f"{os.path.dirname(screenshot)}",
              f"a screenshot with no folder: {code}, saying:\n{out[-2000:]}")
    finally:
        remove_tree(work)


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
}


if __name__ == "__main__":
    sys.exit(run_from_command_line(CASES))
