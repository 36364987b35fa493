#!/usr/bin/env python3
"""The project's scripts, read clean.

    scripts.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  scripts-read-clean    shellcheck finds nothing in any of the scripts, nor
                        pyflakes in any of the Python, and every file that
                        names its interpreter may be run
"""
import glob
import os
import subprocess
import sys

from script_checks import check
from command_cases import ROOT, run_from_command_line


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
    "scripts-read-clean": scripts_read_clean,
}


if __name__ == "__main__":
    sys.exit(run_from_command_line(CASES))
