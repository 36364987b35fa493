"""The unit cases' one way to wait for an event: bounded, and naming what
did not come."""
import time


def wait_for(condition, seconds, what):
    """Return once `condition()` holds; fail naming `what` after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {seconds} s")
        time.sleep(0.05)
