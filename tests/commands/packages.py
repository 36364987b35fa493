#!/usr/bin/env python3
"""The install of what a machine is missing, as a user other than root meets it.

    packages.py BUILD CASE

with PYTHONPATH naming tools/ and tests/support/, as the suite gives it.
CASE is one of:
  sudo-prompt           a user other than root, on a terminal, whose sudo
                        asks for a password: the install step asks there
                        and takes the answer; where sudo refuses it, or
                        there is no sudo, the step names the command to run
                        as root
"""
import os
import pty
import signal
import sys
import tempfile
import time

from script_checks import check, remove_tree
from command_cases import ROOT, read_terminal, run_from_command_line, stand_in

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


CASES = {
    "sudo-prompt": sudo_prompt,
}


if __name__ == "__main__":
    sys.exit(run_from_command_line(CASES))
