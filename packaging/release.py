#!/usr/bin/env python3
"""Makes the release from what the build made.

    release.py [--as NAME] BUILD [OUTPUT]
    release.py [--as NAME] --source-date SOURCE

Leaves in OUTPUT (BUILD/package by default), and nothing else there:
  tessolv-VERSION-win64.zip        one folder, tessolv-VERSION-win64, holding
                                   tessolv.exe without its debug sections,
                                   the four shader objects, README.txt and
                                   LICENSE.txt
  tessolv-VERSION-win64-debug.zip  the same folder, holding tessolv.exe.debug,
                                   the program's debug information, which the
                                   program names in its debug link
  SHA256SUMS                       both archives' checksums, as sha256sum -c
                                   reads them

Every time in them is SOURCE_DATE_EPOCH, taken from the commit's date when
the environment gives none, so every build of a commit from any folder
gives the same bytes; a tree with changes the commit does not hold is
released with a warning naming them. The release is made in a folder
beside OUTPUT and put in its place only once whole: a release cut off
part-way leaves the one before, or none.

With --source-date, prints the time the release of SOURCE would carry, or
says why there is none and what to set, and makes nothing. With --as, its
messages start with NAME, the command's that runs it, in place of its own.
"""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

SHADERS = ["vs.cso", "ps.cso", "vs_tex.cso", "ps_tex.cso"]
TEXTS = ["README.txt", "LICENSE.txt"]


def git(source, *arguments):
    """Git's answer in the source, or None where git is not installed. File
    names that are not UTF-8 show each byte that is not as \\xNN."""
    try:
        return subprocess.run(["git", "-C", source, *arguments], capture_output=True, text=True,
                              errors="backslashreplace")
    except OSError:
        return None


# A zip archive's times run from 1980 to 2107.
ZIP_TIMES = (315532800, 4354819199)


# The name the release's messages start with: the command's that runs it.
name = "release.py"


def say(text):
    print(f"{name}: {text}", file=sys.stderr, flush=True)


def source_date_epoch(source):
    """The time every entry carries: the environment's SOURCE_DATE_EPOCH, or
    the date of the commit the source is at."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        if not given.isdigit():
            sys.exit(f"{name}: SOURCE_DATE_EPOCH is {given!r}, not a count of seconds since 1970")
        epoch = int(given)
    else:
        epoch = commit_date(source)
    if not ZIP_TIMES[0] <= epoch <= ZIP_TIMES[1]:
        sys.exit(f"{name}: the release's time, {epoch}, lies outside the times a zip archive holds "
                 "(1980 to 2107); set SOURCE_DATE_EPOCH to one inside them")
    return epoch


def tracked(source):
    """Whether the sources are part of the checkout they lie in, not files
    unpacked, untracked, inside another project's."""
    return git(source, "ls-files", "--error-unmatch", "--", "CMakeLists.txt").returncode == 0


def commit_date(source):
    """The date of the commit the source is at; the command ends saying
    what to set where there is none: no git, no history, or sources that lie
    untracked in another checkout, whose commit is not theirs."""
    done = git(source, "log", "-1", "--format=%ct")
    if done is None:
        why = "git is not installed"
    elif done.returncode != 0 or not done.stdout.strip():
        why = f"git cannot tell the commit of {source}:\n{done.stderr.strip()}"
    elif not tracked(source):
        top = git(source, "rev-parse", "--show-toplevel").stdout.strip()
        why = f"{source} is not part of the checkout it lies in, {top}, whose commit is not its own"
    else:
        return int(done.stdout)
    sys.exit(f"{name}: the release's time is taken from the commit, and {why}\n"
             f"{name}: set SOURCE_DATE_EPOCH to the release's time in seconds since 1970, the date of "
             "the commit the sources come from for the bytes of its release (git log -1 --format=%ct)")


def changes(source):
    """The files of the tree that differ from the commit's (changed, added,
    removed, or new and not ignored), none where the sources have no
    history of their own; None where git refuses to tell."""
    done = git(source, "status", "--porcelain", "-z", "--no-renames")
    if done is None or (done.returncode != 0 and "dubious ownership" not in done.stderr):
        return []
    if done.returncode != 0:
        return None
    if not tracked(source):
        return []
    return [entry[3:] for entry in done.stdout.split("\0") if entry]


def strip_debug_information(objcopy, program, into, epoch):
    """tessolv.exe without its debug sections, with a debug link to
    tessolv.exe.debug, which holds them; both PE headers stamped with the
    epoch (objcopy stamps the headers it writes with SOURCE_DATE_EPOCH)."""
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
    debug = os.path.join(into, "tessolv.exe.debug")
    subprocess.run([objcopy, "--only-keep-debug", program, debug], env=env, check=True)
    # The link names the debug file as given, so it is given by name alone,
    # from the folder it is in: a debugger looks for it beside the program.
    subprocess.run([objcopy, "--strip-debug", "--add-gnu-debuglink=tessolv.exe.debug", program, "tessolv.exe"],
                   cwd=into, env=env, check=True)


def write_zip(path, folder, files, epoch):
    """An archive of `files` (name, path on disk) inside `folder`, in the
    order given, with no field that depends on the machine: the epoch as
    every entry's time (in UTC), a fixed mode, no extra fields."""
    stamp = time.gmtime(epoch)[:6]

    def entry(name, mode):
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.create_system = 3  # Unix, so that the mode below is read
        info.external_attr = mode << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        return info

    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr(entry(folder + "/", 0o40755), b"")
        for name, source in files:
            with open(source, "rb") as f:
                data = f.read()
            mode = 0o100755 if name.endswith(".exe") else 0o100644
            archive.writestr(entry(f"{folder}/{name}", mode), data, compresslevel=9)


def make_release(config, epoch, into):
    folder = f"tessolv-{config['version']}-win64"
    stage = os.path.join(into, "stage")
    os.makedirs(stage)
    strip_debug_information(config["objcopy"], config["program"], stage, epoch)
    files = [("tessolv.exe", os.path.join(stage, "tessolv.exe"))]
    files += [(name, os.path.join(config["shaders"], name)) for name in SHADERS]
    files += [(name, os.path.join(config["texts"], name)) for name in TEXTS]
    archives = [f"{folder}.zip", f"{folder}-debug.zip"]
    write_zip(os.path.join(into, archives[0]), folder, files, epoch)
    write_zip(os.path.join(into, archives[1]), folder,
              [("tessolv.exe.debug", os.path.join(stage, "tessolv.exe.debug"))], epoch)
    shutil.rmtree(stage)

    with open(os.path.join(into, "SHA256SUMS"), "w", newline="\n") as sums:
        for name in archives:
            with open(os.path.join(into, name), "rb") as f:
                sums.write(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    return archives


def remove_leftovers(parent):
    """Removes the folders that releases killed part-way left beside the
    output: those whose maker no longer runs."""
    for name in os.listdir(parent):
        if name.startswith(".release-"):
            maker = name.split("-")[1]
            if maker.isdigit() and not os.path.exists(f"/proc/{maker}"):
                shutil.rmtree(os.path.join(parent, name), ignore_errors=True)


def replace_folder(made, output):
    """Puts the folder `made` in the place of `output`: between the two
    renames there is no release, never a part of one."""
    old = output + ".old"
    shutil.rmtree(old, ignore_errors=True)
    if os.path.exists(output):
        os.rename(output, old)
    os.rename(made, output)
    shutil.rmtree(old, ignore_errors=True)


def main():
    global name
    arguments = sys.argv[1:]
    if arguments[:1] == ["--as"]:
        name, arguments = arguments[1], arguments[2:]
    if arguments[0] == "--source-date":
        print(source_date_epoch(os.path.abspath(arguments[1])))
        return 0
    # A stop by a signal ends the release as an error does, so the half-made
    # folder is removed.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit(128 + number))
    build = os.path.abspath(arguments[0])
    with open(os.path.join(build, "packaging", "release.json")) as f:
        config = json.load(f)
    output = os.path.abspath(arguments[1]) if len(arguments) > 1 else config["output"]
    epoch = source_date_epoch(config["source"])
    # Asked before the release is made, so that nothing git answers can
    # fail a release already in place.
    changed = changes(config["source"])
    parent = os.path.dirname(output)
    os.makedirs(parent, exist_ok=True)
    remove_leftovers(parent)
    made = tempfile.mkdtemp(prefix=f".release-{os.getpid()}-", dir=parent)
    try:
        # mkdtemp makes a folder only its owner may read; the release's is
        # as the umask makes any other.
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(made, 0o777 & ~umask)
        archives = make_release(config, epoch, made)
        replace_folder(made, output)
    finally:
        shutil.rmtree(made, ignore_errors=True)
    if changed is None:
        say("warning: git cannot tell whether the tree differs from its commit "
            f"(see 'git -C {config['source']} status'): this release's bytes may not be the commit's")
    elif changed:
        say(f"warning: the tree differs from its commit in {', '.join(changed)}: "
            "this release's bytes are not the commit's")
    print(f"Release in {output}: {', '.join(archives)}, SHA256SUMS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
