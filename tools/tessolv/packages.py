"""What a fresh Debian 12 machine is missing of what a command needs,
installed with apt."""
import os
import re
import shutil
import subprocess
import time

from . import locks
from .processes import output, run, run_relayed
from .stops import Stop, say

# What each command needs of Debian's packages, by what it does. The build:
# CMake, the cross compiler, and Wine, which runs the shader compiler.
BUILD = ["cmake", "make", "g++-mingw-w64-x86-64-posix", "wine", "wine64", "python3"]
# The program run, on the user's display or a private one, and its pictures
# (the run command and the tools of tools/commands/).
RUN = BUILD + ["libgl1", "libgl1-mesa-dri", "libvulkan1", "mesa-vulkan-drivers", "xvfb", "xauth", "x11-utils",
               "imagemagick", "util-linux"]
# The suite: the host's compiler and GoogleTest for the math built for
# Linux too, the linters of the scripts, and git for the release's cases.
TESTS = RUN + ["g++", "googletest", "pyflakes3", "shellcheck", "git"]
# The benchmarks: the math built for Linux against glm, and callgrind.
BENCHMARKS = BUILD + ["g++", "libbenchmark-dev", "libglm-dev", "valgrind"]
# The release, which git gives its time.
RELEASE = BUILD + ["git"]
# The packages whose files the configure finds, or builds without: a tree
# configured before one of them was installed is configured again.
FOUND_BY_THE_CONFIGURE = ["googletest", "libbenchmark-dev", "libglm-dev"]
# apt waits for dpkg's own locks itself (DPkg::Lock::Timeout) where it
# installs; the package lists' lock (apt-get update), the download cache's
# (apt-get install) and dpkg's where dpkg runs alone are waited for here.
APT_WAIT = ["-o", "DPkg::Lock::Timeout=600"]
DPKG_LOCKS = ["/var/lib/dpkg/lock-frontend", "/var/lib/dpkg/lock"]
LISTS_LOCK = "/var/lib/apt/lists/lock"
ARCHIVES_LOCK = "/var/cache/apt/archives/lock"


def installed(packages):
    """Return those of the packages that are installed."""
    listed, _ = output(["dpkg-query", "-W", "-f", "${Package} ${Status}\n", *packages], stderr=subprocess.DEVNULL)
    there = {line.split()[0] for line in (listed or "").splitlines() if line.endswith(" install ok installed")}
    return [package for package in packages if package in there]


def missing(packages):
    """Return those of the packages that are not installed."""
    there = installed(packages)
    return [package for package in packages if package not in there]


def wait_for(paths):
    """Waits, saying so, while another process holds one of the locks, for
    at most 10 minutes."""
    deadline = time.monotonic() + 600
    said = False
    while owned := locks.owner(paths):
        if not said:
            say(f"waiting for {owned[0]}, held by {owned[1]}...")
            said = True
        if time.monotonic() > deadline:
            raise Stop(f"{owned[0]} is still held by {owned[1]} after 10 minutes; try again once it is done")
        time.sleep(1)


# How often a step that failed while another process held a lock is run
# again: a step that fails for itself fails every time.
LOCKED_STEP_ATTEMPTS = 5
# What dpkg and apt say where another process took a lock first: between
# the wait for the locks and the step, another install may take them for a
# step of its own, and let them go before this step's failure is looked at.
LOCKED = re.compile(r"lock was locked by another process|Could not get lock")


def step(what, sudo, command, lock_files):
    """Run one apt or dpkg step once its locks are free; one that fails
    because another process held a lock, or while one still does, is run
    again, at most LOCKED_STEP_ATTEMPTS times in all."""
    for attempt in range(1, LOCKED_STEP_ATTEMPTS + 1):
        wait_for(lock_files)
        code, said = run_relayed([*sudo, "env", "DEBIAN_FRONTEND=noninteractive", *command])
        if code == 0:
            return
        locked = LOCKED.search(said) or locks.owner(lock_files + DPKG_LOCKS)
        if not locked or attempt == LOCKED_STEP_ATTEMPTS:
            raise Stop(what)


def root_command(needed):
    """Return what runs a command as root: nothing for root, else sudo -n, on
    the credential that sudo -v leaves where sudo needs the password. sudo asks
    for it on the terminal, which stops a process that reads it from outside
    the terminal's foreground process group: so sudo -v runs in this command's
    own group, and only where that group is the foreground. Where none of that
    can be, stop, naming the command to run as root."""
    if os.geteuid() == 0:
        return []

    def cannot(reason):
        return Stop(f"installing {' '.join(needed)} needs root, and {reason}; run this as root, then the command "
                    f"again: apt-get install --no-install-recommends {' '.join(needed)}")
    sudo = shutil.which("sudo")
    if not sudo:
        raise cannot("there is no sudo here")
    if run([sudo, "-n", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) == 0:
        return [sudo, "-n"]
    if not in_terminal_foreground():
        raise cannot("sudo cannot ask for a password here, outside a terminal's foreground")
    if subprocess.run([sudo, "-v"]).returncode != 0:
        raise cannot("sudo did not take the password")
    return [sudo, "-n"]


def in_terminal_foreground():
    """Return whether this command has a terminal and is in its foreground."""
    try:
        with open("/dev/tty") as terminal:
            return os.tcgetpgrp(terminal.fileno()) == os.getpgrp()
    except OSError:
        return False


def install(packages):
    """Install those of the packages the machine is missing, only when one
    is; two commands' installs take turns on apt's locks (the second then
    asks for what the first installed, which apt passes over)."""
    needed = missing(packages)
    if not needed:
        return
    print(f"Installing: {' '.join(needed)}", flush=True)
    sudo = root_command(needed)
    # An install cut off half-way left packages unpacked but not configured.
    step("dpkg could not finish an install cut off earlier", sudo, ["dpkg", "--configure", "-a"], DPKG_LOCKS)
    step("apt could not read the package lists", sudo, ["apt-get", "update", "-q"], [LISTS_LOCK])
    step(f"apt could not install {' '.join(needed)}", sudo,
         ["apt-get", *APT_WAIT, "install", "-y", "-q", "--no-install-recommends", *needed], [ARCHIVES_LOCK])
