#!/usr/bin/env python3
"""A changed manifest reaches the program in an incremental build.

    incremental_build.py SOURCE

Copies the project's sources into a fresh folder, builds tessolv.exe there
with the copy's own toolchain file, changes app/tessolv.manifest alone, builds
again without cleaning, and checks that the program now carries the changed
manifest: the resource compiler reads the manifest through the resource
script, so the build has to know that the program depends on it.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from script_checks import remove_tree, without_display
from tessolv import keeper

MARK = b"<!-- changed after the first build -->"


# The copy builds as the build does, without a display: its shader compiler
# runs under Wine in a prefix of the copy's own, which must not reach the
# display the other tests run on.
BUILD_ENV = without_display()


def build(tree):
    done = subprocess.run(["cmake", "--build", os.path.join(tree, "build"), "--target", "tessolv",
                           "--parallel", str(os.cpu_count() or 2)], capture_output=True, text=True, env=BUILD_ENV)
    if done.returncode != 0:
        print(done.stdout[-3000:], done.stderr[-3000:])
    return done.returncode == 0


def main():
    keeper.use_cases_temp()
    source = sys.argv[1]
    tree = tempfile.mkdtemp(prefix="tessolv-incremental-")
    toolchain = os.path.join(tree, "cmake", "mingw-w64.cmake")
    try:
        shutil.copytree(source, tree, dirs_exist_ok=True, ignore=shutil.ignore_patterns("build", ".git"))
        configured = subprocess.run(["cmake", "-S", tree, "-B", os.path.join(tree, "build"),
                                     f"-DCMAKE_TOOLCHAIN_FILE={toolchain}", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                                    capture_output=True, text=True, env=BUILD_ENV)
        if configured.returncode != 0:
            print(configured.stdout[-3000:], configured.stderr[-3000:])
            print("FAILED: the copy does not configure")
            return 1
        if not build(tree):
            print("FAILED: the copy does not build")
            return 1
        program = os.path.join(tree, "build", "bin", "tessolv.exe")
        with open(program, "rb") as f:
            if MARK in f.read():
                print("FAILED: the mark is in the program before the manifest changed")
                return 1

        manifest = os.path.join(tree, "app", "tessolv.manifest")
        with open(manifest, "ab") as f:
            f.write(MARK + b"\n")
        if not build(tree):
            print("FAILED: the copy does not build again")
            return 1
        with open(program, "rb") as f:
            if MARK not in f.read():
                print("FAILED: the incremental build kept the old manifest in tessolv.exe")
                return 1
        print("the changed manifest is in tessolv.exe; 1 passed, 0 failed")
        return 0
    finally:
        remove_tree(tree)


if __name__ == "__main__":
    sys.exit(main())
