"""The program run as a user runs it, from its folder, and its window
driven from outside with the window tool: on the run command's platform
for the commands, on each test platform for the end-to-end cases."""
import contextlib
import os
import re
import subprocess
import sys
import time

from . import locks, places, prefixes, servers, verdict, wine
from .keeper import work_folder
from .processes import end, output, run, started
from .relay import relayed
from .stops import Stop, how_ended

WINDOWCTL = places.BUILD / "tools" / "windowctl.exe"
PROGRAM_FOLDER = places.BUILD / "bin"


@contextlib.contextmanager
def in_run_prefix():
    """Take the run prefix's turn, once no other command of this clone runs
    the program (they would share Wine's desktop, where a close request
    finds the window of whichever program is on it); make the prefix if
    need be and start its server; end Wine's processes of the prefix when
    the block exits."""
    with locks.run_prefix_turn():
        prefixes.ready("run")
        with servers.servers_ended(["run"]):
            servers.start_server("run")
            yield


def windowctl(platform, *arguments):
    """Start the window tool on the platform, its output dropped, for a `with`
    block that ends it."""
    argv, env = wine.command(platform, WINDOWCTL, *arguments)
    return started(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ask_window(platform, *arguments, seconds=60):
    """Run the window tool on the platform to its end; return whether it did
    what it was asked within `seconds`."""
    argv, env = wine.command(platform, WINDOWCTL, *arguments)
    return run(argv, seconds, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0


def exit_code_file():
    """Return where the exit code parent writes the exit code of the one
    program this command runs."""
    return os.path.join(work_folder(), "exit-code")


@contextlib.contextmanager
def launched(platform="run", folder=PROGRAM_FOLDER, before=(), env=None, **popen):
    """Start the folder's tessolv.exe (build/bin's by default) from it on
    the platform, as a user would, after the programs `before` (Wine's start
    with /min, say), all under the exit code parent (see verdict.py), for
    the block. `env` is added to the platform's environment. Output not
    sent elsewhere is relayed through the command as it comes."""
    with open(exit_code_file(), "w"):
        pass
    argv, platform_env = wine.command_under_parent(platform, exit_code_file(), *before, "tessolv.exe")
    with contextlib.ExitStack() as stack:
        if "stdout" not in popen and "stderr" not in popen:
            popen.update(stdout=stack.enter_context(relayed(sys.stdout)), stderr=subprocess.STDOUT)
        with started(argv, cwd=folder, env=dict(platform_env, **(env or {})), **popen) as program:
            yield program


def reported(program):
    """Return the verdict on the program's run, once it has ended, as
    verdict.judge gives it."""
    return verdict.judge(wine.reported_exit_code(exit_code_file()), program.returncode)


def exit_code(program):
    """Return the ended program's exit code, as a command exits with it,
    and how a person reads it (see verdict.judge). Stop where Windows
    reports none: it was ended from outside."""
    code, told = reported(program)
    if code is None:
        raise Stop(f"the program was ended from outside, with {how_ended(program.returncode)}, "
                   "and Windows reports no exit code")
    return code, told


# How often the window tool is started again where it ended at once, as it
# does where Wine could not start it.
TOOL_ATTEMPTS = 3


def wait_for_window(program, platform="run", seconds=50):
    """Return once the program's window is open; stop where the program ends
    first, with its exit code, or the window does not appear. The window tool
    ends at once where Wine could not start it, and is then started again while
    time is left, at most TOOL_ATTEMPTS times in all."""
    deadline = time.monotonic() + seconds
    for attempt in range(1, TOOL_ATTEMPTS + 1):
        left = max(1, round(deadline - time.monotonic()))
        began = time.monotonic()
        with windowctl(platform, "wait", "Tessolv", left) as waiting:
            while waiting.poll() is None and time.monotonic() < deadline + 10:
                if program.poll() is not None:
                    raise Stop(f"the program ended before its window appeared, with exit code "
                               f"{exit_code(program)[1]}")
                time.sleep(0.1)
        if waiting.returncode == 0:
            return
        if time.monotonic() > deadline - 1:
            raise Stop(f"the program's window did not appear within {seconds} s")
        if time.monotonic() - began > 1:
            break
    raise Stop(f"the window tool ended with {how_ended(waiting.returncode)} before the window appeared, "
               f"{attempt} time{'s' if attempt > 1 else ''}; its wait did not run")


# The program's clear colour around the square, as the display shows it.
CLEAR_BLUE = (0, 0, 64)


def window_rect(platform):
    """Return the window's client area on the display, as (x, y, width,
    height)."""
    argv, env = wine.command(platform, WINDOWCTL, "rect", "Tessolv")
    rect, code = output(argv, 20, env=env, stderr=subprocess.DEVNULL)
    fields = rect.split()
    if code is None:
        raise Stop("the window tool did not measure the window within 20 s")
    if code != 0 or len(fields) != 10 or not all(field.lstrip("-").isdigit() for field in fields[6:]):
        raise Stop("the window tool could not find the window to measure it")
    return fields[6:]


def frame_on_display(platform="run", seconds=30):
    """Return the window's client area, as the display shows it, once it shows
    one of the program's frames (the clear blue in its corner), as PPM data:
    the window is on the display a moment before its first frame is."""
    x, y, width, height = window_rect(platform)
    capture = os.path.join(work_folder(), "capture.ppm")
    deadline = time.monotonic() + seconds
    while True:
        code = run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8",
                    f"ppm:{capture}"], 60)
        if code != 0:
            raise Stop("ImageMagick could not capture the window" + (" within 60 s" if code is None else ""))
        with open(capture, "rb") as file:
            picture = file.read()
        ppm = read_ppm(picture)
        corner = ppm[2](0, 0) if ppm else None
        if corner == CLEAR_BLUE:
            return picture
        if time.monotonic() > deadline:
            raise Stop(f"no frame of the program's reached the display within {seconds} s "
                       f"(the window's corner shows {corner})")
        time.sleep(0.1)


def screenshot(path):
    """Save the window's client area as a PNG file, once it shows one of the
    program's frames."""
    captured = os.path.join(work_folder(), "screenshot.ppm")
    with open(captured, "wb") as file:
        file.write(frame_on_display())
    said, code = output(["convert", f"ppm:{captured}", path], 60, stderr=subprocess.STDOUT)
    if code != 0:
        why = said.strip().splitlines()[:1] if code is not None else ["it did not end within 60 s"]
        raise Stop(f"ImageMagick could not save the screenshot as {path}{''.join(': ' + line for line in why)}")


def read_ppm(data):
    """Return a PPM picture's width, height and pixel(x, y) as (red, green,
    blue); None where the data is no such picture."""
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+\d+\s", data)
    if not header:
        return None
    width, height, pixels = int(header.group(1)), int(header.group(2)), data[header.end():]
    return width, height, lambda x, y: tuple(pixels[(y * width + x) * 3:(y * width + x) * 3 + 3])


def close(program, platform="run"):
    """Close the window as its close box does; the program's exit code, as
    exit_code gives it. The request is sent again every 5 s while the program
    runs (Wine now and then fails to start the window tool); past 30 s the
    program is ended, and the command stops saying so. A program that ended
    before it was asked to close stops the command: under Wine one killed
    from outside reads as exit code 0 too."""
    if program.poll() is not None:
        raise Stop(f"the program ended before it was asked to close its window, with exit code "
                   f"{reported(program)[1]} as Windows reports it")
    deadline = time.monotonic() + 30
    with contextlib.ExitStack() as requests:
        while time.monotonic() < deadline:
            requests.enter_context(windowctl(platform, "close", "Tessolv"))
            with contextlib.suppress(subprocess.TimeoutExpired):
                program.wait(min(5, max(0.1, deadline - time.monotonic())))
                return exit_code(program)
    end(program)
    raise Stop("the program did not end on six close requests in 30 s; ended it")
