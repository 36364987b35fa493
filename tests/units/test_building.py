#!/usr/bin/env python3
"""The build of build/: configured again only where it must be, its mark
written only after a configure that succeeded, and a quiet build's output
shown only where it fails."""
import contextlib
import io
import os
import shlex
import shutil
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from tessolv import building, keeper, places, servers
from tessolv.stops import Stop

# A stand-in for cmake that notes each call, says a line, and fails where
# the file "fail-<first argument>" is there.
CMAKE = """#!/bin/sh
echo "$*" >> "$(dirname "$0")/calls"
echo "cmake said $1"
[ ! -e "$(dirname "$0")/fail-$1" ]
"""


class Build(unittest.TestCase):
    def setUp(self):
        folder = Path(self.enterContext(tempfile.TemporaryDirectory()))
        self.bin, build = folder / "bin", folder / "build"
        self.bin.mkdir()
        build.mkdir()
        (self.bin / "cmake").write_text(CMAKE)
        (self.bin / "cmake").chmod(0o755)
        self.enterContext(mock.patch.dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}",
                                          TESSOLV_WINE_DIR=str(folder / "wine")))
        os.environ.pop("TESSOLV_DXVK_DIR", None)
        old_build, places.BUILD = places.BUILD, build
        self.addCleanup(setattr, places, "BUILD", old_build)
        # The packages installed of those the configure finds.
        self.packages = ["googletest"]
        self.enterContext(mock.patch.object(building.packages, "installed",
                                            lambda asked: [name for name in asked if name in self.packages]))

    def built(self, *targets, quiet=False, dxvk=None):
        """Build; return (what cmake was asked, in order, as its first
        arguments; what was shown; the reason it stopped, or None)."""
        (self.bin / "calls").unlink(missing_ok=True)
        if dxvk:
            os.environ["TESSOLV_DXVK_DIR"] = dxvk
        else:
            os.environ.pop("TESSOLV_DXVK_DIR", None)
        shown, reason = io.TextIOWrapper(io.BytesIO()), None
        with contextlib.redirect_stdout(shown):
            try:
                building.build(*targets, quiet=quiet)
            except Stop as stop:
                reason = stop.reason
        shown.flush()
        calls = (self.bin / "calls").read_text().splitlines() if (self.bin / "calls").exists() else []
        return [" ".join(call.split()[:2]) for call in calls], shown.buffer.getvalue().decode(), reason

    def test_configured_again_only_where_it_must_be(self):
        configure, build = f"-S {places.ROOT}", f"--build {places.BUILD}"
        # (the targets, TESSOLV_DXVK_DIR, cmake's calls)
        rows = [((), None, [configure, build]),
                ((), None, [build]),
                ((), "/opt/dxvk", [configure, build]),
                # A build of some targets keeps the configuration it finds.
                (("tessolv",), None, [build]),
                ((), "/opt/dxvk", [build])]
        for targets, dxvk, calls in rows:
            with self.subTest(targets=targets, dxvk=dxvk):
                self.assertEqual(self.built(*targets, dxvk=dxvk)[0], calls)
        self.assertEqual((places.BUILD / "configured-with").read_text(),
                         "TESSOLV_DXVK_DIR=/opt/dxvk\nFound: googletest\n")
        self.built("tessolv", "shader_objects")
        self.assertIn(" --target tessolv shader_objects\n", (self.bin / "calls").read_text())

    def test_configured_again_by_any_build_once_a_package_it_finds_comes_or_goes(self):
        configure, build = f"-S {places.ROOT}", f"--build {places.BUILD}"
        host = building.host_configured()
        # (the targets, the packages the configure finds, cmake's calls)
        rows = [(("tessolv",), ["googletest"], [configure, build]),
                (("tessolv",), ["googletest"], [build]),
                (("host_build",), ["googletest", "libglm-dev"], [configure, build]),
                ((), ["googletest", "libglm-dev"], [build]),
                ((), [], [configure, build])]
        for targets, found, calls in rows:
            with self.subTest(targets=targets, found=found):
                host.parent.mkdir(parents=True, exist_ok=True)
                host.touch()
                self.packages[:] = found
                self.assertEqual(self.built(*targets)[0], calls)
                self.assertEqual(host.exists(), calls == [build], "the tree built for Linux was not configured again")

    def test_a_failed_configure_is_made_again(self):
        configure, build = f"-S {places.ROOT}", f"--build {places.BUILD}"
        self.built()
        (self.bin / "fail--S").touch()
        calls, _, reason = self.built(dxvk="/opt/dxvk")
        self.assertEqual((calls, reason), ([configure], "the configure of build/ failed; the messages above say why"))
        self.assertFalse((places.BUILD / "configured-with").exists())
        (self.bin / "fail--S").unlink()
        # Even by a build of some targets, which would keep a configuration.
        self.assertEqual(self.built("tessolv")[0], [configure, build])

    def test_the_builds_wine_ends_with_it(self):
        # A build whose shader compiler leaves Wine running in the build's
        # prefix, as Wine's server and services outlive a compile: a loader
        # of Wine's by its file's name, in a session of its own.
        loader = self.bin / "wine64"
        shutil.copy(shutil.which("sleep"), loader)
        prefix = Path(os.environ["TESSOLV_WINE_DIR"]) / "build-time"
        # The step ends once the loader runs, out of the step's group.
        started = f"WINEPREFIX={shlex.quote(str(prefix))} setsid {shlex.quote(str(loader))} 60 &"
        (self.bin / "cmake").write_text(f'#!/bin/sh\n{started}\n'
                                        f'until [ "$(readlink /proc/$!/exe)" = {shlex.quote(str(loader))} ]; '
                                        'do sleep 0.01; done\n')
        self.built()
        self.assertEqual(servers.processes_in(prefix), [], "the build's Wine ran on after the build")

    def test_a_quiet_build_shows_what_it_said_only_where_it_fails(self):
        _, shown, reason = self.built(quiet=True)
        self.assertEqual((shown, reason), ("", None))
        (self.bin / "fail---build").touch()
        _, shown, reason = self.built(quiet=True)
        self.assertEqual((shown, reason), ("cmake said --build\n", "the build failed; the messages above say why"))
        _, shown, _ = self.built()
        self.assertEqual(shown, "cmake said --build\n")


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
