"""Reports the real program's frames per second under Wine: runs it from
build/bin on a private virtual display for SECONDS (default 10) with Wine's
fps channel, which counts presents, then closes it."""
import argparse
import os
import re
import subprocess
import time

from . import building, display, packages, window
from .keeper import work_folder
from .stops import Stop
from .system import usable_cpus

ENVIRONMENT = """Environment:
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"""


def seconds(text):
    if not text.isdigit() or int(text) == 0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number of seconds above 0")
    return int(text)


def arguments(parser):
    parser.add_argument("seconds", nargs="?", type=seconds, default=10, help="how long to count (default 10)")


# Wine prints its fps line about once a second while the program presents;
# the first after the time asked is waited for this long.
TOTAL_WAIT = 10
# Wine's fps line: "@ approx N fps, total M fps", the total being the
# average since the program's first present, at which it prints one that
# says 0.
TOTAL = re.compile(rb"trace:fps:wglSwapBuffers.* total ([0-9.]+)fps\r?\n")


def main(args):
    packages.install(packages.RUN)
    building.build("tessolv", "windowctl", "exit_code_parent", quiet=True)
    log_path = os.path.join(work_folder(), "fps.log")
    with open(log_path, "w") as log, display.virtual(), window.in_run_prefix():
        with window.launched(env={"WINEDEBUG": "-all,+fps"}, stdout=log, stderr=subprocess.STDOUT) as program:
            window.wait_for_window(program)
            print(f"Counting the program's presents for {args.seconds} s...", flush=True)
            try:
                program.wait(args.seconds)
            except subprocess.TimeoutExpired:
                total = total_after(log_path, os.path.getsize(log_path), program, args.seconds)
                code, told = window.close(program)
            else:
                raise ended_while_counted(program)
    if code != 0:
        raise Stop(f"the program ended with exit code {told} when it was closed; no count is reported")
    print(f"{total:.0f} frames per second, averaged over {args.seconds} s or more of presents")
    with open("/proc/cpuinfo") as cpuinfo:
        model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), "?")
    # The private display's OpenGL is Mesa's, drawn in software on the CPUs
    # the command may use, whatever graphics card the machine has.
    print(f"Machine: {model}, {usable_cpus()} of its {os.cpu_count()} CPUs usable, "
          "on Xvfb's OpenGL (Mesa, in software)")


def ended_while_counted(program):
    """Return the Stop for a program that ended while its presents were
    counted."""
    return Stop(f"the program ended with exit code {window.exit_code(program)[1]} while its presents were "
                "counted; no count is reported")


def total_after(log_path, offset, program, seconds):
    """Return Wine's first total of frames per second written to the log
    past `offset`, once the time asked is over: so the presents it counts
    span the whole of that time. Stop where none comes."""
    deadline = time.monotonic() + TOTAL_WAIT
    while program.poll() is None and time.monotonic() < deadline:
        with open(log_path, "rb") as log:
            log.seek(offset)
            totals = [float(found.group(1)) for found in TOTAL.finditer(log.read()) if float(found.group(1))]
        if totals:
            return totals[0]
        time.sleep(0.1)
    if program.poll() is not None:
        raise ended_while_counted(program)
    raise Stop(f"Wine reported no count of presents within {TOTAL_WAIT} s after the {seconds} s asked; "
               "no count is reported")
