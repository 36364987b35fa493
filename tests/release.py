#!/usr/bin/env python3
"""The release as someone who downloads it checks it.

    release.py BUILD OBJCOPY made
        What the package command left in BUILD/package: checksums that
        verify and name every file there; a shipped program with no debug
        sections and no folder of the building machine in it; a debug file
        that its debug link finds and that holds the debug sections; a
        readme and a licence in plain text with Windows line endings, the
        readme without Markdown, naming only files that are there.

    release.py BUILD OBJCOPY reproducible SOURCE
        Two copies of SOURCE at folders of different lengths, each built and
        packaged with the same SOURCE_DATE_EPOCH, in different time zones
        and under different umasks: the same bytes.
"""
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from script_checks import check, end_wine, report, without_display  # noqa: E402


def sections(objcopy, path):
    objdump = os.path.join(os.path.dirname(objcopy), os.path.basename(objcopy).replace("objcopy", "objdump"))
    listing = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", listing, re.MULTILINE)


def debug_link(objcopy, program, work):
    """The file name and CRC-32 the program's .gnu_debuglink holds: the name,
    a zero byte, padding to four bytes, then the CRC, little-endian."""
    dumped = os.path.join(work, "debuglink")
    subprocess.run([objcopy, "--dump-section", f".gnu_debuglink={dumped}", program, os.path.join(work, "ignored")],
                   capture_output=True, check=True)
    with open(dumped, "rb") as f:
        data = f.read()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def check_made(build, objcopy):
    package = os.path.join(build, "package")
    names = sorted(os.listdir(package))
    with open(os.path.join(package, "SHA256SUMS")) as f:
        listed = sorted(line.split("  ", 1)[1].strip() for line in f if line.strip())
    check(listed == [n for n in names if n != "SHA256SUMS"], f"SHA256SUMS names {listed}; the folder holds {names}")
    verified = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=package, capture_output=True, text=True)
    check(verified.returncode == 0, f"the checksums do not verify: {verified.stdout}{verified.stderr}")

    archive = next((n for n in names if n.endswith("-win64.zip")), None)
    if not check(archive is not None, f"no program archive among {names}"):
        return
    folder = archive[:-len(".zip")]
    work = tempfile.mkdtemp(prefix="tessolv-release-")
    try:
        for name in names:
            if name.endswith(".zip"):
                with zipfile.ZipFile(os.path.join(package, name)) as z:
                    z.extractall(work)
        unpacked = os.path.join(work, folder)
        program = os.path.join(unpacked, "tessolv.exe")
        debug = os.path.join(unpacked, "tessolv.exe.debug")
        if not check(os.path.isfile(program) and os.path.isfile(debug),
                     f"the archives unpack into {os.listdir(work)}, without the program and its debug file"):
            return

        shipped = [s for s in sections(objcopy, program) if s.startswith(".debug")]
        check(not shipped, f"the shipped program has debug sections: {shipped}")
        in_debug = sections(objcopy, debug)
        for wanted in (".debug_info", ".debug_line", ".debug_abbrev"):
            check(wanted in in_debug, f"the debug file has no {wanted}")
        name, crc = debug_link(objcopy, program, work)
        check(name == "tessolv.exe.debug", f"the debug link names {name!r}")
        with open(debug, "rb") as f:
            check(crc == zlib.crc32(f.read()), "the debug link's CRC is not the debug file's")

        # The folders of this machine's build, as any tool would print them.
        source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        for path in (program, debug):
            with open(path, "rb") as f:
                data = f.read()
            for folder_here in (source, build):
                check(folder_here.encode() not in data, f"{os.path.basename(path)} names {folder_here}")

        for text in ("README.txt", "LICENSE.txt"):
            with open(os.path.join(unpacked, text), "rb") as f:
                data = f.read()
            check(data.count(b"\n") > 0 and data.count(b"\n") == data.count(b"\r\n"),
                  f"{text} does not have Windows line endings throughout")
        with open(os.path.join(unpacked, "README.txt"), encoding="ascii") as f:
            readme = f.read()
        markdown = re.findall(r"!?\[[^\]]*\]\([^)]*\)|\]\(|<https?:|^#+ ", readme, re.MULTILINE)
        check(not markdown, f"README.txt holds Markdown: {markdown[:3]}")
        present = set(os.listdir(unpacked)) - {"tessolv.exe.debug"} | set(names)
        named = set(re.findall(r"[\w.-]+\.(?:exe|cso|txt|zip)\b", readme))
        check(named <= present, f"README.txt names files that are not there: {sorted(named - present)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def build_and_package(source, tree, wine_dir, zone, umask):
    """A copy of the source at `tree`, built and packaged; the package
    folder, or None with the failure noted."""
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build", ".git"))
    # The copy builds without the tests' display, in Wine prefixes of its
    # own, in the time zone given.
    env = without_display()
    env.update(TZ=zone, TESSOLV_WINE_DIR=wine_dir, SOURCE_DATE_EPOCH="1700000000")
    build = os.path.join(tree, "build")
    old = os.umask(umask)
    try:
        toolchain = os.path.join(tree, "cmake", "mingw-w64.cmake")
        for step in (["cmake", "-S", tree, "-B", build, f"-DCMAKE_TOOLCHAIN_FILE={toolchain}",
                      "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                     ["cmake", "--build", build, "--target", "tessolv", "--parallel", str(os.cpu_count() or 2)],
                     [sys.executable, os.path.join(tree, "packaging", "release.py"), build]):
            done = subprocess.run(step, capture_output=True, text=True, env=env)
            if not check(done.returncode == 0, f"{step[:3]} failed in {tree}:\n{done.stdout[-2000:]}{done.stderr[-2000:]}"):
                return None
    finally:
        os.umask(old)
    return os.path.join(build, "package")


def check_reproducible(source):
    work = tempfile.mkdtemp(prefix="tessolv-reproducible-")
    # One build-time prefix serves both copies, one after the other.
    wine_dir = os.path.join(work, "wine")
    try:
        first = build_and_package(source, os.path.join(work, "a"), wine_dir, "UTC", 0o022)
        second = build_and_package(source, os.path.join(work, "a-longer-folder", "b"), wine_dir,
                                   "Pacific/Kiritimati", 0o002)
        if first and second:
            names = sorted(os.listdir(first))
            check(names == sorted(os.listdir(second)), f"{names} against {sorted(os.listdir(second))}")
            for name in names:
                check(filecmp.cmp(os.path.join(first, name), os.path.join(second, name), shallow=False),
                      f"{name} differs between the two builds")
    finally:
        end_wine(os.path.join(wine_dir, "build-time"))
        shutil.rmtree(work, ignore_errors=True)


def main():
    build, objcopy, case = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    if case == "made":
        check_made(build, objcopy)
    else:
        check_reproducible(os.path.abspath(sys.argv[4]))
    return report(case)


if __name__ == "__main__":
    sys.exit(main())
