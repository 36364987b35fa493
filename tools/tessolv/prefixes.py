"""The platforms' Wine prefixes, each made from its recipe.

Wine writes the same 700 MB of its own files into every prefix it makes:
one base prefix is made by Wine once, and each platform's is made from it,
Wine's programs and libraries under drive_c/windows shared with it by
read-only hard links and every other file a copy of its own, and then given
its platform's settings.

A prefix (the base too) is ready only once its mark is written, last, after
Wine's files, the settings and the server's saving of them, and only while
its recipe (Wine's build, the settings, the DLL overrides Wine is made
with, DXVK's DLLs and configuration) is the one written here: any other is
made anew, under a lock, so that no two commands make one at once. A base
made anew makes every prefix made from the old one anew too.
"""
import errno
import filecmp
import functools
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from . import locks, places, servers
from .processes import run
from .stops import Stop, first_few, say
from .wine import (DXVK_DLLS, OVERRIDES, WINE_COULD_NOT_START, dxvk_config, dxvk_folder, environment,
                   launcher, prefix_environment, recipe, refuse_unknown_platform, server_file, settings, wineserver)

# A step of a prefix's making that Wine could not start is tried again.
WINE_STEP_ATTEMPTS = 3
# Wine's first start in a prefix takes under a second, a few under load.
FIRST_START_LIMIT = 30
# The files under drive_c/windows that a prefix shares with the base by
# hard links, read-only: Wine's programs, libraries and data tables, which
# it writes only when it updates a prefix. Every other file there (win.ini,
# system.ini, the .inf files) may be written by any program, and is a copy.
SHARED_KINDS = {".dll", ".exe", ".sys", ".drv", ".ocx", ".cpl", ".acm", ".tlb", ".ax", ".ds", ".com", ".nls",
                ".msstyles", ".icm"}
# Wine updates a prefix in place, through those links, where its file
# .update-timestamp differs from wine.inf's time; a platform's says
# "disable", and one that says otherwise is made anew instead.
UPDATE_MARK = ".update-timestamp"
NO_UPDATES = "disable\n"
WINE_INF = Path("/usr/share/wine/wine.inf")


def system32(prefix):
    return prefix / "drive_c" / "windows" / "system32"


@functools.cache
def base_recipe():
    """Return what the base is made from: this Wine, known by its server's
    file, which every other build of Wine replaces (read, not run: nothing
    of Wine's is started only to ask), the overrides of its making, and
    where its server's folder is. Asked after the install, never before."""
    return "".join(f"Wine: {known_by(path)}\n" for path in (server_file(), WINE_INF)) \
        + f"DLL overrides: {OVERRIDES}\nServer folder: in the prefix\n"


def known_by(path):
    """Return a file of Wine's, as its size and time tell it."""
    try:
        status = path.stat()
        return f"{path}, {status.st_size} bytes, changed at {status.st_mtime_ns} ns"
    except OSError as error:
        return f"{path}: {error.strerror}"


def full_recipe(platform):
    return f"{base_recipe()}{recipe(platform)}"


def marked(prefix, wanted):
    """Return whether the prefix is whole (its mark written last) and made by
    the recipe `wanted`. A file that cannot be read for another reason than its
    absence stops the command: a prefix that only could not be read now is not
    made anew, which would end every program running in it."""
    try:
        return ((prefix / "tessolv-ready").is_file()
                and (prefix / "tessolv-recipe.txt").read_text() == wanted)
    except FileNotFoundError:
        return False
    except OSError as error:
        raise Stop(f"cannot read {error.filename} of the Wine prefix {prefix}: {error.strerror}")


def up_to_date(platform):
    """Return whether the platform's prefix is whole and made by its recipe,
    with the DXVK DLLs of TESSOLV_DXVK_DIR where it runs on DXVK."""
    prefix = places.prefix(platform)
    dlls = DXVK_DLLS if platform.startswith("dxvk-") else []
    try:
        return (marked(prefix, full_recipe(platform))
                and (prefix / UPDATE_MARK).read_text() == NO_UPDATES
                and all(filecmp.cmp(dxvk_folder() / dll, system32(prefix) / dll, shallow=False) for dll in dlls)
                and made_from_the_base(prefix))
    except FileNotFoundError:
        return False
    except OSError as error:
        raise Stop(f"cannot read {error.filename} of the Wine prefix of platform {platform}: {error.strerror}")


# The base's list of the files it shares, as they were when it was made.
SHARED_LIST = "tessolv-shared.txt"


def shared_files(base):
    """Yield each file the base shares with the prefixes, by its path under
    the base."""
    shared = base / "drive_c" / "windows"
    for folder, _, files in os.walk(shared):
        for name in files:
            path = Path(folder) / name
            if path.suffix.lower() in SHARED_KINDS and not path.is_symlink():
                yield path.relative_to(base)


def as_made(status):
    return f"{status.st_size} {status.st_mtime_ns} {status.st_mode:o}"


def share(making):
    """Make the base's shared files read-only, and list them as they are:
    a write through a link changes one, and is found (see changed_file)."""
    base = making.prefix
    try:
        lines = []
        for path in shared_files(base):
            os.chmod(base / path, 0o444)
            lines.append(f"{as_made(os.stat(base / path))} {path}\n")
        (base / SHARED_LIST).write_text("".join(lines))
        return True
    except OSError as error:
        return making.failed(f"{error.filename}: {error.strerror}")


def changed_file(base):
    """Return the first of the base's shared files that is not as it was
    made (its mode, size or time): written through a link from a prefix, by
    root, whom read-only files do not stop, or made writable there, as
    Wine's attrib -r does by a chmod of the shared file. None where all are
    as made; the list's own path where there is none."""
    try:
        listed = (base / SHARED_LIST).read_text().splitlines()
    except OSError:
        return SHARED_LIST
    for line in listed:
        size, time_ns, mode, path = line.split(" ", 3)
        try:
            if as_made(os.stat(base / path)) != f"{size} {time_ns} {mode}":
                return path
        except OSError:
            return path
    return None


def made_from_the_base(prefix):
    """Return whether the prefix shares its files with the base as it is: made
    from this base, not one made anew since, and none of them changed."""
    base = places.base_prefix()
    if not marked(base, base_recipe()) or changed_file(base):
        return False
    linked, own = (system32(base) / "kernel32.dll").stat(), (system32(prefix) / "kernel32.dll").stat()
    # A prefix on another filesystem than the base has copies of its own.
    return own.st_ino == linked.st_ino or own.st_dev != linked.st_dev


def ready(platform):
    """Return the platform's prefix, made first where it is not ready."""
    refuse_unknown_platform(platform)
    prefix = places.prefix(platform)
    if not up_to_date(platform):
        with locks.locked(places.prefix_lock(platform), f"the Wine prefix {prefix} to be made"):
            if not up_to_date(platform):
                make(platform, prefix)
    return prefix


def begin_making(what, prefix, env):
    """Begin the making of a prefix: its folder emptied, ending a server of its
    own that still runs in it, and its log opened."""
    cannot = Stop(f"the Wine prefix {what} cannot be made: {prefix}", 3)
    if prefix.exists() and not prefix.is_dir():
        say(f"{prefix} is not a folder")
        raise cannot
    log_path = Path(f"{prefix}.log")
    if not prefix.exists() and servers.processes_in(prefix):
        # They can only fail now, and a wait for them (a suite's own tools
        # among them) might never end.
        say(f"the Wine prefix {prefix} was removed while Wine's processes ran in it; ending them, "
            "to make it anew")
        servers.end_server_of(prefix)
    wait_for_programs(prefix)
    try:
        if prefix.is_dir():
            # Left half-made, or made by another recipe.
            servers.end_server_and_remove_folder(prefix)
            shutil.rmtree(prefix)
        prefix.mkdir(parents=True)
        log = open(log_path, "w")
    except OSError as error:
        say(f"{error.filename}: {error.strerror}")
        raise cannot
    return Making(what, prefix, env, log, log_path, cannot)


def wait_for_programs(prefix):
    """Waits, saying so, while programs run in the prefix, which making it
    anew would end: a runner with other DXVK DLLs, say, beside a suite that
    runs on the prefix."""
    said = False
    while running := servers.programs_in(prefix):
        if not said:
            say(f"waiting for the programs running in the Wine prefix {prefix} to end before it is made anew: "
                f"{first_few(running, 3)}...")
            said = True
        time.sleep(0.5)


class Making:
    """A prefix being made: its log, and its Wine steps, each with a limit
    of its own; where one fails, the end of what Wine said is shown and the
    prefix named, with exit 3."""

    def __init__(self, what, prefix, env, log, log_path, cannot):
        self.what, self.prefix, self.env = what, prefix, env
        self.log, self.log_path, self.cannot = log, log_path, cannot

    def log_line(self, text):
        print(text, file=self.log, flush=True)

    def failed(self, why):
        """Log why a step of the making failed; False, as the step's result."""
        self.log_line(why)
        return False

    def step(self, what, command, limit, again_after_a_hang=False):
        """Run one of Wine's steps, again where Wine could not start it, or,
        where asked, where it did not end within its limit: what Wine's
        processes of the prefix were doing then is logged, and they are ended
        first."""
        for attempt in range(1, WINE_STEP_ATTEMPTS + 1):
            self.log.flush()
            began = os.lseek(self.log.fileno(), 0, os.SEEK_END)
            code = run(command, limit, env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
            if code == 0:
                return True
            self.log_line(f"{what} " + (f"did not end within {limit} s" if code is None else f"exited with {code}"))
            if code is None:
                self.log_line("Wine's processes of the prefix then (process, state, where it waited, command):\n"
                              + "\n".join(servers.processes_of(self.prefix)))
                if not again_after_a_hang or attempt == WINE_STEP_ATTEMPTS:
                    return False
                servers.end_server_of(self.prefix)
                say(f"{what} did not end within {limit} s while making the Wine prefix {self.what} "
                    f"(attempt {attempt} of {WINE_STEP_ATTEMPTS}); its processes are logged in {self.log_path}; "
                    "trying it again")
                continue
            with open(self.log_path, "rb") as written:
                written.seek(began)
                said = written.read().decode(errors="replace")
            if WINE_COULD_NOT_START not in said or attempt == WINE_STEP_ATTEMPTS:
                return False
            say(f"Wine could not start {what} while making the Wine prefix {self.what} "
                f"(attempt {attempt} of {WINE_STEP_ATTEMPTS}); trying it again")

    def finish(self, made):
        """Mark the prefix ready where it was made, else stop."""
        self.log.close()
        if made:
            (self.prefix / "tessolv-ready").touch()
            return
        say(f"the end of {self.log_path}, what Wine said while making the prefix:")
        sys.stderr.writelines(self.log_path.read_text(errors="replace").splitlines(True)[-20:])
        raise self.cannot


def make_base(base):
    """Make the base from nothing, by Wine's own making of a prefix."""
    making = begin_making("that every platform's is made from", base,
                          prefix_environment(base, WINEDEBUG="fixme-all", WINEDLLOVERRIDES=OVERRIDES))
    # Wine's steps have a limit each: a prefix takes some 15 s to make.
    made = (making.step("wineboot", [*launcher(), "wineboot", "--init"], 300)
            and making.step("the server's saving of the new prefix", [wineserver(), "-w"], 120)
            and wine_files_whole(base, making)
            and share(making)
            and write(making, base / "tessolv-recipe.txt", base_recipe()))
    making.finish(made)


def make(platform, prefix):
    """Make the prefix from the base, and give it its settings."""
    if (prefix / "tessolv-ready").exists():
        say(f"the Wine prefix of platform {platform} was made with other settings, DXVK files or base "
            "than it would be now; making it anew")
    else:
        say(f"making the Wine prefix of platform {platform} in {prefix}...")
    making = begin_making(f"of platform {platform}", prefix,
                          dict(environment(platform), WINEDEBUG="fixme-all", WINEDLLOVERRIDES=OVERRIDES))
    # The server is started first to end with its last process, not
    # seconds later: its saving of the settings is waited for below. Then
    # Wine's first start in the prefix (its services, as after a reboot) is
    # made here, bounded, where a hang is named and tried again, not by the
    # first program to come.
    made = (shared_from_base(making)
            and wrote_recipe(platform, making)
            and making.step("the server", [wineserver(), "-p0"], 30)
            and making.step("regedit", [*launcher(), "regedit", "/S", prefix / "tessolv-settings.reg"], 120)
            and making.step("the server's saving of the settings", [wineserver(), "-w"], 120)
            and making.step("the server", [wineserver(), "-p0"], 30)
            and making.step("Wine's first start", [*launcher(), "wineboot"], FIRST_START_LIMIT,
                            again_after_a_hang=True)
            and making.step("the server's end", [wineserver(), "-w"], 120))
    making.finish(made)


def shared_from_base(making):
    """Fill the prefix with the base's files, the base made first where it is
    not ready: Wine's programs, libraries and data tables under
    drive_c/windows, which it writes only when it updates a prefix, hard links
    to the base's (copies where the two lie on different filesystems); every
    other file a copy of its own, and symbolic links as they are; and Wine's
    updates turned off. A file a platform changes later is replaced, never
    written through its link. Done under the base's lock, so that the base is
    not made anew meanwhile."""
    base = places.base_prefix()
    with locks.locked(places.base_lock(), f"the Wine prefix {base} that every prefix is made from to be made"):
        made = marked(base, base_recipe())
        changed = changed_file(base) if made else None
        # A base made before its shared files were listed has no list.
        if changed and changed != SHARED_LIST:
            say(f"{base / changed}, which Wine's prefixes share, was changed through one of them; "
                "making the base and each prefix anew")
        if changed or not made:
            say(f"making the Wine prefix {base} that every platform's is made from (some 20 s)...")
            make_base(base)
        shared = base / "drive_c" / "windows"
        own = [base / "wineserver", servers.wine_server_folder(base)]
        try:
            for folder, folders, files in os.walk(base):
                source = Path(folder)
                target = making.prefix / source.relative_to(base)
                if source == base:
                    # The base's own marks and its server's folder are not
                    # the prefix's.
                    folders[:] = [name for name in folders if base / name not in own]
                    files = [name for name in files if not name.startswith("tessolv-") and base / name not in own]
                for name in folders + files:
                    old, new = source / name, target / name
                    if old.is_symlink():
                        os.symlink(os.readlink(old), new)
                    elif old.is_dir():
                        new.mkdir()
                    elif shared in old.parents and old.suffix.lower() in SHARED_KINDS:
                        link_or_copy(old, new)
                    else:
                        shutil.copy2(old, new)
            (making.prefix / UPDATE_MARK).write_text(NO_UPDATES)
        except OSError as error:
            return making.failed(f"{error.filename}: {error.strerror}")
    return True


def link_or_copy(old, new):
    """Link to the base's file, which is read-only: a process that may not
    write it cannot write through the link."""
    try:
        os.link(old, new)
    except OSError as error:
        if error.errno not in (errno.EXDEV, errno.EPERM, errno.EMLINK):
            raise
        shutil.copy2(old, new)


def wine_files_whole(prefix, making):
    """Return whether Wine's making left its DLLs: a wineboot cut off before it
    installed them leaves a prefix that can start nothing."""
    missing = [dll for dll in ("kernel32.dll", "user32.dll", "d3d11.dll") if not (system32(prefix) / dll).is_file()]
    return not missing or making.failed(f"wineboot left no {missing[0]} in system32")


def write(making, path, text):
    try:
        path.write_text(text)
        return True
    except OSError as error:
        return making.failed(f"{error.filename}: {error.strerror}")


def wrote_recipe(platform, making):
    """Write the settings regedit reads, the recipe the prefix is made from
    and, on DXVK, its DLLs and configuration: each DXVK DLL in place of the
    link to Wine's, which is removed first, so that the base's file and every
    other prefix's stay Wine's."""
    prefix = making.prefix
    if not (write(making, prefix / "tessolv-settings.reg", settings(platform))
            and write(making, prefix / "tessolv-recipe.txt", full_recipe(platform))):
        return False
    if platform.startswith("dxvk-"):
        try:
            for dll in DXVK_DLLS:
                (system32(prefix) / dll).unlink(missing_ok=True)
                shutil.copyfile(dxvk_folder() / dll, system32(prefix) / dll)
        except OSError as error:
            return making.failed(f"{error.filename}: {error.strerror}")
        return write(making, prefix / "dxvk.conf", dxvk_config(platform))
    return True
