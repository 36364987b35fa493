"""The processes a command starts: each in a process group of its own, so
that a Ctrl+C at the terminal reaches the command alone, known to the
command's keeper before it runs (see keeper.py), and ended with its group
however the block that started it is left. Their output goes through the
command, never straight to a terminal, whose background their groups are: a
terminal set to stop a background job that writes would stop them for
ever."""
import collections
import contextlib
import os
import select
import signal
import subprocess
import sys
import time

from . import keeper, system
from .relay import Relay, relayed
from .stops import STOP_SIGNALS, Stop


def end(process):
    """End a started process and its whole group: SIGTERM, and SIGKILL to
    what is left after the keeper's grace; then reap it, for its group's
    number is not free for another group before (its leader, ended, keeps
    the number until then)."""
    group = process.pid
    with contextlib.suppress(ProcessLookupError):
        os.killpg(group, signal.SIGTERM)
        # A group the terminal stopped (a background job that wrote to it)
        # takes the signal only once continued.
        os.killpg(group, signal.SIGCONT)
    deadline = time.monotonic() + keeper.GRACE
    try:
        while time.monotonic() < deadline and system.in_group(group):
            time.sleep(0.05)
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(group, signal.SIGKILL)
        process.wait()


@contextlib.contextmanager
def started(command, **popen):
    """Start the process in a group of its own, its standard input /dev/null
    unless given; end the group when the block exits, even where a stop
    arrives as it starts."""
    popen.setdefault("stdin", subprocess.DEVNULL)
    # The keeper runs, and the environment names the work folder, before
    # the process does.
    keeper.start()
    if popen.get("env") is not None:
        popen["env"] = dict(popen["env"], **{keeper.MARK: os.environ.get(keeper.MARK, "")})
    process = None
    try:
        # A stop signal that comes while the process starts is held until
        # the process is known here: raised inside Popen, it would leave a
        # process that no block ends. The process itself starts with the
        # signals as they were.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            process = subprocess.Popen([str(part) for part in command], process_group=0,
                                       preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, held),
                                       **popen)
        except OSError as error:
            raise Stop(f"cannot start {command[0]}: {error.strerror}")
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        yield process
    finally:
        if process is not None:
            end(process)


def run(command, timeout=None, **popen):
    """Run a step to its end; return its exit code, or None where it still
    ran after `timeout` seconds (it is then ended). Output not sent
    elsewhere is relayed through the command as it comes."""
    if "stdout" not in popen and "stderr" not in popen:
        return run_relayed(command, timeout=timeout, **popen)[0]
    with started(command, **popen) as process:
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


def output(command, timeout=None, **popen):
    """Return a step's standard output and exit code (None past `timeout`).
    Its errors, where not sent elsewhere, are relayed through the
    command."""
    # The keeper is forked before the relay's thread runs: a child forked
    # beside a thread holds none of that thread's locks.
    keeper.start()
    with contextlib.ExitStack() as stack:
        if "stderr" not in popen:
            popen["stderr"] = stack.enter_context(relayed(sys.stderr))
        with started(command, stdout=subprocess.PIPE, text=True, **popen) as process:
            try:
                out, _ = process.communicate(timeout=timeout)
                return out, process.returncode
            except subprocess.TimeoutExpired:
                return "", None


# How many of a step's last lines run_relayed keeps for its caller.
TAIL_LINES = 200


def run_relayed(command, quiet=False, watch=None, timeout=None, **popen):
    """Run a step to its end, its output and errors relayed to ours as they
    come, or, where `quiet`, none of them, each line given to `watch` where
    given; return its exit code (None where it still ran after `timeout`
    seconds, and was ended) and its last TAIL_LINES lines. Neither memory
    nor disk holds more of its output than that on its way."""
    tail = collections.deque(maxlen=TAIL_LINES)

    def keep(line):
        tail.append(line)
        if watch:
            watch(line.decode(errors="replace"))
        return not quiet
    out = Relay(sys.stdout, keep=keep, whole=False)
    deadline = None if timeout is None else time.monotonic() + timeout
    with out.file:
        with started(command, stdout=out, stderr=subprocess.STDOUT, **popen) as process:
            while process.poll() is None and (deadline is None or time.monotonic() < deadline):
                out.pass_on()
                # Back at once where the step ends: most steps take less.
                with contextlib.suppress(subprocess.TimeoutExpired):
                    process.wait(0.1)
            code = process.poll()
        out.pass_on(final=True)
        return code, b"".join(line + b"\n" for line in tail).decode(errors="replace")


def read_line(fd, seconds, alive):
    """Return the first line written to the pipe `fd` within `seconds`,
    while `alive()` holds; None where none came."""
    data, deadline = b"", time.monotonic() + seconds
    while b"\n" not in data and time.monotonic() < deadline and alive():
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            chunk = os.read(fd, 256)
            if not chunk:
                break
            data += chunk
    return data.split(b"\n")[0].decode().rstrip("\r") if b"\n" in data else None
