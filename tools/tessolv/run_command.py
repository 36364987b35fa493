"""Builds Tessolv (the program, its shader objects and the window tool, no
tests) and runs it under Wine from build/bin, in a Wine prefix of its own
that no test uses. Two runs of one clone take turns.

With a display (DISPLAY set) the window opens there, the command says so
and how to end the program, and returns when the window is closed,
printing the exit code; Ctrl+C closes the window as its
close box does, and a second Ctrl+C ends the program at once. Without one it
runs on a private virtual display, saves the window's 640 x 480 client area
once the program's first frame is on it, closes the window and prints the
screenshot's path and the exit code."""
import contextlib
import os
import signal

from . import building, display, packages, places, window
from .stops import Stop

ENVIRONMENT = """Environment:
  DISPLAY             the X display to open the window on
  TESSOLV_SCREENSHOT  where the screenshot goes (default: build/tessolv.png)
  TESSOLV_WINE_DIR    the folder of the Wine prefixes (default: build/wine)"""


class Closing(Exception):
    """The first Ctrl+C: the window is to be closed."""


def arguments(parser):
    pass


def main(args):
    packages.install(packages.RUN)
    screenshot = os.path.abspath(os.environ.get("TESSOLV_SCREENSHOT") or places.BUILD / "tessolv.png")
    on_display = os.environ.get("DISPLAY")
    if on_display:
        display.check(on_display)
    elif os.environ.get("TESSOLV_SCREENSHOT"):
        # build/, the default's folder, is made by the build.
        refuse_screenshot_folder(screenshot)
    building.build("tessolv", "windowctl", "exit_code_parent")
    if on_display:
        return run_on_display()
    print("Running the program on a private virtual display, for a screenshot of its first frame...", flush=True)
    with display.virtual(), window.in_run_prefix(), window.launched() as program:
        window.wait_for_window(program)
        window.screenshot(screenshot)
        code, told = window.close(program)
    print(f"Screenshot: {screenshot}")
    print(f"Exit code: {told}")
    return code


def refuse_screenshot_folder(screenshot):
    """Stop, with 2, where the screenshot cannot be saved in its folder, before
    anything is built or run."""
    folder = os.path.dirname(screenshot)
    if not os.path.isdir(folder):
        raise Stop(f"cannot save the screenshot as {screenshot}: there is no folder {folder}", 2)
    if not os.access(folder, os.W_OK | os.X_OK):
        raise Stop(f"cannot save the screenshot as {screenshot}: the folder {folder} cannot be written", 2)


def run_on_display():
    """Run the program on the display. Wine's program does not see the
    terminal's Ctrl+C, which reaches this command alone: the first closes the
    window, the second ends the program."""
    def end_at_once(number, frame):
        # A third Ctrl+C is caught and ignored: the cleanup the second sets
        # off runs whole.
        signal.signal(signal.SIGINT, lambda number, frame: None)
        raise Stop("ended at once by a second Ctrl+C", 130)

    def close_window(number, frame):
        signal.signal(signal.SIGINT, end_at_once)
        raise Closing()

    with window.in_run_prefix(), window.launched() as program:
        signal.signal(signal.SIGINT, close_window)
        with contextlib.suppress(Closing):
            window.wait_for_window(program)
            print("The window is open: close it, or press Ctrl+C, to end the program.", flush=True)
            program.wait()
        signal.signal(signal.SIGINT, end_at_once)
        if program.returncode is None:
            print("Closing the window (Ctrl+C again ends the program at once)...", flush=True)
            window.close(program)
        code, told = window.exit_code(program)
    print(f"Exit code: {told}")
    return code
