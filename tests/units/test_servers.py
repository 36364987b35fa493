#!/usr/bin/env python3
"""A prefix's Wine ended: a Wine process that outlived its server killed,
and what else names the prefix left alone."""
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from tessolv import keeper, servers
from waits import wait_for


class EndServerOf(unittest.TestCase):
    def test_kills_wine_that_outlived_its_server(self):
        with tempfile.TemporaryDirectory() as folder:
            # A prefix no server runs for, and two processes that name it:
            # one of Wine's loader, by its file's name, and one that is not.
            prefix = Path(folder) / "gone"
            loader = Path(folder) / "wine64"
            shutil.copy(shutil.which("sleep"), loader)
            env = dict(os.environ, WINEPREFIX=str(prefix))
            with subprocess.Popen([loader, "60"], env=env) as wine, \
                    subprocess.Popen([shutil.which("sleep"), "60"], env=env) as other:
                try:
                    wait_for(lambda: len(servers.processes_in(prefix)) >= 2, 30, "the two processes did not start")
                    servers.end_server_of(prefix)
                    self.assertEqual(wine.wait(30), -9)
                    self.assertIsNone(other.poll())
                finally:
                    wine.kill()
                    other.kill()


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
