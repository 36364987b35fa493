#!/usr/bin/env python3
"""Wine as the commands find it: looked up when asked, after the install,
never when the package is imported, and known by the server binary that
runs."""
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from tessolv import keeper, wine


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
                old = os.environ["PATH"]
                os.environ["PATH"] = f"{folder}:{old}"
                try:
                    self.assertEqual(wine.server_file(), Path(folder).resolve() / named)
                finally:
                    os.environ["PATH"] = old


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
