"""What the command cases (tests/commands/) share: how a command is started
and finished, read and waited for, the environments it runs in, and stand-ins
put in front of the programs it runs.

The commands run by the cases use Wine prefixes of their own
(TESSOLV_WINE_DIR): BUILD/tests/wine for the test commands' cases and
BUILD/tests/wine-CASE for each of the run command's, kept between runs, or a
fresh folder where a case needs one. So none of them meets, or ends, a Wine
process or window of a command the user runs in the same clone."""
import contextlib
import os
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from script_checks import check, report, without_display
from tessolv import keeper, system

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = [sys.executable, "-B", os.path.join(ROOT, "tests", "support", "wine_test_launcher.py")]


# The case this process runs.
case_name = None


def commands_temp():
    """Return the temporary folder of the commands this case runs, in which
    they must leave nothing."""
    return os.path.join(tempfile.gettempdir(), f"commands-of-{case_name}")


def commands_env(build, wine_dir=None, **more):
    """The environment of a command run from here: no display, Wine
    prefixes of the test commands' cases, a temporary folder of the case's
    own and none a test command gives its cases, and Python's own default
    of writing byte code."""
    env = without_display()
    for name in ("PYTHONDONTWRITEBYTECODE", keeper.CASES_TEMP):
        env.pop(name, None)
    env.update(TESSOLV_WINE_DIR=wine_dir or os.path.join(build, "tests", "wine"), TMPDIR=commands_temp(), **more)
    return env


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
    return [" ".join(command) for _, _, command in holding(marker)]


def holding(marker):
    """Yield each process that holds `marker` (see processes_with), as
    system.running() yields it."""
    name, _, folder = marker.partition("=")
    for pid, environment, command in system.running():
        if environment.get(name) == folder or environment.get(name, "").startswith(folder + "/"):
            yield pid, environment, command


def kill_all_holding(marker):
    """Kill every process that holds `marker`: what a failed case left, so
    that the case's later parts start with none of it."""
    for pid, _, _ in holding(marker):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def stand_in(folder, name, script):
    """Writes `script` as the program `name` in `folder`, made where need
    be, to stand in front of the real one on PATH; the folder."""
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "w") as f:
        f.write(script)
    os.chmod(os.path.join(folder, name), 0o755)
    return folder


def left_after(seconds, find):
    """What `find()` still finds after at most `seconds`, asked again until
    it finds nothing."""
    deadline = time.monotonic() + seconds
    while True:
        left = find()
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.2)


def wine_stand_in(folder, when, does, after=None, tool="wine"):
    """Write a stand-in for one of Wine's tools (Wine itself unless named)
    in front on PATH that, where its arguments match the shell pattern
    `when`, first runs `does` (which may end it there), and then the real
    tool, and after it, where given, `after`, ending with the tool's exit
    code; return the folder."""
    real = shlex.quote(shutil.which(tool))
    ran = f'{real} "$@"\ncode=$?\ncase "$*" in {when}) {after};; esac\nexit $code\n' if after else f'exec {real} "$@"\n'
    return stand_in(folder, tool, f'#!/bin/sh\ncase "$*" in {when}) {does};; esac\n{ran}')


def hanging(folder, tool, *leading):
    """A stand-in for one of Wine's tools, in front of it on PATH, that
    never ends when its arguments begin with `leading`, having touched a
    mark first; (the folder to put on PATH, the mark)."""
    mark = os.path.join(folder, f"{tool} {leading[-1]} hangs")
    bin_folder = wine_stand_in(os.path.join(folder, f"hanging {tool}"), shlex.quote(" ".join(leading)) + "*",
                               f"touch {shlex.quote(mark)}; exec sleep 3600", tool=tool)
    return bin_folder, mark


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


def run_from_command_line(cases):
    """Run the case of `cases` that the command line names (BUILD CASE);
    return the exit code."""
    global case_name
    keeper.use_cases_temp()
    build, case_name = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.mkdir(commands_temp())
    try:
        cases[case_name](build)
        # A keeper ends what its command left within 20 s, and then removes
        # its work folder.
        left = left_after(60, lambda: os.listdir(commands_temp()))
        check(not left, f"the commands left these in their temporary folder: {left[:5]}")
    finally:
        shutil.rmtree(commands_temp(), ignore_errors=True)
    return report(case_name)
