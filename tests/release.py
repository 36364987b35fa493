#!/usr/bin/env python3
"""The release as someone who downloads it checks it.

    release.py BUILD OBJCOPY PACKAGE made
        What the release script left in PACKAGE: checksums that verify and
        name every file there; a shipped program with no debug sections and
        no folder of the building machine in it; a debug file that its debug
        link finds and that holds the debug sections; a readme and a licence
        in plain text with Windows line endings, the readme without
        Markdown, its title underlined to its length, naming only files that
        are there.

    release.py BUILD OBJCOPY PACKAGE cut-off
        The release script failing part-way (a shader object missing) over
        the release in PACKAGE, copied: the copy is left as it was, and
        nothing half-made beside it, nor what a killed release left there.
        A release time that a zip archive cannot hold is refused.

    release.py BUILD OBJCOPY PACKAGE reproducible SOURCE
        Two copies of SOURCE at folders of different lengths (one with a
        space and a non-ASCII letter in its name), each packaged
        by its ./package.sh in a different time zone and under a different
        umask, the first a git checkout of its own with a file changed since
        its commit, the second without history: the same bytes. On the way,
        each step a user could meet: with a DXVK folder without the DLLs,
        the run command builds and runs on the fresh tree (it uses no
        DXVK), and the test command names the folder in its last line
        before any configure; the package command in the changed checkout
        warns in its own name, naming the changed file and a new one whose
        name is not UTF-8; without history and without SOURCE_DATE_EPOCH, it
        is refused before building, naming the value to set.
"""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import zlib
from pathlib import Path

from script_checks import check, last_line, remove_tree, report, without_display
from tessolv import keeper, servers

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The release's time where the sources give none: 14 November 2023.
EPOCH = 1700000000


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


def check_made(build, objcopy, package):
    umask = os.umask(0)
    os.umask(umask)
    mode = os.stat(package).st_mode & 0o777
    check(mode == 0o777 & ~umask, f"the release folder's mode is {mode:o} under the umask {umask:03o}")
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
        for path in (program, debug):
            with open(path, "rb") as f:
                data = f.read()
            for folder_here in (ROOT, build):
                check(folder_here.encode() not in data, f"{os.path.basename(path)} names {folder_here}")

        for text in ("README.txt", "LICENSE.txt"):
            with open(os.path.join(unpacked, text), "rb") as f:
                data = f.read()
            check(data.count(b"\n") > 0 and data.count(b"\n") == data.count(b"\r\n"),
                  f"{text} does not have Windows line endings throughout")
        with open(os.path.join(unpacked, "README.txt"), encoding="ascii") as f:
            readme = f.read()
        title, rule = readme.splitlines()[:2]
        check(rule == "=" * len(title), f"README.txt's title {title!r} is underlined by {rule!r}")
        markdown = re.findall(r"!?\[[^\]]*\]\([^)]*\)|\]\(|<https?:|^#+ ", readme, re.MULTILINE)
        check(not markdown, f"README.txt holds Markdown: {markdown[:3]}")
        present = set(os.listdir(unpacked)) - {"tessolv.exe.debug"} | set(names)
        named = set(re.findall(r"[\w.-]+\.(?:exe|cso|txt|zip)\b", readme))
        check(named <= present, f"README.txt names files that are not there: {sorted(named - present)}")
    finally:
        remove_tree(work)


def command(tree, env, *arguments):
    """One of the copy's commands; its output and exit code."""
    done = subprocess.run([os.path.join(tree, arguments[0]), *arguments[1:]], cwd=tree, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.stdout, done.returncode


def package(tree, env):
    """The copy's ./package.sh; its package folder, or None with the failure
    noted."""
    out, code = command(tree, env, "package.sh")
    if not check(code == 0, f"./package.sh failed in {tree}:\n{out[-3000:]}"):
        return None, out
    return os.path.join(tree, "build", "package"), out


def copy_of(source, tree, wine_dir, zone):
    """A copy of the source at `tree`, and the environment its commands run
    in: without the tests' display, in Wine prefixes of their own, in the
    time zone given, without a SOURCE_DATE_EPOCH."""
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build", ".git"))
    env = without_display()
    env.pop("SOURCE_DATE_EPOCH", None)
    env.update(TZ=zone, TESSOLV_WINE_DIR=wine_dir)
    return env


def changed_checkout(source, tree, wine_dir):
    """The first copy: a checkout of its own, committed at the epoch, then a
    failed configure, then a file changed since the commit; packaged."""
    env = copy_of(source, tree, wine_dir, "UTC")
    author = dict(env, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                  GIT_COMMITTER_EMAIL="t@t", GIT_AUTHOR_DATE=f"@{EPOCH} +0000", GIT_COMMITTER_DATE=f"@{EPOCH} +0000")
    for step in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "copy"]):
        subprocess.run(["git", "-C", tree, *step], env=author, check=True, capture_output=True)

    # A DXVK folder without DXVK's DLLs: the run command, which uses no DXVK,
    # builds and runs on the fresh tree; the test command names the folder
    # before any configure.
    no_dlls = os.path.join(tree, "no-dxvk")
    os.mkdir(no_dlls)
    out, code = command(tree, dict(env, TESSOLV_DXVK_DIR=no_dlls), "run.sh")
    check(code == 0 and last_line(out) == "Exit code: 0",
          f"a run command with a DXVK folder without the DLLs ended with {code}:\n{out[-2000:]}")
    servers.end_server_of(Path(wine_dir, "run"))
    out, code = command(tree, dict(env, TESSOLV_DXVK_DIR=no_dlls), "test.sh")
    check(code == 2 and "holds no d3d11.dll" in last_line(out),
          f"a test command with a DXVK folder without the DLLs ended with {code}:\n{out[-2000:]}")

    # A changed file, and a new one whose name is not UTF-8.
    with open(os.path.join(tree, "docs", "testing.md"), "a") as f:
        f.write("\nA line the commit does not hold.\n")
    with open(os.path.join(os.fsencode(tree), b"docs", b"caf\xe9.txt"), "w") as f:
        f.write("A file whose name is Latin-1.\n")
    made, out = package(tree, env)
    warnings = [line for line in out.splitlines() if "warning" in line]
    check(any(line.startswith("package.sh: warning:") and "docs/testing.md" in line and "docs/caf\\xe9.txt" in line
              and "not the commit's" in line for line in warnings),
          f"the release of a changed checkout gave no warning of package.sh's naming docs/testing.md and "
          f"docs/caf\\xe9.txt: {warnings}")
    return made


def without_history(source, tree, wine_dir):
    """The second copy: no history of its own, unpacked untracked inside
    another checkout; refused without SOURCE_DATE_EPOCH, packaged with it.
    And sources outside any checkout are refused with git's own words."""
    env = copy_of(source, tree, wine_dir, "Pacific/Kiritimati")
    outer = os.path.dirname(tree)
    for step in (["init", "-q"], ["commit", "-q", "--allow-empty", "-m", "another project"]):
        subprocess.run(["git", "-C", outer, *step], check=True, capture_output=True,
                       env=dict(env, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t", GIT_COMMITTER_NAME="t",
                                GIT_COMMITTER_EMAIL="t@t", GIT_COMMITTER_DATE="@1000000000 +0000"))
    out, code = command(tree, env, "package.sh")
    check(code not in (0, None), f"untracked in another checkout, the package command ended with {code}")
    check("set SOURCE_DATE_EPOCH" in out and "is not part of the checkout it lies in" in out,
          f"the refusal does not say why and name the value to set:\n{out[-2000:]}")
    alone = tempfile.mkdtemp(prefix="tessolv-no-checkout-")
    try:
        # Outside any checkout: the cases' temporary folder may lie in one,
        # and git looks no further up than the folder's parent.
        done = subprocess.run([sys.executable, "-B", os.path.join(ROOT, "packaging", "release.py"), "--source-date",
                               alone], capture_output=True, text=True,
                              env=dict(env, GIT_CEILING_DIRECTORIES=os.path.dirname(alone)))
        check(done.returncode != 0 and "not a git repository" in done.stderr,
              f"outside any checkout git's own words are not shown: {done.stderr!r}")
    finally:
        os.rmdir(alone)
    check(not os.path.exists(os.path.join(tree, "build", "CMakeCache.txt")), "the refused release was built first")
    made, _ = package(tree, dict(env, SOURCE_DATE_EPOCH=str(EPOCH)))
    return made


def check_reproducible(source):
    work = tempfile.mkdtemp(prefix="tessolv-reproducible-")
    # One build-time prefix serves both copies, one after the other.
    wine_dir = os.path.join(work, "wine")
    old = os.umask(0o022)
    try:
        first = changed_checkout(source, os.path.join(work, "a"), wine_dir)
        os.umask(0o002)
        second = without_history(source, os.path.join(work, "a longer folder ü", "b"), wine_dir)
        if first and second:
            names = sorted(os.listdir(first))
            check(names == sorted(os.listdir(second)), f"{names} against {sorted(os.listdir(second))}")
            for name in names:
                check(filecmp.cmp(os.path.join(first, name), os.path.join(second, name), shallow=False),
                      f"{name} differs between the two builds")
    finally:
        os.umask(old)
        remove_tree(work)


def check_cut_off(build, package):
    """The release script fails part-way over a release: the one before is
    left whole."""
    work = tempfile.mkdtemp(prefix="tessolv-cut-off-")
    try:
        before = os.path.join(work, "package")
        shutil.copytree(package, before)
        # A build folder whose configuration names shader objects without
        # the last one: the script fails while it writes the first archive.
        with open(os.path.join(build, "packaging", "release.json")) as f:
            config = json.load(f)
        shaders = os.path.join(work, "shaders")
        os.mkdir(shaders)
        for name in ("vs.cso", "ps.cso", "vs_tex.cso"):
            shutil.copy(os.path.join(config["shaders"], name), shaders)
        broken = os.path.join(work, "build")
        os.makedirs(os.path.join(broken, "packaging"))
        with open(os.path.join(broken, "packaging", "release.json"), "w") as f:
            json.dump(dict(config, shaders=shaders), f)
        # What a release killed part-way by a process that no longer runs
        # left: removed by the next.
        os.mkdir(os.path.join(work, ".release-4194305-left"))
        release = [sys.executable, "-B", os.path.join(ROOT, "packaging", "release.py")]
        done = subprocess.run([*release, broken, before], capture_output=True, text=True,
                              env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
        check(done.returncode != 0, "a release without ps_tex.cso was made")
        # A time a zip archive cannot hold is refused.
        for epoch in ("100", "4354819200"):
            refused = subprocess.run([*release, "--source-date", ROOT], capture_output=True, text=True,
                                     env=dict(os.environ, SOURCE_DATE_EPOCH=epoch))
            check(refused.returncode != 0 and "outside the times a zip archive holds" in refused.stderr,
                  f"SOURCE_DATE_EPOCH={epoch} was taken: {refused.stdout!r} {refused.stderr!r}")
        check(sorted(os.listdir(work)) == ["build", "package", "shaders"],
              f"beside the release lie {sorted(os.listdir(work))}")
        names = sorted(os.listdir(package))
        check(sorted(os.listdir(before)) == names, f"the release before holds {sorted(os.listdir(before))} now")
        for name in names:
            check(filecmp.cmp(os.path.join(package, name), os.path.join(before, name), shallow=False),
                  f"{name} of the release before was changed")
    finally:
        remove_tree(work)


def main():
    keeper.use_cases_temp()
    build, objcopy, package, case = os.path.abspath(sys.argv[1]), sys.argv[2], os.path.abspath(sys.argv[3]), sys.argv[4]
    if case == "made":
        check_made(build, objcopy, package)
    elif case == "cut-off":
        check_cut_off(build, package)
    else:
        check_reproducible(os.path.abspath(sys.argv[5]))
    return report(case)


if __name__ == "__main__":
    sys.exit(main())
