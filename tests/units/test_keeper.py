#!/usr/bin/env python3
"""The keeper: what a command starts, at any depth, ended with it however
it ends, and its work folder removed, but what a platform's fixture hands
to its caller; folders left by killed commands removed by the next."""
import fcntl
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import mock

from tessolv import keeper, system
from waits import wait_for


def run_probe(source, temp, **more):
    """Run a program of the package to its end, its temporary folder `temp`
    and none a test command gives its cases; return how it ended."""
    return subprocess.run([sys.executable, "-B", "-c", source], capture_output=True, text=True, timeout=60,
                          env=dict(os.environ, TMPDIR=temp, TESSOLV_CASES_TEMP="", **more))

# A command's stand-in: it starts a child in a group of its own that starts
# one in a session of its own and one that daemonises, each ignoring
# SIGTERM, prints its work folder, and waits, or exits once told to on its
# input; it says when it begins to clean up. They are given a grace of a
# moment to end on SIGTERM.
COMMAND = r"""
import sys, time
from tessolv import entry, keeper, processes
keeper.GRACE = 0.2

def body(how):
    with processes.started(["sh", "-c", "trap '' TERM; setsid sh -c \"trap '' TERM; sleep 600\" & "
                            "(sh -c \"trap '' TERM; sleep 600\" &) ; sleep 600"]):
        try:
            print(keeper.work_folder(), flush=True)
            if how == "wait":
                time.sleep(600)
            sys.stdin.readline()
        finally:
            print("cleaning up", flush=True)

sys.exit(entry.run("stand-in", body, sys.argv[1]))
"""


class EndsWhatACommandStarted(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="keeper-case-")
        self.env = dict(os.environ, TMPDIR=self.temp, TESSOLV_CASES_TEMP="")

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.temp])

    def start(self, how):
        command = subprocess.Popen([sys.executable, "-B", "-c", COMMAND, how], env=self.env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        for pipe in (command.stdin, command.stdout, command.stderr):
            self.addCleanup(pipe.close)
        folder = command.stdout.readline().strip()
        if not folder.startswith(self.temp):
            self.fail(f"no work folder: {folder!r}, {command.stderr.read()}")
        # The child, and the two it starts out of its group.
        wait_for(lambda: len(keeper.started_by(folder)) >= 4, 30, "the stand-in's processes did not all start")
        return command, folder

    def test_at_any_depth_however_the_command_ends(self):
        # (how, the signals, whether the second comes during the cleanup)
        for how, signals in (("SIGKILL", [signal.SIGKILL]), ("SIGTERM", [signal.SIGTERM]),
                             ("SIGINT, and again during the cleanup", [signal.SIGINT, signal.SIGINT]),
                             ("its own exit", [])):
            with self.subTest(how):
                command, folder = self.start("exit" if not signals else "wait")
                for sent, number in enumerate(signals, 1):
                    os.kill(command.pid, number)
                    # A second comes once the cleanup is under way.
                    if sent < len(signals):
                        said = command.stdout.readline().strip()
                        self.assertEqual(said, "cleaning up", "the command did not begin its cleanup")
                if not signals:
                    command.stdin.write("go\n")
                    command.stdin.flush()
                command.wait(60)
                if signals == [signal.SIGKILL]:
                    # The keeper does it, after the command.
                    wait_for(lambda: not keeper.started_by(folder), 30, "processes of the command were left")
                    wait_for(lambda: not os.path.exists(folder), 10, "the work folder was left")
                    continue
                self.assertEqual(keeper.started_by(folder), [], "processes of the command were left")
                self.assertFalse(os.path.exists(folder), "the work folder was left")
                if signals:
                    # Said at once, and last, why it stopped.
                    *_, said, last = command.stderr.read().strip().splitlines()
                    self.assertEqual(last, f"stand-in: stopped by {signals[0].name}")
                    self.assertRegex(said, rf"^stand-in: stopping on {signals[0].name}; ending "
                                           r"(sh, sleep|sleep, sh)\.\.\.$")

    def test_the_keeper_runs_before_the_first_child(self):
        probe = ("from tessolv import keeper, processes\n"
                 "with processes.started(['sh', '-c', 'echo $TESSOLV_COMMANDS'], stdout=-1) as child:\n"
                 "    named = child.stdout.read().decode().strip().split(':')\n"
                 "    print(named[-1] == keeper.work_folder(), flush=True)\n"
                 "keeper.finish()\n")
        done = run_probe(probe, self.temp)
        self.assertEqual(done.stdout.strip(), "True", done.stderr)


    def test_what_a_platforms_fixture_starts_is_left_to_its_caller(self):
        # A fixture under a caller (a test command, here a mark of its own)
        # starts a process that daemonises, as Wine's server does, and ends:
        # the process runs on, its caller's, to be ended by it.
        caller = os.path.join(self.temp, "tessolv-caller")
        # Its step ends only once the sleep runs in a session of its own.
        daemon = "import subprocess; subprocess.Popen(['sleep', '61'], start_new_session=True)"
        probe = ("import sys\nfrom tessolv import entry, keeper, processes\n"
                 "keeper.hand_children_to_caller()\n"
                 f"sys.exit(entry.run('fixture', lambda: processes.run([sys.executable, '-c', {daemon!r}], 30)))\n")
        done = run_probe(probe, self.temp, **{keeper.MARK: caller})
        left = keeper.started_by(caller)
        try:
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(len(left), 1)
            self.assertEqual([os.path.basename(words[0]) for pid, _, words in system.running() if pid in left],
                             ["sleep"])
        finally:
            keeper.end_started(caller)


# A command whose child SIGKILL does not end, as one in the kernel's
# uninterruptible sleep outlives it: os.kill's SIGKILL is dropped.
UNENDING = r"""
import os, signal, sys
from tessolv import entry, keeper, processes
keeper.GRACE, keeper.SWEEP_BOUND = 0.1, 0.2
kill = os.kill
os.kill = lambda pid, number: number == signal.SIGKILL or kill(pid, number)
# Its step ends once the sleep, SIGTERM ignored, runs in a session of its own.
STEP = ("import signal, subprocess; subprocess.Popen(['sleep', '60'], start_new_session=True, "
        "preexec_fn=lambda: signal.signal(signal.SIGTERM, signal.SIG_IGN))")
sys.exit(entry.run("stand-in", lambda: processes.run([sys.executable, "-c", STEP])))
"""


class NamesWhatItCouldNotEnd(unittest.TestCase):
    def test_in_the_commands_last_lines(self):
        temp = tempfile.mkdtemp(prefix="keeper-case-")
        self.addCleanup(subprocess.run, ["rm", "-rf", temp])
        done = run_probe(UNENDING, temp)
        left = re.search(r"^stand-in: 1 process it started did not end on SIGKILL within 0.2 s and is left "
                         r"running: sleep \((\d+)\)$", done.stderr, re.MULTILINE)
        if left:
            os.kill(int(left.group(1)), signal.SIGKILL)
        self.assertTrue(left, done.stderr)


class RefusesAFolderThatSplitsTheMark(unittest.TestCase):
    def test_before_it_starts_anything(self):
        temp = tempfile.mkdtemp(prefix="keeper-case-", suffix=":split")
        self.addCleanup(subprocess.run, ["rm", "-rf", temp])
        probe = ("import sys\nfrom tessolv import entry, processes\n"
                 "sys.exit(entry.run('probe', processes.run, ['true']))")
        done = run_probe(probe, temp)
        self.assertEqual(done.returncode, 1)
        self.assertTrue(done.stderr.startswith(f"probe: cannot make a work folder in {temp}: the ':' in its path"),
                        done.stderr)
        self.assertEqual(os.listdir(temp), [])


# A process that a command started: it says it is ready once it is, and on
# SIGTERM notes whether the command's work folder, FOLDER, is there still.
NOTES_THE_FOLDER = 'trap \'[ -d "$FOLDER" ] && touch "$NOTE"; exit 0\' TERM; echo ready; while :; do sleep 0.1; done'


class EndsWhatItStartedBeforeItRemovesTheFolder(unittest.TestCase):
    def test_by_its_command_or_by_the_next_where_both_were_killed(self):
        for how in ("its own end", "the next command"):
            with self.subTest(how), tempfile.TemporaryDirectory() as temp:
                note = os.path.join(temp, "the folder was there")
                if how == "its own end":
                    probe = ("import os, subprocess, sys\nfrom tessolv import entry, keeper\n"
                             "def body():\n"
                             "    folder = keeper.work_folder()\n"
                             f"    child = subprocess.Popen(['sh', '-c', {NOTES_THE_FOLDER!r}],\n"
                             "        start_new_session=True,\n"
                             f"        stdout=subprocess.PIPE, env=dict(os.environ, FOLDER=folder, NOTE={note!r}))\n"
                             "    child.stdout.readline()\n"
                             "sys.exit(entry.run('probe', body))\n")
                    done = run_probe(probe, temp)
                    self.assertEqual(done.returncode, 0, done.stderr)
                else:
                    # A folder whose command and keeper were killed, and a
                    # process it started that runs on.
                    folder = os.path.join(temp, "tessolv-left")
                    os.mkdir(folder)
                    open(os.path.join(folder, keeper.WORK_LOCK), "w").close()
                    left = subprocess.Popen(["sh", "-c", NOTES_THE_FOLDER], start_new_session=True,
                                            stdout=subprocess.PIPE, text=True,
                                            env=dict(os.environ, FOLDER=folder, NOTE=note, **{keeper.MARK: folder}))
                    self.addCleanup(lambda: (left.kill(), left.wait(), left.stdout.close()))
                    self.assertEqual(left.stdout.readline(), "ready\n")
                    with mock.patch.object(tempfile, "tempdir", temp):
                        keeper.remove_left_work_folders()
                    wait_for(lambda: left.poll() is not None, 30, "the process left did not end")
                self.assertTrue(os.path.exists(note), "the work folder was removed before what it started ended")
                self.assertEqual(os.listdir(temp), [os.path.basename(note)])


class RemovesFoldersLeftByKilledCommands(unittest.TestCase):
    def test_only_those_nobody_holds(self):
        parent = tempfile.mkdtemp(prefix="keeper-left-")
        try:
            old_making = os.path.join(parent, ".tessolv-new-old")
            new_making = os.path.join(parent, ".tessolv-new-now")
            left = os.path.join(parent, "tessolv-left")
            held_folder = os.path.join(parent, "tessolv-held")
            for folder in (old_making, new_making, left, held_folder):
                os.mkdir(folder)
                open(os.path.join(folder, keeper.WORK_LOCK), "w").close()
            os.utime(old_making, (time.time() - 3600,) * 2)
            held = open(os.path.join(held_folder, keeper.WORK_LOCK))
            fcntl.flock(held, fcntl.LOCK_EX)
            old_tempdir, tempfile.tempdir = tempfile.tempdir, parent
            try:
                keeper.remove_left_work_folders()
            finally:
                tempfile.tempdir = old_tempdir
            held.close()
            self.assertEqual(sorted(os.listdir(parent)), [".tessolv-new-now", "tessolv-held"])
        finally:
            subprocess.run(["rm", "-rf", parent])


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
