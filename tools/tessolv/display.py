"""The X display a command's Wine draws on."""
import contextlib
import os
import secrets
import subprocess
import tempfile

from .keeper import end_last, work_folder
from .processes import read_line, run, started
from .stops import Stop


def check(display):
    """Stop unless the display DISPLAY names can be opened."""
    if run(["xdpyinfo"], 20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) != 0:
        raise Stop(f"cannot open the display '{display}' that DISPLAY names")


@contextlib.contextmanager
def virtual():
    """Run a private virtual display for the block, DISPLAY pointing at it.
    Xvfb picks a free display number and takes it itself (-displayfd),
    atomically, so commands started at the same instant never pick the same
    one; only the holder of its cookie may connect. It does not reset when its
    last client leaves, and takes as many clients as Wine's processes of a
    parallel suite open."""
    folder = tempfile.mkdtemp(prefix="display-", dir=work_folder())
    auth = os.path.join(folder, "Xauthority")
    cookie = secrets.token_hex(16)

    def add_cookie(display):
        if run(["xauth", "-q", "-f", auth, "add", display, ".", cookie], 20) != 0:
            raise Stop("cannot write the display's cookie")
    open(auth, "w").close()
    # The server reads every cookie of its file; the clients look theirs up
    # by the display's number.
    add_cookie(":0")
    log_path = os.path.join(folder, "Xvfb.log")
    read, write = os.pipe()
    with open(log_path, "w") as log, started(
            ["Xvfb", "-displayfd", str(write), "-auth", auth, "-nolisten", "tcp", "-noreset",
             "-maxclients", "2048", "-screen", "0", "1280x1024x24"],
            pass_fds=[write], stdout=log, stderr=log) as xvfb:
        # What draws on the display ends before it, on a stop too.
        end_last(xvfb.pid)
        os.close(write)
        number = read_line(read, 30, lambda: xvfb.poll() is None)
        os.close(read)
        if not number:
            with open(log_path) as log_text:
                print(log_text.read(), end="", flush=True)
            # An Xvfb that closed the pipe without a number is ending, or
            # ended already.
            with contextlib.suppress(subprocess.TimeoutExpired):
                xvfb.wait(5)
            if xvfb.poll() is not None:
                raise Stop(f"the virtual display ended as it started, with exit code {xvfb.returncode}; "
                           "its log is above")
            raise Stop("the virtual display did not start within 30 s")
        add_cookie(f":{number}")
        # The display's settings go with it: none may name it once it ends.
        before = {name: os.environ.get(name) for name in ("DISPLAY", "XAUTHORITY")}
        os.environ.update(DISPLAY=f":{number}", XAUTHORITY=auth)
        try:
            yield
        finally:
            for name, value in before.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
