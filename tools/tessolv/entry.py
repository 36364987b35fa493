"""How each program of the package runs, the commands and the suite's own
scripts alike: named on the lines it says, the folders the environment
names made absolute, a stop signal turned into Stop, and, however it ends,
everything it started ended and its work folder removed before its last
line, which says why it stopped where it did not succeed."""
import os
import signal
import sys
import traceback

from . import keeper, places, stops, system


def run(name, body, *arguments):
    """Run body(*arguments) as the program `name`; return its exit code."""
    stops.name = name
    places.make_folder_settings_absolute()
    places.keep_caches_in_wine_dir()
    keeper.use_cases_temp()
    stops.stop_on_signals(first=stopping)
    reason = None
    try:
        keeper.remove_left_work_folders()
        code = body(*arguments) or 0
    except stops.Stop as stop:
        code, reason = stop.code, stop.reason
    except BrokenPipeError:
        # The reader of the output has left, as `| head` does: the command
        # ends quietly, as a Unix tool ended by SIGPIPE does.
        drop_output()
        code = 128 + signal.SIGPIPE
    except Exception as error:
        traceback.print_exc()
        code, reason = 1, f"stopped by an unexpected error: {error!r}"
    finally:
        # The cleanup runs whole, whatever signal comes meanwhile.
        stops.drop_later_stops()
        keeper.finish()
    if reason:
        sys.stdout.flush()
        stops.say(reason)
    return code


def stopping(number):
    """Signal what the command started to end, and say so at once: its
    cleanup may take seconds."""
    ending = keeper.stop_started()
    names = list(dict.fromkeys(system.known_as(pid) for pid in ending))
    what = (f"; ending {', '.join(names[:4])}{f' and {len(names) - 4} more' if len(names) > 4 else ''}"
            if names else "")
    stops.say_at_once(f"stopping on {signal.Signals(number).name}{what}...")


def drop_output():
    """Send what the command still says to /dev/null, its reader gone: a
    flush to the closed pipe would raise again."""
    null = os.open(os.devnull, os.O_WRONLY)
    for stream in (sys.stdout, sys.stderr):
        os.dup2(null, stream.fileno())
    os.close(null)
