"""How a command stops, and the processes it starts.

A command ends by raising Stop: its exit code and the reason, which main
prints as the command's last line. SIGINT, SIGTERM and SIGHUP raise it too,
at once, wherever the command is waiting.

Every process a command starts runs in a process group of its own, so a
Ctrl+C at the terminal reaches the command alone, and is ended with its
group however the block that started it is left. A keeper process, in a
session of its own, ends those groups too where the command itself is ended
by SIGKILL, and then removes the command's work folder.
"""
import contextlib
import fcntl
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import relay

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# A test command's cases make their temporary files in a folder of the
# command's work folder, which it removes however it ends. Wine's server
# keeps its own where TMPDIR says: every process of a prefix must find the
# same one.
CASES_TEMP = "TESSOLV_CASES_TEMP"
if os.environ.get(CASES_TEMP):
    tempfile.tempdir = os.environ[CASES_TEMP]
# A work folder's lock, held by its command and keeper for as long as the
# folder is theirs.
WORK_LOCK = "keeper.lock"
# The name the command was started by, which starts each line it says.
name = "tessolv"


def usable_cpus():
    """How many CPUs the command may keep busy: those its affinity allows
    (taskset and cgroup cpusets narrow it), and no more than its cgroup's
    CPU quota, where one is set."""
    count = len(os.sched_getaffinity(0))
    try:
        with open("/proc/self/cgroup") as groups:
            group = next(line.split(":", 2)[2].strip() for line in groups if line.startswith("0::"))
        with open(f"/sys/fs/cgroup{group}/cpu.max") as limit:
            quota, period = limit.read().split()
        if quota != "max":
            count = min(count, -(-int(quota) // int(period)))
    except (OSError, StopIteration, ValueError):
        pass
    return max(count, 1)


def how_ended(code):
    """A process's end as a person reads it, from its exit status."""
    return f"signal {-code} ({signal.Signals(-code).name})" if code < 0 else f"exit code {code}"


def say(text):
    print(f"{name}: {text}", file=sys.stderr, flush=True)


class Stop(Exception):
    def __init__(self, reason, code=1):
        super().__init__(reason)
        self.reason, self.code = reason, code


def stop_on_signals():
    """Turns each stop signal into Stop, the first one only: the cleanup it
    sets off is not cut short by a second. A signal ignored when the command
    started (a background job of a script) is answered too."""
    def stop(number, frame):
        # Later ones are caught and dropped rather than ignored: a signal
        # ignored here would stay ignored in every process the cleanup
        # starts.
        for other in STOP_SIGNALS:
            signal.signal(other, lambda number, frame: None)
        raise Stop(f"stopped by {signal.Signals(number).name}", 128 + number)
    for number in STOP_SIGNALS:
        signal.signal(number, stop)


class _Keeper:
    """The process that outlives a command killed by SIGKILL: it reads the
    process groups the command starts and ends from a pipe whose other end
    only the command holds, and when that pipe closes, ends the groups still
    listed and removes the work folder. Each group comes with its leader's
    start time, so that a group whose number was taken again by a process
    the command never started is left alone."""

    def __init__(self):
        self.pipe = None
        self.folder = None
        self.lock = None
        self.groups = {}

    def start(self):
        if not self.folder:
            self.folder, self.lock = locked_work_folder()
        read, self.pipe = os.pipe()
        if os.fork() == 0:
            self._keep(read)
        os.close(read)

    def _keep(self, read):
        try:
            os.setsid()
            for number in STOP_SIGNALS:
                signal.signal(number, signal.SIG_IGN)
            # Nothing of the command's is held here: not its output (a
            # reader waits for that to close), nor its locks.
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            # The work folder's lock is kept until the folder is removed.
            first, second = sorted((read, self.lock.fileno()))
            os.closerange(3, first)
            os.closerange(first + 1, second)
            os.closerange(second + 1, os.sysconf("SC_OPEN_MAX"))
            groups, data = {}, b""
            while chunk := os.read(read, 4096):
                data += chunk
                *lines, data = data.split(b"\n")
                for line in lines:
                    group, began = (int(field) for field in line[1:].split(b":"))
                    if line[:1] == b"+":
                        groups[group] = began
                    else:
                        groups.pop(group, None)
            _end_groups([group for group, began in groups.items() if _start_time(group) in (None, began)])
            shutil.rmtree(self.folder, ignore_errors=True)
        finally:
            os._exit(0)

    def tell(self, sign, group, began=0):
        if self.pipe is None:
            self.start()
        if sign == "+":
            self.groups[group] = began
        else:
            began = self.groups.pop(group, 0)
        try:
            os.write(self.pipe, f"{sign}{group}:{began}\n".encode())
        except BrokenPipeError:
            # The keeper was ended from outside: a new one takes over the
            # groups that still run.
            os.close(self.pipe)
            self.start()
            os.write(self.pipe, "".join(f"+{g}:{b}\n" for g, b in self.groups.items()).encode())


_keeper = _Keeper()


def locked_work_folder():
    """A new work folder, and its lock file, held: the folder is made under
    another name and then renamed, so that no other command ever sees it
    unlocked and takes it for one left by a killed command."""
    making = tempfile.mkdtemp(prefix=".tessolv-new-")
    lock = open(os.path.join(making, WORK_LOCK), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    folder = os.path.join(os.path.dirname(making), "tessolv-" + os.path.basename(making)[len(".tessolv-new-"):])
    os.rename(making, folder)
    return folder, lock


def remove_left_work_folders():
    """Removes the work folders of commands killed along with their keepers
    (as a machine's shutdown kills every process), which nothing else would
    remove, saying so: those whose lock no process holds."""
    parent = tempfile.gettempdir()
    removed = 0
    for name in os.listdir(parent):
        path = os.path.join(parent, name)
        if not name.startswith("tessolv-"):
            continue
        try:
            with open(os.path.join(path, WORK_LOCK)) as lock:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                shutil.rmtree(path, ignore_errors=True)
                removed += 1
        except OSError:  # none, not ours, or held
            continue
    if removed:
        say(f"removed {removed} temporary folder{'s' if removed > 1 else ''} in {parent} "
            "left by commands that were killed")


def work_folder():
    """Return the command's own temporary folder, making it and starting
    the keeper first if need be: the keeper removes it however the command
    ends."""
    if _keeper.pipe is None:
        _keeper.start()
    return _keeper.folder


def _stat(pid):
    """The fields of /proc/PID/stat after the process's name; None where
    no such process is."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def _start_time(pid):
    fields = _stat(pid)
    return int(fields[19]) if fields else None


def running():
    """Each process now running that may be read, as (its number, its
    environment, its command line's words)."""
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ, open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                settings, words = environ.read().split(b"\0"), cmdline.read().split(b"\0")
        except OSError:
            continue
        environment = dict(os.fsdecode(setting).partition("=")[::2] for setting in settings if b"=" in setting)
        yield int(entry), environment, [os.fsdecode(word) for word in words if word]


def _groups_alive(groups):
    """Those of the groups a process of which has yet to end. A leader that
    has ended but is not reaped yet keeps its group's number, so no other
    group can take it meanwhile."""
    alive = set()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        fields = _stat(entry)
        if fields and int(fields[2]) in groups and fields[0] != "Z":
            alive.add(int(fields[2]))
    return alive


def _end_groups(groups, grace=5):
    """SIGTERM to each group, and SIGKILL to what is left of them after
    `grace` seconds: all at once, so that ending many takes no longer than
    ending one."""
    for group in groups:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(group, signal.SIGTERM)
            # A group the terminal stopped (a background job that wrote to
            # it) takes the signal only once continued.
            os.killpg(group, signal.SIGCONT)
    deadline = time.monotonic() + grace
    try:
        while time.monotonic() < deadline and _groups_alive(set(groups)):
            time.sleep(0.05)
    finally:
        for group in groups:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(group, signal.SIGKILL)


def end(process, grace=5):
    """Ends a started process and its whole group, and then reaps it: its
    group's number is not free for another group before."""
    _end_groups([process.pid], grace)
    process.wait()
    _keeper.tell("-", process.pid)


@contextlib.contextmanager
def started(command, **popen):
    """A process started in a group of its own, ended with its group when
    the block is left, however it is: a stop that comes as it starts too.
    Its standard input is /dev/null unless given."""
    popen.setdefault("stdin", subprocess.DEVNULL)
    process = None
    try:
        # A stop signal that comes while the process starts is held until
        # the process is known here and to the keeper: raised inside Popen,
        # it would leave a process that nothing ends. The process itself
        # starts with the signals as they were.
        held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            try:
                process = subprocess.Popen([str(part) for part in command], process_group=0,
                                           preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_SETMASK, held),
                                           **popen)
            except OSError as error:
                raise Stop(f"cannot start {command[0]}: {error.strerror}")
            _keeper.tell("+", process.pid, _start_time(process.pid) or 0)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, held)
        yield process
    finally:
        if process is not None:
            end(process)


def run(command, timeout=None, **popen):
    """Runs a step to its end; its exit code, or None where it still ran
    after `timeout` seconds (it is then ended). Output not sent elsewhere is
    relayed through the command (see relay.run_relayed)."""
    if "stdout" not in popen and "stderr" not in popen:
        return relay.run_relayed(command, timeout=timeout, **popen)[0]
    with started(command, **popen) as process:
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None


def output(command, timeout=None, **popen):
    """A step's standard output and exit code (None past `timeout`)."""
    with started(command, stdout=subprocess.PIPE, text=True, **popen) as process:
        try:
            out, _ = process.communicate(timeout=timeout)
            return out, process.returncode
        except subprocess.TimeoutExpired:
            return "", None


def read_line(fd, seconds, alive):
    """The first line written to the pipe `fd` within `seconds`, while
    `alive()` holds; None where none came."""
    data, deadline = b"", time.monotonic() + seconds
    while b"\n" not in data and time.monotonic() < deadline and alive():
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            chunk = os.read(fd, 256)
            if not chunk:
                break
            data += chunk
    return data.split(b"\n")[0].decode().rstrip("\r") if b"\n" in data else None
