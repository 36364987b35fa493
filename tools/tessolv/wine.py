"""Wine, in the build tree's private prefixes, never the user's own: one per
platform, each made from a recipe written here.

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

A prefix is ready only once its mark is written, last, after Wine's files,
the settings and the server's saving of them, and only while its recipe
(the settings, the DLL overrides Wine is made with, DXVK's DLLs and
configuration) is the one written here: any other is made anew, under a
lock, so that no two commands make one at once.
"""
import contextlib
import filecmp
import os
import shutil
import subprocess
import sys
from pathlib import Path

import locks
import places
from processes import Stop, read_line, run, say

TEST_PLATFORMS = ["gl-11_0", "gl-10_0", "vulkan-11_0", "vulkan-10_0"]
DXVK_PLATFORMS = ["dxvk-11_0", "dxvk-10_0", "dxvk-9_3"]
DEFAULT = TEST_PLATFORMS[0]
DXVK_DLLS = ["d3d11.dll", "dxgi.dll"]
# No Mono or Gecko installer dialog in a fresh prefix.
OVERRIDES = "mscoree,mshtml="

# Wine's words where a process could not start at all (the address where
# Wine maps the data every process shares was taken): such a step of a
# prefix's making is tried again.
WINE_COULD_NOT_START = "wine: failed to map the shared user data"
STEP_ATTEMPTS = 3

WINE = shutil.which("wine") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"


def dxvk_folder():
    """TESSOLV_DXVK_DIR, checked to hold DXVK's DLLs; None where unset."""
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
    """The platforms a program may be tested on."""
    return TEST_PLATFORMS + (DXVK_PLATFORMS if dxvk_folder() else [])


def check_platform(platform):
    if platform.startswith("dxvk-"):
        if platform not in DXVK_PLATFORMS:
            raise Stop(f"unknown platform '{platform}'", 2)
        if not dxvk_folder():
            raise Stop(f"platform '{platform}' needs TESSOLV_DXVK_DIR", 2)
    elif platform not in TEST_PLATFORMS + ["run", "build-time"]:
        raise Stop(f"unknown platform '{platform}'", 2)


def settings(platform):
    """The prefix's registry settings, as regedit reads them."""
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
        # DXVK's DLLs are loaded in place of Wine's own. Xvfb reports a
        # refresh rate of 0 Hz through XRandR, and DXVK 2.6 divides by it
        # when it makes a swap chain; without XRandR Wine reports 60 Hz.
        lines += ["", r"[HKEY_CURRENT_USER\Software\Wine\DllOverrides]", '"d3d11"="native"', '"dxgi"="native"',
                  "", r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]", '"UseXRandR"="N"']
    return "\n".join(lines) + "\n"


def dxvk_config(platform):
    """DXVK's configuration: the capped platforms cap its feature level."""
    level = platform[len("dxvk-"):]
    return "" if level == "11_0" else f"d3d11.maxFeatureLevel = {level}\n"


def overrides(platform):
    """Wine's DLL overrides for a program: the user's own are added on the
    run command's platform only; the tests' and the build's run on the
    platform as named. They are the environment's, not the prefix's: a
    prefix is made the same whatever the user's are."""
    user = os.environ.get("WINEDLLOVERRIDES") if platform == "run" else None
    return f"{OVERRIDES};{user}" if user else OVERRIDES


def recipe(platform):
    return (f"{settings(platform)}\nDLL overrides: {OVERRIDES}\n"
            + (f"DXVK configuration:\n{dxvk_config(platform)}" if platform.startswith("dxvk-") else ""))


def environment(platform):
    """The environment a program runs in on the platform."""
    prefix = places.prefix(platform)
    env = dict(os.environ, WINEPREFIX=str(prefix), WINEDLLOVERRIDES=overrides(platform))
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


def system32(prefix):
    return prefix / "drive_c" / "windows" / "system32"


def up_to_date(platform):
    """Whether the prefix is whole and made by the recipe written here. A
    file that cannot be read for another reason than its absence stops the
    command: a prefix that only could not be read now is not made anew,
    which would end every program running in it."""
    prefix = places.prefix(platform)
    dlls = DXVK_DLLS if platform.startswith("dxvk-") else []
    try:
        return ((prefix / "tessolv-ready").is_file()
                and (prefix / "tessolv-recipe.txt").read_text() == recipe(platform)
                and all(filecmp.cmp(dxvk_folder() / dll, system32(prefix) / dll, shallow=False) for dll in dlls))
    except FileNotFoundError:
        return False
    except OSError as error:
        raise Stop(f"cannot read {error.filename} of the Wine prefix of platform {platform}: {error.strerror}")


def ready(platform):
    """The platform's prefix, made first where it is not ready."""
    check_platform(platform)
    prefix = places.prefix(platform)
    if not up_to_date(platform):
        with locks.held(places.prefix_lock(platform), f"another command making the Wine prefix {prefix}"):
            if not up_to_date(platform):
                make(platform, prefix)
    return prefix


def make(platform, prefix):
    """Makes the prefix from nothing; where Wine cannot make it whole, the
    end of what Wine said is shown and the prefix named."""
    cannot = Stop(f"the Wine prefix of platform {platform} cannot be made: {prefix}", 3)
    if (prefix / "tessolv-ready").exists():
        say(f"the Wine prefix of platform {platform} was made with other settings or DXVK files "
            "than it would be now; making it anew")
    else:
        say(f"making the Wine prefix of platform {platform} in {prefix} (some 20 s)...")
    if prefix.exists() and not prefix.is_dir():
        say(f"{prefix} is not a folder")
        raise cannot
    log_path = Path(f"{prefix}.log")
    try:
        if prefix.is_dir():
            # Left half-made, or made by another recipe: a server of its own
            # may still run in it.
            end_server(platform)
            shutil.rmtree(prefix)
        prefix.mkdir(parents=True)
        log = open(log_path, "w")
    except OSError as error:
        say(f"{error.filename}: {error.strerror}")
        raise cannot
    env = dict(environment(platform), WINEDEBUG="fixme-all", WINEDLLOVERRIDES=OVERRIDES)

    def step(what, command, limit):
        for attempt in range(1, STEP_ATTEMPTS + 1):
            log.flush()
            began = os.lseek(log.fileno(), 0, os.SEEK_END)
            code = run(command, limit, env=env, stdout=log, stderr=subprocess.STDOUT)
            if code == 0:
                return True
            print(f"{what} " + (f"did not end within {limit} s" if code is None else f"exited with {code}"),
                  file=log, flush=True)
            with open(log_path, errors="replace") as written:
                written.seek(began)
                if WINE_COULD_NOT_START not in written.read() or attempt == STEP_ATTEMPTS:
                    return False
            say(f"Wine could not start {what} while making the prefix of platform {platform} "
                f"(attempt {attempt} of {STEP_ATTEMPTS}); trying it again")

    # Wine's steps have a limit each: a prefix takes some 15 s to make.
    with log:
        made = (step("wineboot", [WINE, "wineboot", "--init"], 300)
                and step("the server's saving of the new prefix", [WINESERVER, "-w"], 120)
                and wrote_recipe(platform, prefix, log)
                and step("regedit", [WINE, "regedit", "/S", prefix / "tessolv-settings.reg"], 120)
                and step("the server's saving of the settings", [WINESERVER, "-w"], 120))
    if made:
        (prefix / "tessolv-ready").touch()
        return
    say(f"the end of {log_path}, what Wine said while making the prefix:")
    sys.stderr.writelines(log_path.read_text(errors="replace").splitlines(True)[-20:])
    raise cannot


def wrote_recipe(platform, prefix, log):
    """Writes the settings regedit reads, the recipe the prefix is made
    from and, on DXVK, its DLLs and configuration."""
    # A wineboot cut off before it installed Wine's DLLs leaves a prefix
    # that can start nothing.
    missing = [dll for dll in ("kernel32.dll", "user32.dll", "d3d11.dll") if not (system32(prefix) / dll).is_file()]
    if missing:
        print(f"wineboot left no {missing[0]} in system32", file=log, flush=True)
        return False
    try:
        (prefix / "tessolv-settings.reg").write_text(settings(platform))
        (prefix / "tessolv-recipe.txt").write_text(recipe(platform))
        if platform.startswith("dxvk-"):
            for dll in DXVK_DLLS:
                shutil.copyfile(dxvk_folder() / dll, system32(prefix) / dll)
            (prefix / "dxvk.conf").write_text(dxvk_config(platform))
    except OSError as error:
        print(f"{error.filename}: {error.strerror}", file=log, flush=True)
        return False
    return True


def end_server(platform):
    """Ends the platform's server and with it every Wine process of its
    prefix, and waits until they are gone."""
    prefix = places.prefix(platform)
    if prefix.is_dir():
        env = dict(os.environ, WINEPREFIX=str(prefix))
        for argument in ("-k", "-w"):
            run([WINESERVER, argument], 15, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_server(platform):
    """Starts the platform's server with no output of anyone's, where none
    runs yet: one that a program starts inherits that program's output, and
    holds it open for as long as it runs. It outlives its last process by
    10 s. (wineserver exits with 2 where a server already runs.)"""
    if run([WINESERVER, "-p10"], 30, env=environment(platform), stdout=subprocess.DEVNULL,
           stderr=subprocess.DEVNULL) not in (0, 2):
        raise Stop(f"Wine's server for {platform} did not start")


@contextlib.contextmanager
def servers_ended(platforms):
    """Ends the platforms' Wine when the block is left, however it is."""
    try:
        yield
    finally:
        for platform in platforms:
            end_server(platform)


def command(platform, program, *arguments):
    """The command and environment that run a Windows program on the
    platform, whose prefix is ready."""
    return [WINE, str(program), *map(str, arguments)], environment(platform)


def hold(platform, start):
    """Readies the platform's Wine for many programs to come: its prefix
    made if need be, a server left from an earlier run (its desktop on a
    display that is gone) ended, and the server, Wine's own services and its
    desktop started with no output of anyone's, and held open by the window
    tool that `start` starts (a Popen or what stands for one) until it is
    ended. So no program run meanwhile starts any of them (a Wine process a
    program starts inherits, and holds open, that program's output) or meets
    one shutting down."""
    ready(platform)
    end_server(platform)
    start_server(platform)
    argv, env = command(platform, places.BUILD / "tools" / "windowctl.exe", "hold")
    holder = start(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if read_line(holder.stdout.fileno(), 60, lambda: holder.poll() is None) != "holding":
        holder.kill()
        raise Stop(f"Wine's desktop for {platform} did not start within 60 s")
    return holder
