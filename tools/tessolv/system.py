"""What the machine runs, and what of it a command may use, as /proc tells."""
import contextlib
import os


def usable_cpus():
    """Return how many CPUs the command may keep busy: those its affinity
    allows (taskset and cgroup cpusets narrow it), and no more than its
    cgroup's CPU quota, where one is set."""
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


def stat(pid):
    """Return the fields of /proc/PID/stat after the process's name; None
    where no such process is. PID may name a thread, as "PID/task/TID"."""
    try:
        with open(f"/proc/{pid}/stat") as status:
            return status.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None


def pids():
    """Yield the number of each process now running, as /proc lists them."""
    return (int(entry) for entry in os.listdir("/proc") if entry.isdigit())


def in_group(group):
    """Return whether a process of the group has yet to end: a leader that has
    ended but is not reaped yet keeps its group's number."""
    return any(fields and int(fields[2]) == group and fields[0] != "Z" for fields in map(stat, pids()))


def running():
    """Yield each process now running that may be read, as (its number, its
    environment, its command line's words)."""
    for pid in pids():
        read = _environ_and_cmdline(pid)
        if read:
            settings, words = read
            environment = dict(os.fsdecode(setting).partition("=")[::2] for setting in settings if b"=" in setting)
            yield pid, environment, [os.fsdecode(word) for word in words if word]


def _environ_and_cmdline(pid):
    """Return the process's environment and command line as /proc holds
    them, split; None where they cannot be read."""
    for folder in _folders(pid):
        try:
            with open(f"{folder}/environ", "rb") as environ, open(f"{folder}/cmdline", "rb") as cmdline:
                return environ.read().split(b"\0"), cmdline.read().split(b"\0")
        except ProcessLookupError:  # the thread has ended
            continue
        except OSError:
            return None
    return None


def executable(pid):
    """Return the file the process runs; None where it cannot be read."""
    for folder in _folders(pid):
        with contextlib.suppress(OSError):
            return os.readlink(f"{folder}/exe")
    return None


def _folders(pid):
    """Yield the /proc folders that tell of the process: its own, then its
    other threads'. Where its first thread has ended and others run on (a
    Wine process does so, its libusb thread left behind), only theirs tell
    what it runs."""
    yield f"/proc/{pid}"
    with contextlib.suppress(OSError):
        yield from (f"/proc/{pid}/task/{thread}" for thread in os.listdir(f"/proc/{pid}/task") if thread != str(pid))


def known_as(pid):
    """Return the name a person knows the process by: the command of this
    package it runs (run.sh, say), else its program's name."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            words = [os.fsdecode(word) for word in cmdline.read().split(b"\0")]
        with open(f"/proc/{pid}/comm") as comm:
            name = comm.read().strip()
    except OSError:
        return "a process"
    for first, second, command in zip(words, words[1:], words[2:]):
        if (first, second) == ("-m", "tessolv"):
            return command
    return name
