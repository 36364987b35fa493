"""The verdict on a run of a Windows program under the exit code parent,
the same for the commands, the tests' launcher and the end-to-end cases.

It is the exit code Windows reports, which the parent writes down, not how
Wine's Unix process ended: Wine's server ends the Unix side of a process
whose teardown it finds slow with SIGKILL, so under load a program that
exited with 0 can end with SIGKILL as Linux sees it. Any other signal after
an exit with 0 (a crash in Wine's own teardown) fails the run.

Windows under Wine reports 0 too for a program whose Wine process was
killed from outside (SIGKILL), and gives no sign of it: where the command
closes the window itself, only a program that was still running when
asked to close is judged (see window.close); the tests' launcher also
needs GoogleTest's whole result.
"""
import signal

from .stops import how_ended


def judge(reported, ended):
    """Return the exit code a run stands for, as a command exits with it,
    and how a person reads it, from the code Windows reported (None where
    it reported none) and the exit status of Wine's process. The code is
    None where Windows reported none: the program was ended from outside,
    or could not be started."""
    if reported is None:
        return None, f"no exit code from Windows; Wine's process ended with {how_ended(ended)}"
    told = f"{reported:#010x}" if reported > 255 else str(reported)
    if ended == -signal.SIGKILL:
        return (reported if reported < 256 else 1), told + " (Wine's server ended its slow teardown)"
    if ended == 0 or ended == reported:
        return (reported if reported < 256 else 1), told
    if reported == 0:
        return 1, (f"0, but its Wine process then ended with {how_ended(ended)}, which is not Wine's server "
                   "ending a slow teardown")
    return (reported if reported < 256 else 1), told + f" (Wine's process then ended with {how_ended(ended)})"
