#!/usr/bin/env python3
"""Makes the release from what the build made.

    release.py BUILD

Leaves in BUILD/package, and nothing else there:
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
gives the same bytes.
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time
import zipfile

SHADERS = ["vs.cso", "ps.cso", "vs_tex.cso", "ps_tex.cso"]
TEXTS = ["README.txt", "LICENSE.txt"]


def source_date_epoch(source):
    """The time every entry carries: the environment's SOURCE_DATE_EPOCH, or
    the date of the commit the source is at."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        return int(given)
    try:
        done = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    except OSError:
        done = None
    if done is None or done.returncode != 0 or not done.stdout.strip():
        sys.exit("release.py: no SOURCE_DATE_EPOCH is set and the source is no git checkout to take it from")
    return int(done.stdout)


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
    every entry's time (in UTC; a zip's times start in 1980), a fixed mode,
    no extra fields."""
    stamp = time.gmtime(max(epoch, 315532800))[:6]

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


def main():
    build = os.path.abspath(sys.argv[1])
    with open(os.path.join(build, "packaging", "release.json")) as f:
        config = json.load(f)
    epoch = source_date_epoch(config["source"])
    folder = f"tessolv-{config['version']}-win64"
    stage = os.path.join(build, "packaging", "stage")
    output = config["output"]
    for made in (stage, output):
        shutil.rmtree(made, ignore_errors=True)
        os.makedirs(made)

    strip_debug_information(config["objcopy"], config["program"], stage, epoch)
    files = [("tessolv.exe", os.path.join(stage, "tessolv.exe"))]
    files += [(name, os.path.join(config["shaders"], name)) for name in SHADERS]
    files += [(name, os.path.join(config["texts"], name)) for name in TEXTS]
    archives = [f"{folder}.zip", f"{folder}-debug.zip"]
    write_zip(os.path.join(output, archives[0]), folder, files, epoch)
    write_zip(os.path.join(output, archives[1]), folder,
              [("tessolv.exe.debug", os.path.join(stage, "tessolv.exe.debug"))], epoch)

    with open(os.path.join(output, "SHA256SUMS"), "w", newline="\n") as sums:
        for name in archives:
            with open(os.path.join(output, name), "rb") as f:
                sums.write(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    print(f"Release in {output}: {', '.join(archives)}, SHA256SUMS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
