"""What the suite's Python cases share: failures noted as they are found and
reported at the end, a command's last line, the environment of a command
run without the tests' display, a case's own folder removed with its
prefixes' Wine ended, the Unix process of a Windows program,
and what fails a case on DXVK."""
import os
import re
import shutil
from pathlib import Path

from tessolv import servers, system

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def report(case):
    """Prints the failures and the summary line; the exit code."""
    for failure in failures:
        print("FAILED:", failure)
    print(f"{case}: {'1 passed, 0 failed' if not failures else '0 passed, 1 failed'}")
    return 1 if failures else 0


def last_line(text):
    """A command's last line: where it says why it stopped."""
    lines = text.strip().splitlines()
    return lines[-1] if lines else ""


def without_display():
    """The environment without DISPLAY: a command run so makes a display of
    its own or needs none, and its Wine never reaches the tests' display."""
    return {name: value for name, value in os.environ.items() if name != "DISPLAY"}


def remove_tree(path):
    """Removes a case's own folder, each Wine prefix in it with its server
    ended first (see servers.end_server_and_remove_folder). A prefix is known
    by its drive_c, whose many files are not walked."""
    for parent, folders, _ in os.walk(path):
        if "drive_c" in folders:
            servers.end_server_and_remove_folder(Path(parent))
            folders.remove("drive_c")
    shutil.rmtree(path, ignore_errors=True)


def wine_process(program, setting):
    """The Unix process that runs the Windows program `program` (its file
    name, in any case) with `setting` (NAME=VALUE) in its environment; None
    where none does. Wine names the process after the program's Windows
    path."""
    name, _, value = setting.partition("=")
    return next((pid for pid, environment, command in system.running()
                 if command and re.split(r"[\\/]", command[0])[-1].lower() == program.lower()
                 and environment.get(name) == value), None)


# The DXVK log lines allowed, by the cases they are allowed in.
ALLOWED = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dxvk-log-allowed.txt")


def allowed_lines(case):
    """The regular expressions of the DXVK lines allowed for the case."""
    allowed, scope = [], None
    with open(ALLOWED) as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("[cases: "):
                scope = line[len("[cases: "):-1]
            elif scope is not None and re.fullmatch(scope, case):
                allowed.append(line)
    return allowed


def dxvk_faults(log, case):
    """What on DXVK fails a case that ran: a log that does not name DXVK, or
    a warning or error that is not allowed."""
    faults = []
    if not re.search(r"^info:  DXVK: v", log, re.MULTILINE):
        faults.append("DXVK's log does not name DXVK: not run on DXVK")
    allowed = allowed_lines(case)
    unexpected = [line for line in log.splitlines() if re.match(r"(warn|err):", line)
                  and not any(re.fullmatch(pattern, line) for pattern in allowed)]
    if unexpected:
        faults.append("DXVK warned of or refused calls:\n" + "\n".join(unexpected))
    return faults
