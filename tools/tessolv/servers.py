"""The Wine servers of the platforms' prefixes: started, their desktops
kept open for the programs to come, and ended."""
import contextlib
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

from . import places
from .processes import read_line, run
from .stops import Stop
from .system import executable, running, stat
from .wine import command, environment, prefix_environment, wineserver


def end_server(platform):
    """End the platform's server and with it every Wine process of its prefix,
    and wait until they are gone."""
    end_server_of(places.prefix(platform))


def end_server_of(prefix):
    """End the prefix's server, and with it every Wine process of the prefix;
    one that outlived its server (it missed the server's end) is killed, as it
    would run on in a prefix that may be deleted next."""
    if prefix.is_dir():
        env = prefix_environment(prefix)
        for argument in ("-k", "-w"):
            run([wineserver(), argument], 15, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for pid, _ in processes_in(prefix):
        if wine_loader(pid):
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)


def processes_in(prefix):
    """Return the processes that name the prefix as theirs (WINEPREFIX), as
    (number, command line's words): Wine's, and what started them."""
    return [(pid, words) for pid, settings, words in running() if settings.get("WINEPREFIX") == str(prefix)]


def wine_loader(pid):
    """Return whether the process runs Wine's loader, as every Wine process but
    the server does."""
    return os.path.basename(executable(pid) or "") in ("wine", "wine64", "wine64-preloader", "wine-preloader")


def wine_server_folder(prefix):
    """Return the folder the prefix's Wine server keeps its socket in, as
    the prefix names it (see wine.prefix_environment); None where it names
    none of Wine's naming."""
    try:
        name = (prefix / "wineserver").read_text().strip()
    except OSError:
        return None
    return prefix / name if re.fullmatch(r"wine-[A-Za-z0-9]{6}", name) else None


def end_server_and_remove_folder(prefix):
    """End the prefix's server before the prefix is deleted, and remove the
    server folder that a prefix made before kept in the temporary folder,
    where nothing else would."""
    # Read first: Wine's tools name a folder of their own where the one
    # named is not in the prefix.
    folder = wine_server_folder(prefix)
    end_server_of(prefix)
    if folder:
        old = Path(os.environ.get("TMPDIR") or "/tmp") / folder.name
        # None where a server still runs: a server removes its socket as it ends.
        if not any(old.glob("server-*/socket")):
            shutil.rmtree(old, ignore_errors=True)


def start_server(platform):
    """Start the platform's server with no output of anyone's, where none runs
    yet: one that a program starts inherits that program's output, and holds it
    open for as long as it runs. It outlives its last process by 10 s.
    (wineserver exits with 2 where a server already runs.)"""
    if run([wineserver(), "-p10"], 30, env=environment(platform), stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL) not in (0, 2):
        raise Stop(f"Wine's server for {platform} did not start")


@contextlib.contextmanager
def servers_ended(platforms):
    """End the platforms' Wine when the block is left, however it is."""
    try:
        yield
    finally:
        for platform in platforms:
            end_server(platform)


def processes_of(prefix):
    """Return each process of the prefix's Wine, as a line: its number, state,
    where in the kernel it waits, and its command."""
    lines = []
    for pid, words in processes_in(prefix):
        fields = stat(pid)
        try:
            waits = Path(f"/proc/{pid}/wchan").read_text() or "-"
        except OSError:
            continue
        if fields:
            lines.append(f"{pid} {fields[0]} {waits} {' '.join(words)}")
    return lines or ["none"]


def programs_in(prefix):
    """Return the programs running in the prefix, as Wine names their processes
    (each by the path it was started by): all but Wine's own, which lie in
    C:\\windows and end with its server."""
    return [" ".join(words) for _, words in processes_in(prefix)
            if words and words[0].lower().endswith(".exe") and not words[0].lower().startswith("c:\\windows\\")]


def open_desktop(platform, start):
    """Ready the platform's Wine, its prefix ready, for many programs to come:
    a server left from an earlier run (its desktop on a display that is gone)
    ended, and the server, Wine's own services and its desktop started with no
    output of anyone's, and held open by the window tool that `start` starts (a
    Popen or what stands for one) until it is ended. So no program run
    meanwhile starts any of them (a Wine process a program starts inherits, and
    holds open, that program's output) or meets one shutting down."""
    end_server(platform)
    start_server(platform)
    argv, env = command(platform, places.BUILD / "tools" / "windowctl.exe", "hold")
    desktop_tool = start(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if read_line(desktop_tool.stdout.fileno(), 60, lambda: desktop_tool.poll() is None) != "holding":
        desktop_tool.kill()
        raise Stop(f"Wine's desktop for {platform} did not start within 60 s")
    return desktop_tool
