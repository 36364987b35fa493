"""Configuring and building build/, one command of the clone at a time."""
import sys

from . import locks, packages, places, servers
from .processes import run_relayed
from .stops import Stop
from .system import usable_cpus

TOOLCHAIN = places.ROOT / "cmake" / "mingw-w64.cmake"


def host_configured():
    """Return CMake's mark of the configure of the tree built for Linux."""
    return places.BUILD / "host_build-prefix" / "src" / "host_build-stamp" / "host_build-configure"


def lock():
    """Return the build tree's lock: commands of one clone build, or read what
    was built, one at a time."""
    return locks.locked(places.build_lock(), "another command of this clone to finish building in build/")


def build(*targets, quiet=False):
    """Configure build/ if need be and build the targets named, or everything
    when none is, showing what it does, or, where `quiet`, only what it said
    before it failed. A build of everything configures again where
    TESSOLV_DXVK_DIR differs from the one build/ was configured with, so the
    DXVK platforms' tests come and go with it; a build of some targets keeps
    the configuration it finds, or configures without DXVK. The mark of a
    configure is written only once one has succeeded, so a configure that
    failed is made again by the next build of any kind. Every build
    configures again where a package the configure finds was installed or
    removed since, the tree built for Linux too."""
    mark = places.BUILD / "configured-with"
    # Only the suite runs on DXVK: a build of some targets configures a new
    # tree without it, whatever TESSOLV_DXVK_DIR holds.
    dxvk = "" if targets else places.dxvk_dir() or ""
    found = f"Found: {' '.join(packages.installed(packages.FOUND_BY_THE_CONFIGURE))}\n"
    wanted = f"TESSOLV_DXVK_DIR={dxvk}\n{found}"
    with lock():
        written = mark.read_text() if mark.is_file() else None
        configured = written is not None and (written.endswith(found) if targets else written == wanted)
        if not configured:
            mark.unlink(missing_ok=True)
            # The tree built for Linux is configured again by its next build
            # once CMake's mark of its configure is gone.
            host_configured().unlink(missing_ok=True)
            step(["cmake", "-S", places.ROOT, "-B", places.BUILD, f"-DCMAKE_TOOLCHAIN_FILE={TOOLCHAIN}",
                  "-DCMAKE_BUILD_TYPE=RelWithDebInfo", f"-DTESSOLV_DXVK_DIR={dxvk}"], quiet,
                 "the configure of build/ failed; the messages above say why")
            mark.write_text(wanted)
        command = ["cmake", "--build", places.BUILD, "--parallel", str(usable_cpus())]
        if targets:
            command += ["--target", *targets]
        try:
            step(command, quiet, "the build failed; the messages above say why")
        finally:
            # The build's Wine server is this command's, ended with it: the
            # next command to build starts its own.
            servers.end_server("build-time")


def step(command, quiet, failed):
    """Run a step of the build; where it fails, show the end of what it said
    if that was not shown, and stop."""
    code, said = run_relayed(command, quiet)
    if code != 0:
        if quiet:
            sys.stdout.write(said)
        raise Stop(failed)
