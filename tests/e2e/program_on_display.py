#!/usr/bin/env python3
"""The built program as a user runs it, on the X display the tests run on.

    program_on_display.py [--archive ZIP]

Starts build/bin/tessolv.exe (or, with --archive, the tessolv.exe of the
release archive, unpacked into a fresh folder outside the build tree, as a
Windows user unpacks it) under Wine with the Direct3D trace channels on,
captures its client area from the display, asks the window to close, and
checks: the exit code is 0; the picture has the square exactly where it
belongs, upright, with the clear blue all around; and every frame makes the
specified calls, in order, with the specified arguments, creating nothing.

    program_on_display.py --minimised

The program at rest while minimised, seen from outside as a task monitor
sees it: minimised after some frames, then started minimised; each time it
uses no CPU to speak of, its memory stays flat and it presents no frame;
restored, it shows the same picture again; closed while minimised, it ends
with 0 at once.
"""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from script_checks import dxvk_faults, wine_process
from tessolv import display, entry, places, servers, system, window
from tessolv.processes import run
from tessolv.stops import Stop
from tessolv.window import CLEAR_BLUE, read_ppm
from tessolv.wine import DEFAULT, WINE_COULD_NOT_START
failures = []

# Starts of a program that Wine could not start at all, the first included.
START_ATTEMPTS = 3


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def check_platform():
    """Runs the test programs' platform check through the tests' launcher,
    which judges it as it judges every case; its exit code (None past
    120 s) and output."""
    with tempfile.TemporaryFile(mode="w+") as out:
        code = run([sys.executable, "-B", os.path.join(ROOT, "tests", "support", "wine_test_launcher.py"),
                    places.BUILD / "tests" / "e2e_tests.exe", "--gtest_filter=Platform.*"], 120,
                   cwd=window.PROGRAM_FOLDER, stdout=out, stderr=subprocess.STDOUT)
        out.seek(0)
        return code, out.read()


def check_picture(width, height, pixel):
    check((width, height) == (640, 480), f"client area {width}x{height}")
    blue = CLEAR_BLUE
    outside_wrong = 0
    for y in range(480):
        for x in range(640):
            on_square = 192 <= x <= 447 and 112 <= y <= 367
            if not on_square and pixel(x, y) != blue:
                outside_wrong += 1
    check(outside_wrong == 0, f"{outside_wrong} pixels outside the square are not the clear blue")
    # The square's outermost rows and columns all show the texture.
    edge = [(x, 112) for x in range(192, 448)] + [(x, 367) for x in range(192, 448)] + \
           [(192, y) for y in range(112, 368)] + [(447, y) for y in range(112, 368)]
    blue_on_edge = sum(1 for x, y in edge if pixel(x, y) == blue)
    check(blue_on_edge == 0, f"{blue_on_edge} pixels on the square's border show the clear blue")
    # Upright and unmirrored: white top left, magenta top right, the green
    # tip at the bottom middle, the grey clear in the bottom corners.
    r, g, b = pixel(196, 113)
    check(r > 240 and g > 240 and b > 240, f"top left {pixel(196, 113)} is not white")
    r, g, b = pixel(443, 113)
    check(r > 230 and g < 25 and b > 230, f"top right {pixel(443, 113)} is not magenta")
    r, g, b = pixel(320, 362)
    check(r < 25 and g > 230 and b < 25, f"bottom middle {pixel(320, 362)} is not green")
    for corner in [(195, 364), (444, 364)]:
        check(pixel(*corner) == (64, 64, 64), f"bottom corner {corner} {pixel(*corner)} is not the grey clear")


# The trace channels' name for a present: each frame ends with one.
PRESENT = "d3d11_swapchain_Present"


# One frame, as the trace channels show it: the function and what its
# arguments must say.
def render_pass(clear_rgba, vertex_count, shows_view):
    """One pass of the drawing sequence; the quad pass binds its view last."""
    steps = [
        ("d3d11_device_context_PSSetShaderResources", r"start_slot 0, view_count 1,"),
        ("d3d11_device_context_RSSetViewports", r"viewport_count 1,"),
        ("d3d11_device_context_OMSetRenderTargets", r"rtv_count 1,"),
        ("d3d11_device_context_ClearRenderTargetView", r"color_rgba \{" + re.escape(clear_rgba) + r"\}"),
        ("d3d11_device_context_ClearDepthStencilView", r"flags 0x3, depth 1\.00000000e\+00, stencil 0\."),
        ("d3d11_device_context_IASetInputLayout", r"input_layout [0-9A-F]*[1-9A-F]"),
        ("d3d11_device_context_IASetPrimitiveTopology", r"topology 0x5\."),
        ("d3d11_device_context_IASetVertexBuffers", r"start_slot 0, buffer_count 1,"),
        ("d3d11_device_context_VSSetShader", r"class_instances 0+, class_instance_count 0\."),
        ("d3d11_device_context_PSSetShader", r"class_instances 0+, class_instance_count 0\."),
    ]
    if shows_view:
        steps.append(("d3d11_device_context_PSSetShaderResources", r"start_slot 0, view_count 1,"))
    steps.append(("d3d11_device_context_Draw", rf"vertex_count {vertex_count}, start_vertex_location 0\."))
    return steps


FRAME = (
    render_pass("2.50000000e-01, 2.50000000e-01, 2.50000000e-01, 0.00000000e+00", 3, shows_view=False)
    + [("d3d11_device_context_ResolveSubresource",
        r"dst_subresource_idx 0, src_resource [0-9A-F]+, src_subresource_idx 0, format DXGI_FORMAT_R8G8B8A8_UNORM"),
       ("d3d11_device_context_Map", r"subresource_idx 0, map_type 4, map_flags 0,"),
       ("d3d11_device_context_Unmap", r"subresource_idx 0\."),
       ("d3d11_device_context_VSSetConstantBuffers", r"start_slot 0, buffer_count 1,")]
    + render_pass("0.00000000e+00, 0.00000000e+00, 2.50000000e-01, 0.00000000e+00", 4, shows_view=True)
    + [(PRESENT, r"sync_interval 0, flags 0\.")]
)

# Calls Wine makes inside the program's own calls, not the program's.
INTERNAL = re.compile(r"_GetType$|_AddRef$|_Release$|_QueryInterface$|_GetDesc$|_GetDevice$|_GetResource$")
CALL = re.compile(r"^([0-9a-f]{4}):trace:(?:d3d11|dxgi):(\w+) (.*)$")


def check_calls(trace):
    calls = []
    thread = None
    for line in trace.splitlines():
        match = CALL.match(line)
        if not match:
            continue
        tid, function, arguments = match.groups()
        if function == PRESENT:
            thread = thread or tid
        calls.append((tid, function, arguments))
    if not check(thread is not None, "no frame was presented"):
        return 0
    calls = [(f, a) for t, f, a in calls if t == thread and not INTERNAL.search(f)]
    presents = [i for i, (f, _) in enumerate(calls) if f == PRESENT]
    creations = [f for f, _ in calls[presents[0]:] if re.search(r"create", f, re.IGNORECASE)]
    check(not creations, f"created after the first frame: {sorted(set(creations))[:5]}")

    # The first frame is the tail before the first present; every later
    # frame is everything between two presents.
    frames = [calls[max(0, presents[0] + 1 - len(FRAME)):presents[0] + 1]]
    frames += [calls[a + 1:b + 1] for a, b in zip(presents, presents[1:])]
    # Reports the first frame that differs, and stops there.
    wanted = [f for f, _ in FRAME]
    for n, frame in enumerate(frames):
        got = [f for f, _ in frame]
        if not check(got == wanted, f"frame {n}: calls {got} are not {wanted}"):
            break
        mismatches = [(f, a, p) for (f, a), (_, p) in zip(frame, FRAME) if not re.search(p, a)]
        if not check(not mismatches, f"frame {n}: " + "; ".join(f"{f} {a} does not match {p}" for f, a, p in mismatches)):
            break
    return len(frames)


PACKAGE_FILES = {"tessolv.exe", "vs.cso", "ps.cso", "vs_tex.cso", "ps_tex.cso", "README.txt", "LICENSE.txt"}


def unpack(archive, into):
    """The archive's one folder, named after it, holding exactly the package's
    files; None (with the failure noted) when it is not so."""
    with zipfile.ZipFile(archive) as package:
        package.extractall(into)
    folder = os.path.basename(archive)[:-len(".zip")]
    if not check(os.listdir(into) == [folder], f"the archive unpacks into {os.listdir(into)}, not [{folder!r}]"):
        return None
    files = set(os.listdir(os.path.join(into, folder)))
    if not check(files == PACKAGE_FILES, f"the package holds {sorted(files)}, not {sorted(PACKAGE_FILES)}"):
        return None
    return os.path.join(into, folder)


def main():
    parser = argparse.ArgumentParser(description="The built program as a user runs it, on an X display.")
    parser.add_argument("--archive", type=os.path.abspath, help="run the tessolv.exe of this release archive")
    parser.add_argument("--minimised", action="store_true", help="check the program at rest while minimised")
    args = parser.parse_args()
    return entry.run("program_on_display", on_display, args)


def on_display(args):
    platform = os.environ.get("TESSOLV_PLATFORM") or DEFAULT
    kind = "minimised" if args.minimised else "archive" if args.archive else "display"
    # On a private display, in Wine prefixes of the run's own (made from the
    # build's base): no other case's window can cover the program's or
    # answer to its class name, so the runs go side by side with the rest.
    # A run given a Wine folder of its own (a test command's case runs this
    # case nested) keeps them inside it, apart from the suite's.
    os.environ["TESSOLV_WINE_DIR"] = str(places.cases_prefixes() / f"wine-e2e-{kind}-{platform}")
    with display.virtual(), servers.servers_ended([platform]):
        # A server left by a run cut off earlier has its desktop on a
        # display that is gone.
        servers.end_server(platform)
        return run_on_display(platform, args.archive, args.minimised)


def run_on_display(platform, archive, minimised):
    program_dir = window.PROGRAM_FOLDER
    unpacked = None
    if archive:
        # Outside the build tree, as a user's download folder would be.
        unpacked = tempfile.mkdtemp(prefix="tessolv-package-")
        try:
            program_dir = unpack(archive, unpacked)
        except (OSError, zipfile.BadZipFile) as error:
            check(False, f"the archive cannot be unpacked: {error}")
            program_dir = None
        if program_dir is None:
            shutil.rmtree(unpacked, ignore_errors=True)
            print("FAILED:", failures[-1])
            return 1
    try:
        # The platform the run was asked for (TESSOLV_PLATFORM) must be the
        # one Wine gives, or the rest would prove the default implementation.
        code, said = check_platform()
        if code != 0:
            print(said)
            print("FAILED: not the platform asked for")
            return 1
        summary = run_minimised(platform) if minimised else run_program(platform, program_dir)
    finally:
        if unpacked:
            shutil.rmtree(unpacked, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    print(f"{summary}; {'1 passed, 0 failed' if not failures else '0 passed, 1 failed'}")
    return 1 if failures else 0


class Program:
    """tessolv.exe run on the platform from `folder` as the commands run it
    (see window.launched), after the programs `before` (Wine's start with
    /min, say), with the Direct3D trace channels on and its trace in a file
    that grows as the program runs."""

    def __init__(self, platform, folder, *before):
        self.platform, self.folder, self.before = platform, folder, before
        self.trace = None
        self.running = contextlib.ExitStack()
        self.start()

    def start(self):
        """Starts the program, with a trace of its own; it is ended with the
        commands' process groups however this script ends."""
        self.running.close()
        if self.trace:
            self.trace.close()
        self.trace = tempfile.TemporaryFile()
        self.process = self.running.enter_context(window.launched(
            self.platform, self.folder, self.before, env={"WINEDEBUG": "+d3d11,+dxgi"},
            stdout=subprocess.DEVNULL, stderr=self.trace))

    def exit_code(self):
        """Return the program's exit code as the commands judge it, once it
        has ended (see verdict.judge); None while it runs, or where Windows
        reports none."""
        if self.process.poll() is None:
            return None
        return window.reported(self.process)[0]

    def ask(self, *arguments, seconds=60):
        return window.ask_window(self.platform, *arguments, seconds=seconds)

    def frame(self, how):
        """The client area once it shows one of the program's frames, as PPM
        data, or None, the failure noted."""
        try:
            return window.frame_on_display(self.platform)
        except Stop as stop:
            check(False, f"{how}: {stop.reason}")
            return None

    def traced(self, start=0, end=None):
        """What the trace holds from byte `start` to byte `end` (its end)."""
        self.trace.seek(start)
        return self.trace.read(-1 if end is None else end - start).decode(errors="replace")

    def trace_size(self):
        return os.fstat(self.trace.fileno()).st_size

    def close(self):
        """Closes the window as its close box does; the exit code, or None,
        the failure noted."""
        try:
            return window.close(self.process, self.platform)[0]
        except Stop as stop:
            check(False, stop.reason)
            return None

    def wait_for_window(self, how):
        """Waits for the window, while the program runs; the Linux process
        that runs it, or None, the failure noted. A program that Wine could
        not start is started again, as the tests' launcher starts a case
        again."""
        for attempt in range(1, START_ATTEMPTS + 1):
            try:
                window.wait_for_window(self.process, self.platform, 60)
                break
            except Stop as stop:
                ended = self.process.poll() is not None
                if not ended or WINE_COULD_NOT_START not in self.traced() or attempt == START_ATTEMPTS:
                    check(False, f"{how}: {stop.reason}" + (f"; Wine said:\n{self.traced()[-3000:]}" if ended else ""))
                    return None
                print(f"{how}: Wine could not start the program (attempt {attempt} of {START_ATTEMPTS}); "
                      "starting it again")
                self.start()
        pid = wine_process("tessolv.exe", f"WINEPREFIX={places.prefix(self.platform)}")
        check(pid is not None, f"{how}: no process runs tessolv.exe")
        return pid

    def end(self):
        """Ends the program if it still runs, and drops its trace."""
        self.running.close()
        self.trace.close()


def run_program(platform, program_dir):
    program = Program(platform, program_dir)
    try:
        pid = program.wait_for_window("the run")
        if pid is None:
            return "no window"
        check_address_layout(pid)
        shot = program.frame("the run")
        code = program.close()
        check(code == 0, f"exit code {code} after a close request")
        if shot is not None:
            check_picture(*read_ppm(shot))
        check_dxvk_log(program.traced(), "the run")
        if not on_dxvk():
            return f"{check_calls(program.traced())} frames traced"
        return "calls not traced on DXVK"
    finally:
        program.end()


def on_dxvk():
    # DXVK writes none of Wine's Direct3D trace channels.
    return os.environ.get("TESSOLV_PLATFORM", "").startswith("dxvk-")


def check_dxvk_log(log, how):
    """On DXVK, the program's log names DXVK and holds no warning or error
    but the allowed ones."""
    if on_dxvk():
        for fault in dxvk_faults(log, "EndToEnd"):
            check(False, f"{how}: {fault}")


# The kernel's personality flag that turns address randomisation off.
ADDR_NO_RANDOMIZE = 0x0040000


def check_address_layout(pid):
    """Wine runs the program with the kernel's address randomisation off,
    where the kernel allows that: with it on, Wine now and then cannot start
    a process at all."""
    with open(f"/proc/{pid}/personality") as f:
        randomised = not int(f.read(), 16) & ADDR_NO_RANDOMIZE
    if randomised:
        allowed = run(["setarch", "--addr-no-randomize", "true"], 10, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL) == 0
        check(not allowed, "the program runs with the kernel's address randomisation on, which the kernel lets "
                           "a process turn off")


def usage(pid):
    """(CPU seconds used so far, resident bytes) of a Linux process, as a
    task monitor reads them."""
    with open(f"/proc/{pid}/status") as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    fields = system.stat(pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), rss * 1024


# While minimised, over the time measured: a spinning pump uses whole cores
# and, on the Vulkan implementations, grows by tens of MiB a second; at rest
# the program uses neither. Closing a minimised program that queued no work
# costs as much CPU as any close, well under the bound; a queue of
# unpresented frames took tens of seconds of whole cores to drain. CPU time
# is the program's own, whatever else the machine runs; the wall-time bounds
# are for a start-up or a close that hangs.
REST_WAIT_SECONDS = 60
# At rest no thread of the program runs at all, on every platform here.
QUIET_SECONDS = 0.5
REST_SECONDS = 3.0
REST_CPU_SECONDS = 0.15
REST_GROWTH_BYTES = 4 << 20
CLOSE_CPU_SECONDS = 1.0
CLOSE_HANG_SECONDS = 60


def threads_at_work(pid):
    """The time all threads of the process have run so far, in nanoseconds,
    and whether any of them is running, waiting to run or waiting on the
    disk."""
    ran, busy = 0, False
    for thread in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{thread}/schedstat") as f:
                ran += int(f.read().split()[0])
        except FileNotFoundError:
            busy = True  # a thread that ended as it was read was at work
            continue
        fields = system.stat(f"{pid}/task/{thread}")
        busy |= not fields or fields[0] in "RD"
    return ran, busy


def wait_until_quiet(pid, seconds):
    """Waits until no thread of the process ran for QUIET_SECONDS, and none
    is about to; False where that did not come within `seconds`. The
    Direct3D implementation does the work a call gives it on threads of its
    own (Wine's command stream thread makes the OpenGL objects), after the
    call has returned, and under load it is not done when the program's
    pump first rests."""
    deadline = time.monotonic() + seconds
    before, _ = threads_at_work(pid)
    while time.monotonic() < deadline:
        time.sleep(QUIET_SECONDS)
        ran, busy = threads_at_work(pid)
        if ran == before and not busy:
            return True
        before = ran
    return False


def check_at_rest(program, pid, how):
    """Measures the minimised program for REST_SECONDS from the moment its
    pump rests and the work of its start-up is done, on its every thread;
    returns the trace offset where the measurement ended. A pump that never
    rests, or threads that never do, are a failure of their own."""
    if not check(program.ask("idle", "Tessolv", REST_WAIT_SECONDS, seconds=REST_WAIT_SECONDS + 30),
                 f"{how}: the program did not wait for input within {REST_WAIT_SECONDS} s minimised"):
        return program.trace_size()
    start = program.trace_size()
    if not check(wait_until_quiet(pid, REST_WAIT_SECONDS),
                 f"{how}: the program's threads did not all rest for {QUIET_SECONDS} s within "
                 f"{REST_WAIT_SECONDS} s minimised"):
        return program.trace_size()
    cpu0, rss0 = usage(pid)
    time.sleep(REST_SECONDS)
    cpu1, rss1 = usage(pid)
    end = program.trace_size()
    cpu, growth = cpu1 - cpu0, rss1 - rss0
    print(f"{how}: {cpu:.2f} s of CPU and {growth >> 10} KiB more memory in {REST_SECONDS} s")
    check(cpu < REST_CPU_SECONDS, f"{how}: {cpu:.2f} s of CPU in {REST_SECONDS} s minimised")
    check(growth < REST_GROWTH_BYTES, f"{how}: memory grew by {growth >> 10} KiB in {REST_SECONDS} s minimised")
    if not on_dxvk():
        presents = program.traced(start, end).count(PRESENT)
        check(presents == 0, f"{how}: {presents} frames presented while minimised")
    return end


def check_close_at_rest(program, pid, how):
    """Closes the minimised program: it ends with 0, using little CPU on
    the way."""
    cpu_before, _ = usage(pid)
    cpu_used = 0.0
    program.ask("close", "Tessolv")
    deadline = time.monotonic() + CLOSE_HANG_SECONDS
    while program.process.poll() is None and time.monotonic() < deadline:
        # Read until the process is gone: its last reading is within a
        # tenth of a second of its end.
        try:
            cpu_used = usage(pid)[0] - cpu_before
        except (OSError, StopIteration):
            pass
        time.sleep(0.1)
    code = program.exit_code()
    print(f"{how}: {cpu_used:.2f} s of CPU to close")
    check(code == 0, f"{how}: exit code {code}, not 0 (within {CLOSE_HANG_SECONDS} s)")
    check(cpu_used < CLOSE_CPU_SECONDS, f"{how}: {cpu_used:.2f} s of CPU to close")


def run_minimised(platform):
    # Minimised after some frames, restored, minimised again and closed.
    program = Program(platform, window.PROGRAM_FOLDER)
    try:
        pid = program.wait_for_window("minimised after frames")
        if pid is None:
            return "not started"
        before = program.frame("minimised after frames")
        check(program.ask("minimise", "Tessolv"), "the window was not minimised")
        rested = check_at_rest(program, pid, "minimised after frames")
        check(program.ask("restore", "Tessolv"), "the window was not restored")
        after = program.frame("restored")
        if before is not None and after is not None:
            check_picture(*read_ppm(after))
            check(after == before, "restored, the window does not show the picture it showed before")
        if not on_dxvk():
            check(PRESENT in program.traced(rested), "no frame after the window was restored")
        check(program.ask("minimise", "Tessolv"), "the window was not minimised again")
        time.sleep(0.5)  # time for a pump that spins while minimised to queue frames for the close
        check_close_at_rest(program, pid, "closed while minimised")
        check_dxvk_log(program.traced(), "minimised after frames")
    finally:
        program.end()

    # Started minimised, as a shortcut set to run minimised starts it; Wine's
    # start waits for it and passes its exit code on.
    program = Program(platform, window.PROGRAM_FOLDER, "start", "/min", "/wait")
    try:
        pid = program.wait_for_window("started minimised")
        if pid is None:
            return "not started"
        check_at_rest(program, pid, "started minimised")
        if not on_dxvk():
            check(PRESENT not in program.traced(), "started minimised: a frame was presented")
        check_close_at_rest(program, pid, "started minimised and closed")
        check_dxvk_log(program.traced(), "started minimised")
    finally:
        program.end()
    return "minimised twice"


if __name__ == "__main__":
    sys.exit(main())
