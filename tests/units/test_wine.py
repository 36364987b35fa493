#!/usr/bin/env python3
"""Wine as the commands find it: looked up when asked, after the install,
never when the package is imported, and known by the server binary that
runs; and each platform's environment and settings."""
import os
import subprocess
import sys
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from tessolv import keeper, wine
from tessolv.stops import Stop


def program(folder, name, text):
    path = Path(folder) / name
    path.write_text(text)
    path.chmod(0o755)
    return path


class Lookup(unittest.TestCase):
    def test_wine_installed_after_the_import_is_the_one_found(self):
        with tempfile.TemporaryDirectory() as later:
            program(later, "wineserver", "#!/bin/sh\n")
            probe = ("import os, sys\nfrom tessolv import prefixes, wine\n"
                     "os.environ['PATH'] = sys.argv[1] + ':' + os.environ['PATH']\n"
                     "print(wine.wineserver()); print(prefixes.base_recipe().splitlines()[0])")
            # The package imported where PATH has no Wine, as before the
            # install; then Wine is there.
            done = subprocess.run([sys.executable, "-B", "-c", probe, later], env=dict(os.environ, PATH="/nowhere"),
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.stdout.splitlines()[:1], [f"{later}/wineserver"], done.stderr)
            self.assertIn(f"Wine: {later}/wineserver,", done.stdout)

    def test_known_by_the_server_binary_a_script_runs(self):
        # (the files of the server's folder, the one that names Wine)
        rows = [({"wineserver": "#!/bin/sh\nexec wineserver64\n", "wineserver64": "\x7fELF"}, "wineserver64"),
                ({"wineserver": "#!/bin/sh\nexec wineserver32\n", "wineserver32": "\x7fELF"}, "wineserver32"),
                ({"wineserver": "\x7fELF"}, "wineserver"),
                ({"wineserver": "#!/bin/sh\n"}, "wineserver")]
        for files, named in rows:
            with self.subTest(files=sorted(files)), tempfile.TemporaryDirectory() as folder:
                for name, text in files.items():
                    program(folder, name, text)
                with mock.patch.dict(os.environ, PATH=f"{folder}:{os.environ['PATH']}"):
                    self.assertEqual(wine.server_file(), Path(folder).resolve() / named)


class Platforms(unittest.TestCase):
    def setUp(self):
        self.wine_dir = self.enterContext(tempfile.TemporaryDirectory())
        self.enterContext(mock.patch.dict(os.environ, TESSOLV_WINE_DIR=self.wine_dir))
        for name in [name for name in os.environ if name.startswith(("DXVK_", "WINE"))]:
            del os.environ[name]

    def test_the_environment_a_program_runs_in(self):
        # (the platform, the user's settings, what the program is given;
        # None: not given at all)
        config = "Z:" + os.path.join(self.wine_dir, "dxvk-10_0", "dxvk.conf").replace("/", "\\")
        rows = [("run", {"WINEDLLOVERRIDES": "foo=n"}, {"WINEDLLOVERRIDES": f"{wine.OVERRIDES};foo=n",
                                                         "WINEDEBUG": "-all"}),
                ("gl-11_0", {"WINEDLLOVERRIDES": "foo=n", "WINEDEBUG": "+fps"},
                 {"WINEDLLOVERRIDES": wine.OVERRIDES, "WINEDEBUG": "+fps"}),
                ("dxvk-10_0", {"DXVK_HUD": "fps", "DXVK_LOG_LEVEL": "debug", "DXVK_CONFIG_FILE": "/mine"},
                 {"DXVK_HUD": None, "DXVK_LOG_LEVEL": "info", "DXVK_LOG_PATH": "none", "DXVK_STATE_CACHE": "0",
                  "DXVK_CONFIG_FILE": config})]
        for platform, users, given in rows:
            with self.subTest(platform=platform), mock.patch.dict(os.environ, users):
                env = wine.environment(platform)
                prefix = os.path.join(self.wine_dir, platform)
                self.assertEqual({name: env.get(name) for name in given}, given)
                # Wine's server keeps its folder in the prefix (see
                # prefix_environment).
                self.assertEqual((env["WINEPREFIX"], env["TMPDIR"]), (prefix, prefix))

    def test_a_platforms_settings(self):
        # (the platform, what its registry settings hold, what they do not,
        # DXVK's configuration)
        caps = '"MaxShaderModelPS"=dword:00000004'
        # The tests' display has no window manager; a user's desktop has.
        unmanaged = '"Managed"="N"'
        rows = [("gl-11_0", ['"renderer"="gl"', '"ShowCrashDialog"=dword:00000000', unmanaged],
                 [caps, '"d3d11"="native"', "UseXRandR"], ""),
                ("gl-10_0", ['"renderer"="gl"', caps, '"MaxShaderModelCS"=dword:00000004'], [], ""),
                ("vulkan-10_0", ['"renderer"="vulkan"', caps], ['"renderer"="gl"'], ""),
                ("dxvk-11_0", ['"d3d11"="native"', '"dxgi"="native"', '"UseXRandR"="N"', unmanaged],
                 ['"renderer"', caps], ""),
                ("dxvk-9_3", ['"d3d11"="native"'], [caps], "d3d11.maxFeatureLevel = 9_3\n"),
                ("run", ['"renderer"="gl"'], ["Managed", "UseXRandR", caps], "")]
        for platform, holds, lacks, config in rows:
            with self.subTest(platform=platform):
                settings = wine.settings(platform)
                self.assertTrue(settings.startswith("REGEDIT4\n"))
                for line in holds:
                    self.assertIn(line, settings.splitlines())
                for text in lacks:
                    self.assertNotIn(text, settings)
                if platform.startswith("dxvk-"):
                    self.assertEqual(wine.dxvk_config(platform), config)

    def test_an_unknown_platform_refused(self):
        rows = [("gl-9_3", "unknown platform 'gl-9_3'"), ("dxvk-12_0", "unknown platform 'dxvk-12_0'"),
                ("dxvk-11_0", "platform 'dxvk-11_0' needs TESSOLV_DXVK_DIR"), ("run", None), ("build-time", None)]
        os.environ.pop("TESSOLV_DXVK_DIR", None)
        for platform, reason in rows:
            with self.subTest(platform=platform):
                try:
                    wine.refuse_unknown_platform(platform)
                    said = None
                except Stop as stop:
                    self.assertEqual(stop.code, 2)
                    said = stop.reason
                self.assertEqual(said, reason)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
