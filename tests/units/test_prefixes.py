#!/usr/bin/env python3
"""What a Wine prefix is made by, and the files the prefixes share with
their base: read-only, and a change to one found."""
import os
import shutil
import stat
import tempfile
import types
import unittest
from pathlib import Path

from tessolv import keeper, prefixes


class Recipe(unittest.TestCase):
    def test_the_base_is_known_by_wines_server_and_its_inf(self):
        recipe = prefixes.base_recipe()
        for named in (f"Wine: {prefixes.server_file()}, ", f"Wine: {prefixes.WINE_INF}, ", "DLL overrides: "):
            with self.subTest(named=named):
                self.assertIn(named, recipe)


class SharedFiles(unittest.TestCase):
    def shared_base(self):
        """Return a base of three shared files and one of its own, shared."""
        base = Path(tempfile.mkdtemp(prefix="base-case-"))
        self.addCleanup(shutil.rmtree, base)
        system32 = base / "drive_c" / "windows" / "system32"
        system32.mkdir(parents=True)
        for name in ("kernel32.dll", "l_intl.nls", "stdole2.tlb"):
            (system32 / name).write_bytes(b"Wine's own")
        (base / "drive_c" / "windows" / "win.ini").write_text("[windows]\n")
        self.assertTrue(prefixes.share(types.SimpleNamespace(prefix=base, failed=self.fail)))
        return base

    def test_shared_ones_are_read_only_and_the_rest_not(self):
        base = self.shared_base()
        windows = base / "drive_c" / "windows"
        for path, writable in ((windows / "system32" / "kernel32.dll", False),
                               (windows / "system32" / "l_intl.nls", False), (windows / "win.ini", True)):
            with self.subTest(path=path.name):
                self.assertEqual(bool(path.stat().st_mode & stat.S_IWUSR), writable)

    def test_a_change_through_a_link_is_found(self):
        self.assertIsNone(prefixes.changed_file(self.shared_base()))
        # (how, the change)
        rows = [("a write, as root's", write_as_root),
                ("attrib -r, a chmod", lambda path: os.chmod(path, 0o644)),
                ("a new time", lambda path: os.utime(path, (0, 0)))]
        for how, change in rows:
            with self.subTest(how):
                base = self.shared_base()
                change(base / "drive_c" / "windows" / "system32" / "stdole2.tlb")
                self.assertEqual(prefixes.changed_file(base), str(Path("drive_c/windows/system32/stdole2.tlb")))
        base = self.shared_base()
        (base / prefixes.SHARED_LIST).unlink()
        self.assertEqual(prefixes.changed_file(base), prefixes.SHARED_LIST)


def write_as_root(path):
    """Write to a read-only file as root does, whom its mode does not stop:
    here by any user, its mode put back after."""
    os.chmod(path, 0o644)
    with open(path, "ab") as file:
        file.write(b"x")
    os.chmod(path, 0o444)


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
