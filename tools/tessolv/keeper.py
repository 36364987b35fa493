"""The command's work folder, and every process the command starts, at any
depth, ended with it however it ends.

Every process a command starts inherits TESSOLV_COMMANDS, the work folders
of the commands it runs under, and passes it on to its own: so the
processes whose environment names a command's folder are those it started,
at any depth and whoever their parent is now (Wine's servers daemonise, and
a case's command under test runs in a session of its own). When the
command ends they are ended, by the command itself, or, where it was killed
by SIGKILL, by its keeper: a process in a session of its own, started with
the work folder, which waits for the command's end on a pipe. The work
folder is removed after them. A child subreaper would not do: where the
command is killed, its orphans go to init, out of its reach.
"""
import contextlib
import fcntl
import os
import shutil
import signal
import tempfile
import time

from . import system
from .stops import STOP_SIGNALS, Stop, first_few, say

# The work folders of the commands a process runs under, outermost first.
MARK = "TESSOLV_COMMANDS"
# A work folder's lock, held by its command and keeper for as long as the
# folder is theirs.
WORK_LOCK = "keeper.lock"
# The folder of a test command's work folder in which its cases make their
# temporary files.
CASES_TEMP = "TESSOLV_CASES_TEMP"
# A folder being made is renamed within microseconds; one older than this
# was left by a command killed in between.
MAKING_LEFT_AFTER = 60
# The seconds a process is given to end on SIGTERM before SIGKILL, and
# those the sweep then goes on for at most, ending what starts meanwhile.
# Settings, not constants: the unit cases lower them for stand-ins that
# ignore SIGTERM.
GRACE = 5
SWEEP_BOUND = 15


class _Kept:
    folder = None
    lock = None
    pipe = None
    pid = None
    # Whether what this process starts is its own, ended with it; a
    # platform's fixture hands what it starts to the command it runs under.
    owns_children = True
    # The processes a stop leaves to the blocks that started them.
    ended_last = set()


_kept = _Kept()


def use_cases_temp():
    """Make this process's temporary files go in the folder its test
    command gives its cases, where there is one."""
    if os.environ.get(CASES_TEMP):
        tempfile.tempdir = os.environ[CASES_TEMP]


def work_in(folder):
    """Make the command's work folder in `folder` rather than the temporary
    folder, unless a test command gives it one for its cases: for a suite's
    gigabytes, which a temporary folder in memory (a tmpfs, as newer
    distributions make /tmp) would hold in RAM. Remove what killed commands
    left there. Done before the command's first child."""
    if os.environ.get(CASES_TEMP):
        return
    os.makedirs(folder, exist_ok=True)
    tempfile.tempdir = str(folder)
    remove_left_work_folders()


def hand_children_to_caller():
    """Leave what this process starts to the command it runs under: a
    platform's Wine, readied by one case for the cases after it."""
    _kept.owns_children = False


def work_folder():
    """Return the command's own temporary folder, starting its keeper first
    where it has not started."""
    start()
    return _kept.folder


def marks(environment):
    """Return the work folders the environment names."""
    return [folder for folder in environment.get(MARK, "").split(os.pathsep) if folder]


def start():
    """Start the command's keeper, once: it makes the command's work folder,
    which the environment then names as the mark of all the command starts
    (where the command owns its children), and, when the command ends, ends
    what carries the mark and removes the folder."""
    if _kept.folder is not None:
        return
    parent = tempfile.gettempdir()
    if os.pathsep in parent:
        raise Stop(f"cannot make a work folder in {parent}: the '{os.pathsep}' in its path would split the list of "
                   f"work folders in {MARK} by which what the command starts is found and ended; use a folder "
                   "whose path has none")
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        folder, lock = locked_work_folder()
        if _kept.owns_children:
            os.environ[MARK] = os.pathsep.join(marks(os.environ) + [folder])
        read, write = os.pipe()
        pid = os.fork()
        if pid == 0:
            _keep(read, folder, lock)
        os.close(read)
        _kept.folder, _kept.lock, _kept.pipe, _kept.pid = folder, lock, write, pid
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


def _keep(read, folder, lock):
    """Wait in the keeper for the command's end, then end what it started
    and remove its work folder."""
    try:
        os.setsid()
        for number in STOP_SIGNALS:
            signal.signal(number, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_SETMASK, [])
        # Nothing of the command's is held here: not its output (a reader
        # waits for that to close), nor its locks. The work folder's lock is
        # kept until the folder is removed.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        first, second = sorted((read, lock.fileno()))
        os.closerange(3, first)
        os.closerange(first + 1, second)
        os.closerange(second + 1, os.sysconf("SC_OPEN_MAX"))
        while os.read(read, 4096):
            pass
        end_started(folder)
        shutil.rmtree(folder, ignore_errors=True)
    finally:
        os._exit(0)


def locked_work_folder():
    """Return a new work folder, and its lock file, held: the folder is made
    under another name and then renamed, so that no other command ever sees
    it unlocked and takes it for one left by a killed command."""
    making = tempfile.mkdtemp(prefix=".tessolv-new-")
    lock = open(os.path.join(making, WORK_LOCK), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    folder = os.path.join(os.path.dirname(making), "tessolv-" + os.path.basename(making)[len(".tessolv-new-"):])
    os.rename(making, folder)
    return folder, lock


def started_by(folder):
    """Return the processes whose environment names the work folder: every
    process its command started, at any depth, but one that cleared its
    environment. Not this one, nor its keeper."""
    return [pid for pid, environment, _ in system.running()
            if folder in marks(environment) and pid not in (os.getpid(), _kept.pid)]


def signal_started(folder, number, sparing=()):
    """Signal every process the command started but those `sparing`;
    return those signalled."""
    signalled = []
    for pid in started_by(folder):
        if pid in sparing:
            continue
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, number)
            # A process the terminal stopped (a background job that wrote
            # to it) takes the signal only once continued.
            os.kill(pid, signal.SIGCONT)
            signalled.append(pid)
    return signalled


def end_started(folder):
    """End every process the command started: SIGTERM to all at once, and
    SIGKILL to those left after GRACE seconds, and to any started
    meanwhile, for at most SWEEP_BOUND seconds more; return those left
    then."""
    deadline = time.monotonic() + GRACE
    signal_started(folder, signal.SIGTERM)
    while (left := started_by(folder)) and time.monotonic() < deadline + SWEEP_BOUND:
        if time.monotonic() > deadline:
            for pid in left:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
        time.sleep(0.05)
    return left


def finish():
    """End every process the command started and remove its work folder;
    the keeper then has nothing left to do, and ends."""
    if _kept.folder is None:
        return
    if left := end_started(_kept.folder):
        many = len(left) > 1
        say(f"{len(left)} process{'es' if many else ''} it started did not end on SIGKILL within {SWEEP_BOUND} s "
            f"and {'are' if many else 'is'} left running: "
            f"{first_few([f'{system.known_as(pid)} ({pid})' for pid in left], 5)}")
    shutil.rmtree(_kept.folder, ignore_errors=True)
    os.close(_kept.pipe)
    with contextlib.suppress(ChildProcessError):
        os.waitpid(_kept.pid, 0)
    _kept.lock.close()
    if _kept.folder in marks(os.environ):
        os.environ[MARK] = os.pathsep.join(folder for folder in marks(os.environ) if folder != _kept.folder)
    _kept.folder = _kept.lock = _kept.pipe = _kept.pid = None


def stop_started():
    """Signal every process the command started to end, at once, as a stop
    comes, but those left to the blocks that started them (see
    end_last); return those signalled. The blocks then find them ending."""
    if _kept.folder is None:
        return []
    return signal_started(_kept.folder, signal.SIGTERM, sparing=_kept.ended_last)


def end_last(pid):
    """Leave the process to the block that started it when a stop comes: a
    display, whose clients would otherwise find it gone before they end, and
    say so on the command's output."""
    _kept.ended_last.add(pid)


def remove_left_work_folders():
    """Remove the work folders of commands killed along with their keepers
    (as a machine's shutdown, or a kill of all a user's processes, kills
    them), which nothing else would remove, saying so: those whose lock no
    process holds, and those a killed command left half-made. What those
    commands started is ended first."""
    parent = tempfile.gettempdir()
    removed = 0
    for name in os.listdir(parent):
        path = os.path.join(parent, name)
        try:
            if name.startswith(".tessolv-new-"):
                if time.time() - os.stat(path).st_mtime < MAKING_LEFT_AFTER:
                    continue
            elif name.startswith("tessolv-"):
                with open(os.path.join(path, WORK_LOCK)) as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                continue
        except OSError:  # none, not ours, or held
            continue
        end_started(path)
        shutil.rmtree(path, ignore_errors=True)
        removed += 1
    if removed:
        say(f"removed {removed} temporary folder{'s' if removed > 1 else ''} in {parent} "
            "left by commands that were killed")
