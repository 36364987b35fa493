"""Wine's platforms, and how a program runs on one, in the build tree's
private prefixes, never the user's own: one per platform, each made from a
recipe written here (see prefixes.py).

A platform names the Direct3D 11 implementation a program runs on, and
with it its prefix, <wine dir>/<platform>:
  gl-11_0, gl-10_0          Wine's OpenGL back end (Mesa llvmpipe)
  vulkan-11_0, vulkan-10_0  Wine's Vulkan back end (Mesa lavapipe)
  dxvk-11_0, dxvk-10_0,     DXVK, Direct3D 11 on Vulkan (lavapipe), in place
  dxvk-9_3                  of Wine's own; only where TESSOLV_DXVK_DIR names
                            the x64 folder of DXVK's release archive
  run                       the run command's: Wine's OpenGL back end, its
                            programs run with the user's own DLL overrides
                            added
  build-time                the build's own runs (the shader compiler)
The Wine _10_0 platforms cap every shader model at 4, which makes Wine's
device offer feature level 10_0 at most; the capped DXVK platforms cap
DXVK's feature level in its configuration file.
"""
import contextlib
import functools
import os
import shutil
import subprocess
from pathlib import Path

from . import places
from .stops import Stop

TEST_PLATFORMS = ["gl-11_0", "gl-10_0", "vulkan-11_0", "vulkan-10_0"]
DXVK_PLATFORMS = ["dxvk-11_0", "dxvk-10_0", "dxvk-9_3"]
DEFAULT = TEST_PLATFORMS[0]
DXVK_DLLS = ["d3d11.dll", "dxgi.dll"]
# No Mono or Gecko installer dialog in a fresh prefix, and no menu entries
# or file associations written into the user's home.
OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# The setting that names the exit code parent's file, as a Windows path.
EXIT_CODE_FILE = "TESSOLV_EXIT_CODE_FILE"
# Wine's words where a process could not start at all (the address where
# Wine maps the data every process shares was taken); started again, it
# starts. See launcher() for why, and where it can still happen.
WINE_COULD_NOT_START = "wine: failed to map the shared user data"


def wine():
    """Return the command that runs Wine's loader, looked up on PATH when
    asked: after the install, which may have just put it there."""
    return shutil.which("wine") or "wine"


def wineserver():
    """Return the command that runs Wine's server, looked up on PATH when
    asked."""
    return shutil.which("wineserver") or "wineserver"


def server_file():
    """Return the file of the Wine server that runs, by which a build of
    Wine is known: Debian's wineserver is a shell script that runs
    wineserver64, or else wineserver32, beside it."""
    path = Path(wineserver()).resolve()
    try:
        with open(path, "rb") as file:
            script = file.read(2) == b"#!"
    except OSError:
        return path
    for name in ("wineserver64", "wineserver32") if script else ():
        if os.access(path.parent / name, os.X_OK):
            return path.parent / name
    return path


@functools.cache
def launcher():
    """Return the command that starts Wine: with the kernel's address
    randomisation off, where the kernel allows it to be turned off.

    Wine maps the data every process shares at a fixed address, 0x7ffe0000.
    Debian's Wine has no preloader, which would hold that address before
    anything else could take it, and its loader is a program at a fixed
    address, 0x7d000000, after which the kernel starts the heap anywhere
    within a gigabyte. About one start in 2 500, the heap lies on
    Wine's address, and Wine says it failed to map the shared user data.
    Without randomisation the heap starts right after the loader, 47 MB below.
    A container may forbid the setting; Wine is then started as it is, and
    a start that fails so is tried again where it matters."""
    # util-linux's setarch starts a program with the kernel's address
    # randomisation off, a setting kept across exec by every process it
    # starts.
    setarch = shutil.which("setarch")
    if setarch:
        # Asked of the kernel once, outside tessolv.processes: maybe after
        # the command ended all it started, as the runner does before Wine
        # takes its place, where a new keeper would end Wine. `true` ends at
        # once.
        with contextlib.suppress(OSError, subprocess.TimeoutExpired):
            if subprocess.run([setarch, "--addr-no-randomize", "true"], timeout=10, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return [setarch, "--addr-no-randomize", wine()]
    return [wine()]


def dxvk_folder():
    """Return TESSOLV_DXVK_DIR, checked to hold DXVK's DLLs; None where
    unset."""
    folder = places.dxvk_dir()
    if folder and not folder.is_dir():
        raise Stop(f"TESSOLV_DXVK_DIR is {folder}, which is not a folder; "
                   "it must name the x64 folder of DXVK's release archive", 2)
    for dll in DXVK_DLLS if folder else []:
        if not (folder / dll).is_file():
            raise Stop(f"TESSOLV_DXVK_DIR is {folder}, which holds no {dll}; "
                       "it must name the x64 folder of DXVK's release archive", 2)
    return folder


def test_platforms():
    """Return the platforms a program may be tested on."""
    return TEST_PLATFORMS + (DXVK_PLATFORMS if dxvk_folder() else [])


def refuse_unknown_platform(platform):
    """Stop where the platform is none of the runner's, or needs a DXVK that
    TESSOLV_DXVK_DIR does not name."""
    if platform.startswith("dxvk-"):
        if platform not in DXVK_PLATFORMS:
            raise Stop(f"unknown platform '{platform}'", 2)
        if not dxvk_folder():
            raise Stop(f"platform '{platform}' needs TESSOLV_DXVK_DIR", 2)
    elif platform not in TEST_PLATFORMS + ["run", "build-time"]:
        raise Stop(f"unknown platform '{platform}'", 2)


def settings(platform):
    """Return the prefix's registry settings, as regedit reads them."""
    lines = ["REGEDIT4", "",
             # A crash ends its process at once, with a backtrace on its
             # error output, instead of waiting on a crash dialog nobody can
             # close.
             r"[HKEY_CURRENT_USER\Software\Wine\WineDbg]", '"ShowCrashDialog"=dword:00000000', "",
             r"[HKEY_CURRENT_USER\Software\Wine\Direct3D]"]
    if platform.startswith("vulkan-"):
        lines.append('"renderer"="vulkan"')
    elif not platform.startswith("dxvk-"):
        lines.append('"renderer"="gl"')
    if platform in ("gl-10_0", "vulkan-10_0"):
        lines += [f'"MaxShaderModel{stage}"=dword:00000004' for stage in ("VS", "PS", "GS", "HS", "DS", "CS")]
    if platform.startswith("dxvk-"):
        # DXVK's DLLs are loaded in place of Wine's own.
        lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\DllOverrides]", '"d3d11"="native"', '"dxgi"="native"']
    if platform in TEST_PLATFORMS + DXVK_PLATFORMS:
        # The tests' display has no window manager. Wine leaves a window to
        # one where it is managed, and waits 2 s for a window manager that
        # never comes each time such a window is hidden or destroyed.
        lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]", '"Managed"="N"']
        if platform.startswith("dxvk-"):
            # Xvfb reports a refresh rate of 0 Hz through XRandR, and DXVK
            # 2.6 divides by it when it makes a swap chain; without XRandR
            # Wine reports 60 Hz.
            lines.append('"UseXRandR"="N"')
    return "\n".join(lines) + "\n"


def dxvk_config(platform):
    """Return DXVK's configuration: the capped platforms cap its feature
    level."""
    level = platform[len("dxvk-"):]
    return "" if level == "11_0" else f"d3d11.maxFeatureLevel = {level}\n"


def overrides(platform):
    """Return Wine's DLL overrides for a program: the user's own are added on
    the run command's platform only; the tests' and the build's run on the
    platform as named. They are the environment's, not the prefix's: a prefix
    is made the same whatever the user's are."""
    user = os.environ.get("WINEDLLOVERRIDES") if platform == "run" else None
    return f"{OVERRIDES};{user}" if user else OVERRIDES


def recipe(platform):
    return (f"{settings(platform)}\nDLL overrides: {OVERRIDES}\n"
            + (f"DXVK configuration:\n{dxvk_config(platform)}" if platform.startswith("dxvk-") else ""))


def prefix_environment(prefix, **settings):
    """Return this process's environment, with `settings`, for Wine in the
    prefix. Debian's Wine keeps a prefix's server socket in a folder it makes
    in TMPDIR, names in the prefix's file `wineserver`, and never removes:
    in the prefix itself, the folder goes with the prefix. Every process of
    a prefix must be given the same, or it would start a server of its
    own."""
    return dict(os.environ, WINEPREFIX=str(prefix), TMPDIR=str(prefix), **settings)


def environment(platform):
    """Return the environment a program runs in on the platform."""
    prefix = places.prefix(platform)
    env = prefix_environment(prefix, WINEDLLOVERRIDES=overrides(platform))
    env["WINEDEBUG"] = env.get("WINEDEBUG") or "-all"
    if platform.startswith("dxvk-"):
        # DXVK is run as the tests read it, whatever the user's own DXVK
        # settings: it logs to standard error only, at the level that names
        # DXVK and its version, and writes no files. Its state cache, a
        # file beside the program that every process of the program reads
        # and writes, is off: cases of one program run side by side, and one
        # that reads the file while another writes it gets a warning.
        for name in [name for name in env if name.startswith("DXVK_")]:
            del env[name]
        env.update(DXVK_LOG_LEVEL="info", DXVK_LOG_PATH="none", DXVK_STATE_CACHE="0",
                   DXVK_CONFIG_FILE="Z:" + str(prefix / "dxvk.conf").replace("/", "\\"))
    return env


def windows_path(path):
    """Return the path as a Windows program names it: Wine's drive Z: is the
    Unix root."""
    return "Z:" + str(path).replace("/", "\\")


def command(platform, program, *arguments):
    """Return the command and environment that run a Windows program on the
    platform, whose prefix is ready."""
    return [*launcher(), str(program), *map(str, arguments)], environment(platform)


def command_under_parent(platform, code_file, program, *arguments):
    """Return the command and environment that run a Windows program on the
    platform under the exit code parent, which writes the program's exit code,
    as Windows reports it, to `code_file` (see reported_exit_code)."""
    argv, env = command(platform, places.EXIT_CODE_PARENT, program, *arguments)
    env[EXIT_CODE_FILE] = windows_path(code_file)
    return argv, env


def reported_exit_code(code_file):
    """Return the exit code the exit code parent wrote to `code_file`, as
    Windows reports it; None where it wrote none (it was ended, or could not
    start the program)."""
    try:
        with open(code_file) as written:
            code = written.read().strip()
    except FileNotFoundError:
        return None
    return int(code) if code.isdigit() else None
