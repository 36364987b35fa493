#!/usr/bin/env python3
"""CTest's launcher for the Windows test programs: runs one under Wine on the
platform TESSOLV_PLATFORM names, both to list its cases and to run one.

    wine_test_launcher.py PROGRAM [ARGUMENTS...]

Wine now and then fails to start a process at all: it exits with status 1
before the program's first instruction, and prints nothing. Every test
program prints GoogleTest's "Running main()" line on its standard output
before anything else, so status 1 with nothing on it can only be such a
start-up, never a test's own failure; that case alone is started again, at
most twice, and said so. Everything else (a failed assertion, a crash, a
timeout) stands as it is, and a program that passed its cases but whose
Wine process ended otherwise than with 0 is failed saying how it ended.

On DXVK its log is part of the evidence: a case passes only if the log names
DXVK (a process on Wine's own Direct3D writes no such line) and holds no
warning or error but those of dxvk-log-allowed.txt.

The output is passed on as it comes, so a case ended at its time limit still
shows it; it goes through files the launcher has already deleted, never a
pipe that a Wine process left running could hold open, and nothing of it is
left when the launcher itself is killed.
"""
import os
import re
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "tessolv"))
import processes  # noqa: E402
import wine  # noqa: E402
from processes import Stop, say, started, work_folder  # noqa: E402

ATTEMPTS = 3
ALLOWED = os.path.join(HERE, "dxvk-log-allowed.txt")


class Passed:
    """A file a child writes to, passed on to one of ours as it grows, line
    by line through `keep` (all lines where none is given). Read at offsets
    of its own, so the child's writing position is left alone."""

    def __init__(self, to, keep=None):
        self.file, self.to, self.keep = tempfile.TemporaryFile(), to, keep
        self.read, self.pending = 0, b""

    def fileno(self):
        return self.file.fileno()

    def pass_on(self, final=False):
        data = os.pread(self.file.fileno(), 1 << 20, self.read)
        while data:
            self.read += len(data)
            self.pending += data
            data = os.pread(self.file.fileno(), 1 << 20, self.read)
        *lines, self.pending = self.pending.split(b"\n")
        if final and self.pending:
            lines, self.pending = lines + [self.pending], b""
        kept = [line + b"\n" for line in lines if not self.keep or self.keep(line)]
        self.to.buffer.write(b"".join(kept))
        self.to.flush()

    def text(self):
        fd = self.file.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")


def not_information(line):
    """DXVK's information lines are many and say nothing wrong."""
    return not line.startswith(b"info:")


def run_program(argv, env, listing, dxvk):
    """Runs the program until it ends, its output passed on; retried where
    Wine did not start it. Its exit code and both outputs."""
    for attempt in range(1, ATTEMPTS + 1):
        out = Passed(sys.stdout)
        err = Passed(sys.stderr, not_information if dxvk or listing else None)
        with out.file, err.file:
            code = watch(argv, env, out, err, listing)
            if code != 1 or out.read or attempt == ATTEMPTS:
                return code, out.text(), err.text()
        say(f"Wine exited with status 1 before {os.path.basename(argv[1])} started "
            f"(attempt {attempt} of {ATTEMPTS}); starting it again")


def watch(argv, env, out, err, listing):
    """Under load a Wine process now and then does not exit after it has
    listed its cases: it has written them all and hangs in Wine's process
    exit. GoogleTest, asked for a JSON list as well, writes that file after
    it has flushed the list on its standard output, and closes it with a "}"
    line of its own; a listing that has done so and still runs 5 s later is
    ended, said so, and its list used."""
    if listing:
        json_path = os.path.join(work_folder(), "cases.json")
        open(json_path, "w").close()
        argv = argv + ["--gtest_output=json:Z:" + json_path.replace("/", "\\")]
    listed_at = None
    with started(argv, env=env, stdout=out, stderr=err) as process:
        while process.poll() is None:
            out.pass_on()
            err.pass_on()
            if listing and listed_at is None and listed(json_path):
                listed_at = time.monotonic()
            if listed_at is not None and time.monotonic() - listed_at > 5:
                say(f"{os.path.basename(argv[1])} listed its cases and did not exit within 5 s; "
                    "ended it and used its list")
                return 0
            time.sleep(0.05)
    out.pass_on(final=True)
    err.pass_on(final=True)
    return process.returncode


def listed(json_path):
    with open(json_path, "rb") as f:
        lines = f.read().splitlines()
    return bool(lines) and lines[-1].strip() == b"}"


def allowed_lines(case):
    """The regular expressions of the DXVK lines allowed for the case."""
    allowed, scope = [], None
    with open(ALLOWED) as f:
        for line in f.read().splitlines():
            if not line or line.startswith("#"):
                continue
            if line.startswith("[cases: "):
                scope = line[len("[cases: "):-1]
            elif scope is not None and re.fullmatch(scope, case):
                allowed.append(line)
    return allowed


def dxvk_faults(log, case):
    """What on DXVK fails a case that ran: a log that does not name DXVK, or
    a warning or error that is not allowed."""
    faults = []
    if not re.search(r"^info:  DXVK: v", log, re.MULTILINE):
        faults.append("DXVK's log does not name DXVK: not run on DXVK")
    allowed = allowed_lines(case)
    unexpected = [line for line in log.splitlines() if re.match(r"(warn|err):", line)
                  and not any(re.fullmatch(pattern, line) for pattern in allowed)]
    if unexpected:
        faults.append("DXVK warned of or refused calls:\n" + "\n".join(unexpected))
    return faults


def how_ended(code):
    return f"signal {-code} ({signal.Signals(-code).name})" if code < 0 else f"exit code {code}"


def main():
    program, arguments = sys.argv[1], sys.argv[2:]
    processes.name = "wine-test-launcher"
    processes.stop_on_signals()
    platform = os.environ.get("TESSOLV_PLATFORM") or wine.DEFAULT
    listing = "--gtest_list_tests" in arguments
    try:
        argv, env = wine.command(platform, program, *arguments)
        code, out, log = run_program(argv, env, listing, platform.startswith("dxvk-"))
    except Stop as stop:
        say(stop.reason)
        return stop.code
    if listing:
        return code
    if code != 0 and "[  PASSED  ]" in out and "[  FAILED  ]" not in out:
        say(f"{os.path.basename(program)} passed its cases, but its Wine process ended with {how_ended(code)}")
    if platform.startswith("dxvk-"):
        if code != 0:
            # Everything DXVK said, its information too, where the case failed.
            print(log, end="", file=sys.stderr)
        case = next((a[len("--gtest_filter="):] for a in arguments if a.startswith("--gtest_filter=")), "")
        for fault in dxvk_faults(log, case):
            say(fault)
            code = code or 1
    return code


if __name__ == "__main__":
    sys.exit(main())
