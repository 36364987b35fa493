"""Reports the real program's frames per second under Wine: runs it from
build/bin on a private virtual display for SECONDS (default 10) with Wine's
fps channel, which counts presents, then closes it."""
import argparse
import os
import re
import subprocess

from . import building, display, packages, window
from .processes import Stop, usable_cpus, work_folder

ENVIRONMENT = """Environment:
  TESSOLV_WINE_DIR  the folder of the Wine prefixes (default: build/wine)"""


def seconds(text):
    if not text.isdigit() or int(text) == 0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a whole number of seconds above 0")
    return int(text)


def arguments(parser):
    parser.add_argument("seconds", nargs="?", type=seconds, default=10, help="how long to count (default 10)")


def main(args):
    packages.install()
    building.build("tessolv", "windowctl", "exit_code_parent", quiet=True)
    log_path = os.path.join(work_folder(), "fps.log")
    with open(log_path, "w") as log, display.virtual(), window.run_prefix():
        with window.launched(env={"WINEDEBUG": "-all,+fps"}, stderr=log) as program:
            window.wait_for_window(program)
            print(f"Counting the program's presents for {args.seconds} s...", flush=True)
            try:
                program.wait(args.seconds)
            except subprocess.TimeoutExpired:
                code, told = window.close(program)
            else:
                raise Stop(f"the program ended with exit code {window.exit_code(program)[1]} while its presents "
                           "were counted; no count is reported")
    if code != 0:
        raise Stop(f"the program ended with exit code {told} when it was closed; no count is reported")
    # Wine prints "@ approx N fps, total M fps" about once a second; the
    # total is the average since the first present.
    with open(log_path) as log:
        totals = re.findall(r"trace:fps:wglSwapBuffers.* total ([0-9.]+)fps", log.read())
    if not totals:
        raise Stop(f"Wine reported no presents in {args.seconds} s")
    print(f"{float(totals[-1]):.0f} frames per second, averaged over {args.seconds} s of presents")
    with open("/proc/cpuinfo") as cpuinfo:
        model = next((line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")), "?")
    # The private display's OpenGL is Mesa's, drawn in software on the CPUs
    # the command may use, whatever graphics card the machine has.
    print(f"Machine: {model}, {usable_cpus()} of its {os.cpu_count()} CPUs usable, "
          "on Xvfb's OpenGL (Mesa, in software)")
