#!/usr/bin/env python3
"""What /proc tells a command: the CPUs it may use, and the processes that
run."""
import os
import shutil
import subprocess
import sys
import unittest

from tessolv import keeper, system
from waits import wait_for

PRINT_CPUS = "from tessolv import system; print(system.usable_cpus())"


class UsableCpus(unittest.TestCase):
    def test_its_affinity_narrows_them(self):
        if not shutil.which("taskset"):
            self.skipTest("util-linux's taskset is not installed")
        # One of the CPUs this process may use: a cpuset may leave out CPU 0.
        cpu = str(min(os.sched_getaffinity(0)))
        done = subprocess.run(["taskset", "-c", cpu, sys.executable, "-B", "-c", PRINT_CPUS], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.stdout.strip(), "1", done.stderr)
        self.assertLessEqual(system.usable_cpus(), os.cpu_count())


class Running(unittest.TestCase):
    def test_yields_a_process_with_its_environment_and_words(self):
        env = dict(os.environ, TESSOLV_RUNNING_CASE="here")
        with subprocess.Popen([sys.executable, "-c", "import sys; sys.stdin.read()"], env=env,
                              stdin=subprocess.PIPE) as child:
            try:
                def found():
                    return [(environment.get("TESSOLV_RUNNING_CASE"), words[1:]) for pid, environment, words
                            in system.running() if pid == child.pid and "TESSOLV_RUNNING_CASE" in environment]
                # Until the child has started its program, its environment
                # is this process's, without the setting.
                wait_for(found, 30, "the child did not start")
                self.assertEqual(found(), [("here", ["-c", "import sys; sys.stdin.read()"])])
            finally:
                child.stdin.close()


    def test_yields_a_process_whose_first_thread_ended_while_another_runs(self):
        # As a Wine process can be left: its first thread ended, and a thread
        # of a library's still waiting.
        program = ("import ctypes, sys, threading\nthreading.Thread(target=sys.stdin.read).start()\n"
                   "ctypes.CDLL(None).pthread_exit(None)\n")
        env = dict(os.environ, TESSOLV_RUNNING_CASE="left")
        with subprocess.Popen([sys.executable, "-c", program], env=env, stdin=subprocess.PIPE) as child:
            try:
                wait_for(lambda: (system.stat(child.pid) or ["?"])[0] == "Z", 30, "the first thread did not end")
                found = [(environment.get("TESSOLV_RUNNING_CASE"), words[:1]) for pid, environment, words
                         in system.running() if pid == child.pid]
                self.assertEqual(found, [("left", [sys.executable])])
                self.assertEqual(system.executable(child.pid), os.path.realpath(sys.executable))
            finally:
                child.kill()


if __name__ == "__main__":
    keeper.use_cases_temp()
    unittest.main()
