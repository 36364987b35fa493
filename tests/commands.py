#!/usr/bin/env python3
"""The commands a user runs, as the user meets them.

    commands.py BUILD CASE

CASE is one of:
  run-twice-at-once     two ./run.sh without a display, started a second
                        apart in one clone: each ends with its own
                        screenshot of the 640 x 480 client area and exit 0
  run-interrupted       ./run.sh on the display, Ctrl+C (SIGINT to its
                        process group) once the window is open: the window
                        closes and the script prints the exit code, 0
  run-display-missing   ./run.sh with DISPLAY naming no X server: a non-zero
                        exit, its last line naming the display
  prefix-cut-off        a Wine prefix left as a cut-off creation leaves it
                        (no ready mark, system32 emptied): the next case run
                        on that platform makes it anew and passes
  prefix-cannot-be-made a plain file where the prefix's folder should be: a
                        non-zero exit, its last line naming the prefix
  listing-hangs-at-exit the tests' launcher listing the cases of a program
                        that hangs in its exit: ended within seconds, its
                        list used, and said so

The prefix cases make their prefixes in a folder of their own
(TESSOLV_WINE_DIR), never in the one the rest of the suite uses.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(ROOT, "cmake", "wine-run.sh")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from script_checks import check, end_wine, report, without_display  # noqa: E402


def last_line(text):
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def start(command, env, **options):
    # A terminal delivers Ctrl+C to the whole foreground process group; the
    # script gets a group of its own, with SIGINT at its default even where
    # the suite itself was started with it ignored.
    return subprocess.Popen(command, cwd=ROOT, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True, start_new_session=True,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL), **options)


def finish(process, timeout):
    """The output and exit code of a started command; None for the code if it
    had not ended within `timeout` seconds (it is then killed)."""
    try:
        out, _ = process.communicate(timeout=timeout)
        return out, process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, _ = process.communicate()
        return out, None


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def run_twice_at_once(build):
    env = without_display()
    first = start(["./run.sh"], env)
    time.sleep(1)
    second = start(["./run.sh"], env)
    for name, process in (("first", first), ("second", second)):
        out, code = finish(process, 240)
        check(code == 0, f"the {name} run ended with {code}:\n{out[-2000:]}")
        check(f"Screenshot: {os.path.join(build, 'tessolv.png')}" in out, f"the {name} run saved no screenshot")
        check(last_line(out) == "Exit code: 0", f"the {name} run's last line is {last_line(out)!r}")
    size = png_size(os.path.join(build, "tessolv.png"))
    check(size == (640, 480), f"the screenshot is {size}, not the 640 x 480 client area")


def run_interrupted(build):
    process = start(["./run.sh"], dict(os.environ))
    # The window is open once the window tool finds it in the run command's
    # prefix.
    waited = subprocess.run([RUNNER, os.path.join(build, "tools", "windowctl.exe"), "wait", "Tessolv", "120"],
                            env=dict(os.environ, TESSOLV_PLATFORM="run"), stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=180)
    if not check(waited.returncode == 0, "the window did not appear"):
        out, _ = finish(process, 0)
        print(out[-2000:])
        return
    os.killpg(process.pid, signal.SIGINT)
    out, code = finish(process, 30)
    check(code == 0, f"after Ctrl+C the run ended with {code}, not 0 within 30 s:\n{out[-2000:]}")
    check(last_line(out) == "Exit code: 0", f"after Ctrl+C the last line is {last_line(out)!r}")


def run_display_missing(build):
    number = next(n for n in range(900, 1000) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                  and not os.path.exists(f"/tmp/.X{n}-lock"))
    out, code = finish(start(["./run.sh"], dict(os.environ, DISPLAY=f":{number}")), 120)
    check(code not in (0, None), f"with no display at :{number} the run ended with {code}")
    check(f":{number}" in last_line(out) and "display" in last_line(out),
          f"the last line {last_line(out)!r} does not name the display :{number}")


def prefix_env(wine_dir):
    return dict(os.environ, TESSOLV_WINE_DIR=wine_dir, TESSOLV_PLATFORM="gl-11_0")


def prefix_cut_off(build):
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    system32 = os.path.join(prefix, "drive_c", "windows", "system32")
    try:
        made = subprocess.run([RUNNER, "--prefix"], env=prefix_env(wine_dir), capture_output=True, text=True,
                              timeout=600)
        if not check(made.returncode == 0, f"the prefix was not made:\n{made.stderr[-2000:]}"):
            return
        end_wine(prefix)
        # What a creation cut off inside wineboot leaves: the registry, but
        # no ready mark and none of Wine's DLLs.
        os.remove(os.path.join(prefix, "tessolv-ready"))
        shutil.rmtree(system32)
        os.mkdir(system32)

        case = subprocess.run([RUNNER, os.path.join(build, "tests", "e2e_tests.exe"), "--gtest_filter=Platform.*"],
                              cwd=os.path.join(build, "bin"), env=prefix_env(wine_dir), capture_output=True,
                              text=True, timeout=600)
        check(case.returncode == 0, f"the case on the cut-off prefix ended with {case.returncode}:\n"
                                    f"{case.stdout[-2000:]}{case.stderr[-2000:]}")
        check(os.path.isfile(os.path.join(prefix, "tessolv-ready")), "the prefix has no ready mark again")
        check(os.path.isfile(os.path.join(system32, "kernel32.dll")), "the prefix has no kernel32.dll again")
    finally:
        end_wine(prefix)
        shutil.rmtree(wine_dir, ignore_errors=True)


def prefix_cannot_be_made(build):
    wine_dir = tempfile.mkdtemp(prefix="tessolv-wine-")
    prefix = os.path.join(wine_dir, "gl-11_0")
    try:
        with open(prefix, "w") as f:
            f.write("not a folder\n")
        done = subprocess.run([RUNNER, "--prefix"], env=prefix_env(wine_dir), capture_output=True, text=True,
                              timeout=120)
        check(done.returncode != 0, "a prefix that cannot be made was reported as made")
        check(prefix in last_line(done.stderr) and "gl-11_0" in last_line(done.stderr),
              f"the last line {last_line(done.stderr)!r} does not name the platform and {prefix}")
        check(done.stdout == "", f"a path was printed for a prefix that cannot be made: {done.stdout!r}")
    finally:
        shutil.rmtree(wine_dir, ignore_errors=True)


def listing_hangs_at_exit(build):
    launcher = os.path.join(ROOT, "tests", "support", "wine-test-launcher.sh")
    program = os.path.join(build, "tests", "hangs_at_exit.exe")
    started = time.monotonic()
    try:
        done = subprocess.run([launcher, program, "--gtest_list_tests"], cwd=os.path.join(build, "bin"),
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        check(False, "the listing was not ended within 60 s")
        return
    took = time.monotonic() - started
    check(done.returncode == 0, f"the listing ended with {done.returncode}:\n{done.stderr[-2000:]}")
    check("HangsAtExit.\n  IsListed" in done.stdout, f"the list is not on the output: {done.stdout!r}")
    check("ended it and used its list" in done.stderr, f"the launcher did not say it ended the listing: "
                                                       f"{done.stderr[-2000:]!r}")
    check(took < 30, f"the listing took {took:.1f} s")


CASES = {
    "run-twice-at-once": run_twice_at_once,
    "run-interrupted": run_interrupted,
    "run-display-missing": run_display_missing,
    "prefix-cut-off": prefix_cut_off,
    "prefix-cannot-be-made": prefix_cannot_be_made,
    "listing-hangs-at-exit": listing_hangs_at_exit,
}


def main():
    build, case = os.path.abspath(sys.argv[1]), sys.argv[2]
    CASES[case](build)
    return report(case)


if __name__ == "__main__":
    sys.exit(main())
