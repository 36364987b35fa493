#!/usr/bin/env python3
"""One way to start a child: every program of the package (the commands,
and the suite's scripts that run as they do) starts its processes through
tessolv.processes, which gives each a group of its own, its output through
the command, and an end with the block that started it; but for the few
that must not be, each for its reason."""
import ast
import unittest
from pathlib import Path

from tessolv import keeper

ROOT = Path(__file__).resolve().parents[2]
# What starts a process, or puts another program in this one's place.
STARTERS = {
    "subprocess": {"Popen", "run", "call", "check_call", "check_output", "getoutput", "getstatusoutput"},
    "os": {"system", "popen", "fork", "forkpty", "execv", "execve", "execvp", "execvpe", "execl", "execle",
           "execlp", "execlpe", "spawnv", "spawnve", "spawnvp", "spawnvpe", "spawnl", "spawnle", "spawnlp",
           "spawnlpe", "posix_spawn", "posix_spawnp"},
}
# The starts allowed outside tessolv.processes: (file, what, how many, why).
ALLOWED = [
    ("tools/tessolv/processes.py", "subprocess.Popen", 1, "the one way"),
    ("tools/tessolv/keeper.py", "os.fork", 1, "the keeper, which must hold nothing of the command's"),
    ("tools/tessolv/runner_command.py", "os.execve", 1, "Wine takes the runner's place once what it started ended"),
    ("tools/tessolv/wine.py", "subprocess.run", 1,
     "the kernel asked once, maybe after the runner ended all it started, before Wine takes its place"),
    ("tools/tessolv/packages.py", "subprocess.run", 1, "sudo asks for the password in the terminal's foreground"),
    ("tests/support/platform_fixture.py", "subprocess.Popen", 1,
     "a platform's desktop outlives the case that opens it, handed to the test command"),
]


def programs_of_the_package():
    """Yield the package's modules, and every script of the suite that runs
    as the package's programs do (through entry.run)."""
    yield from sorted((ROOT / "tools" / "tessolv").glob("*.py"))
    for path in sorted((ROOT / "tests").rglob("*.py")):
        if "units" not in path.parts and "entry.run(" in path.read_text():
            yield path


def starts(tree):
    """Return what the module refers to that starts a process, as
    'module.name', each time it does."""
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name) \
                and node.attr in STARTERS.get(node.value.id, ()):
            found.append(f"{node.value.id}.{node.attr}")
        elif isinstance(node, ast.ImportFrom) and node.module in STARTERS:
            found += [f"{node.module}.{alias.name}" for alias in node.names if alias.name in STARTERS[node.module]]
    return found


class OneWayToStartAChild(unittest.TestCase):
    def test_every_start_is_through_processes_or_allowed(self):
        allowed = {(path, what): count for path, what, count, _ in ALLOWED}
        seen = {}
        for path in programs_of_the_package():
            name = path.relative_to(ROOT).as_posix()
            for what in starts(ast.parse(path.read_text(), str(path))):
                seen[name, what] = seen.get((name, what), 0) + 1
        self.assertEqual(seen, allowed)

    def test_the_suites_scripts_are_among_them(self):
        scripts = {path.relative_to(ROOT).as_posix() for path in programs_of_the_package()}
        self.assertLessEqual({"tests/e2e/program_on_display.py", "tests/support/wine_test_launcher.py",
                              "tests/support/platform_fixture.py"}, scripts)

    def test_the_check_finds_each_way(self):
        source = ("import os, subprocess\nfrom subprocess import check_output\nsubprocess.Popen(['x'])\n"
                  "f = subprocess.run\nos.execve('x', ['x'], {})\nos.path.join('a')\n")
        self.assertEqual(sorted(starts(ast.parse(source))),
                         ["os.execve", "subprocess.Popen", "subprocess.check_output", "subprocess.run"])


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
