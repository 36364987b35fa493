"""Where the commands' files lie: the clone, its build tree, the Wine
prefixes and every lock, each named here once, so that no two locks are one
file and every process of a command, in any working folder, reads the same
ones."""
import os
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = ROOT / "build"
# The test command's work folder, and with it its cases' temporary files.
BUILD_TEMP = BUILD / "tmp"
RUNNER = ROOT / "cmake" / "wine-run.sh"
RELEASE = ROOT / "packaging" / "release.py"
# The parent a program runs under, which writes down its exit code as
# Windows reports it (tools/commands/exit_code_parent.cpp).
EXIT_CODE_PARENT = BUILD / "tools" / "exit_code_parent.exe"


FOLDER_SETTINGS = ["TESSOLV_WINE_DIR", "TESSOLV_WINE_BASE", "TESSOLV_DXVK_DIR"]
# Names the folder in which the tests' launcher keeps each test program's
# list of cases for the rest of one listing by CTest, which lists a program
# once for each platform, each time the same.
LISTINGS = "TESSOLV_LISTINGS"


def make_folder_settings_absolute():
    """Make the folders the environment names absolute and without '..' (as
    CMake stores a path, links left as they are), in the environment itself: so
    every process the command starts, in any working folder, reads the same
    ones. Done once, as a command starts."""
    for name in FOLDER_SETTINGS:
        if os.environ.get(name):
            os.environ[name] = os.path.abspath(os.environ[name])


def keep_caches_in_wine_dir():
    """Point the caches of the libraries Wine loads (Mesa's shaders,
    fontconfig's fonts) into the folder of the prefixes, which they would
    otherwise write in the user's home. Done once, as a command starts."""
    os.environ["XDG_CACHE_HOME"] = str(wine_dir() / "cache")


def folder_setting(name):
    """Return the folder an environment variable names; None where it is
    unset."""
    value = os.environ.get(name)
    return Path(value) if value else None


def wine_dir():
    return folder_setting("TESSOLV_WINE_DIR") or BUILD / "wine"


def cases_prefixes():
    """Return the folder in which the suite's cases make Wine prefixes of their
    own: build/tests beside the clone's own Wine folder, and a folder inside
    any other (a test command's case runs a test command with one)."""
    given = folder_setting("TESSOLV_WINE_DIR")
    return given / "e2e" if given else BUILD / "tests"


def dxvk_dir():
    return folder_setting("TESSOLV_DXVK_DIR")


def prefix(platform):
    return wine_dir() / platform


def base_prefix():
    """Return the prefix every platform's is made from: the one
    TESSOLV_WINE_BASE names, else one for every folder of prefixes in
    build/, a case's temporary one in build/tmp too, whose prefixes share
    its files, and one in each folder of prefixes elsewhere."""
    wine = wine_dir()
    return folder_setting("TESSOLV_WINE_BASE") or (BUILD / "wine-base" if BUILD in wine.parents else wine / "base")


# The locks. Commands of one clone that share something take turns on them:
# builds in build/, the test commands (their Wine servers and desktops), the
# commands that run the program (the run prefix's desktop, where a close
# request finds the window of whichever program is on it), and the making of
# each prefix and of the base they are made from.
def build_lock():
    return BUILD / "build.lock"


def test_command_lock():
    return wine_dir() / "test-command.lock"


def run_command_lock():
    return wine_dir() / "run-command.lock"


def prefix_lock(platform):
    return wine_dir() / f"{platform}.making.lock"


def base_lock():
    base = base_prefix()
    return base.parent / f"{base.name}.making.lock"
