"""Where the commands' files lie: the clone, its build tree, the Wine
prefixes and every lock, each named here once, so that no two locks are one
file and every process of a command, in any working folder, reads the same
ones."""
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
RUNNER = ROOT / "cmake" / "wine-run.sh"
RELEASE = ROOT / "packaging" / "release.py"


def environment_folder(name):
    """The folder an environment variable names, absolute and without '..'
    (as CMake stores a path, links left as they are), put back into the
    environment so every process the command starts reads the same one; None
    where it is unset."""
    value = os.environ.get(name)
    if not value:
        return None
    folder = os.path.abspath(value)
    os.environ[name] = folder
    return Path(folder)


def wine_dir():
    return environment_folder("TESSOLV_WINE_DIR") or BUILD / "wine"


def dxvk_dir():
    return environment_folder("TESSOLV_DXVK_DIR")


def prefix(platform):
    return wine_dir() / platform


# The locks. Commands of one clone that share something take turns on them:
# builds in build/, the test commands (their Wine servers and desktops), the
# commands that run the program (the run prefix's desktop, where a close
# request finds the window of whichever program is on it), and the making of
# each prefix.
def build_lock():
    return BUILD / "build.lock"


def test_command_lock():
    return wine_dir() / "test-command.lock"


def run_command_lock():
    return wine_dir() / "run-command.lock"


def prefix_lock(platform):
    return wine_dir() / f"{platform}.making.lock"
