#!/usr/bin/env python3
"""A prefix's Wine server: its folder kept in the prefix, and its end, where
a Wine process that outlived it is killed and what else names the prefix is
left alone; and the programs that run in a prefix, Wine's own left out."""
import os
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock
from pathlib import Path

from tessolv import keeper, processes, servers, wine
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


class ProgramsIn(unittest.TestCase):
    def test_all_but_wines_own_services(self):
        with tempfile.TemporaryDirectory() as prefix:
            env = dict(os.environ, WINEPREFIX=prefix)
            # Named as Wine names its processes: by the Windows path each was
            # started by.
            names = ["C:\\windows\\system32\\services.exe", "Z:\\build\\bin\\tessolv.exe"]
            started = [subprocess.Popen(["bash", "-c", f"exec -a '{name}' sleep 60"], env=env) for name in names]
            try:
                wait_for(lambda: sorted(words[0] for _, words in servers.processes_in(Path(prefix))) == names, 30,
                         "the two processes did not start under their names")
                self.assertEqual(servers.programs_in(Path(prefix)), ["Z:\\build\\bin\\tessolv.exe 60"])
            finally:
                for process in started:
                    process.kill()
                    process.wait()


class ServerFolder(unittest.TestCase):
    def test_in_the_prefix_and_none_in_the_temporary_folder(self):
        with tempfile.TemporaryDirectory() as prefix, tempfile.TemporaryDirectory() as temp, \
                mock.patch.dict(os.environ, TMPDIR=temp):
            prefix = Path(prefix)
            try:
                # Wine's server alone, in a prefix it has yet to fill.
                env = wine.prefix_environment(prefix)
                self.assertEqual(processes.run([wine.wineserver(), "-p5"], 30, env=env), 0)
                def listening():
                    folder = servers.wine_server_folder(prefix)
                    return folder and any(folder.glob("server-*/socket"))
                wait_for(listening, 30, "the server named no folder with its socket in the prefix")
                self.assertEqual(servers.wine_server_folder(prefix).parent, prefix)
                self.assertEqual(os.listdir(temp), [])
            finally:
                servers.end_server_of(prefix)

    def test_one_a_prefix_made_before_kept_in_the_temporary_folder_is_removed(self):
        with tempfile.TemporaryDirectory() as prefix, tempfile.TemporaryDirectory() as temp:
            prefix = Path(prefix)
            (prefix / "wineserver").write_text("wine-AbC123")
            (Path(temp) / "wine-AbC123" / "server-fe00-1").mkdir(parents=True)
            (Path(temp) / "wine-AbC124").mkdir()
            with mock.patch.dict(os.environ, TMPDIR=temp):
                servers.end_server_and_remove_folder(prefix)
            self.assertEqual(os.listdir(temp), ["wine-AbC124"])


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
