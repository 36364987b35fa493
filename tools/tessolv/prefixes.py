"""The platforms' Wine prefixes, each made from its recipe.

A prefix is ready only once its mark is written, last, after Wine's files,
the settings and the server's saving of them, and only while its recipe
(the settings, the DLL overrides Wine is made with, DXVK's DLLs and
configuration) is the one written here: any other is made anew, under a
lock, so that no two commands make one at once.
"""
import filecmp
import os
import shutil
import subprocess
import sys
from pathlib import Path

from . import locks, places, servers
from .processes import Stop, run, say
from .wine import (DXVK_DLLS, OVERRIDES, WINE, WINESERVER, check_platform, dxvk_config, dxvk_folder,
                   environment, recipe, settings)

# Wine's words where a process could not start at all (the address where
# Wine maps the data every process shares was taken): such a step of a
# prefix's making is tried again.
WINE_COULD_NOT_START = "wine: failed to map the shared user data"
STEP_ATTEMPTS = 3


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
        with locks.locked(places.prefix_lock(platform), f"the Wine prefix {prefix} to be made"):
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
            servers.end_server(platform)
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
