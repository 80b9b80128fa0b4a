"""Runs a command, a group of tests that judges by the wall clock (a browser's
pauses, a screen reader's speech, a sound server's recording), once one of
this machine's places for such groups is free: a page's four-second pause
measured 3.96 s when a dozen of them shared two processors. A place for
each processor that this process may run on, and never fewer than three;
the places are the machine's, so that two runs side by side share them
too.

    timed.py COMMAND [ARGUMENT...]"""

import fcntl
import os
import sys
import time

# How often a group that waits for a place looks again.
LOOK = 0.2


def places():
    return max(3, len(os.sched_getaffinity(0)))


def take_a_place():
    """An open file locked for one of the places, once one is free. The
    kernel drops the lock once no process holds the file open."""
    while True:
        for place in range(places()):
            path = f"/tmp/.drevik-timed-{place}.place"
            try:
                held = os.open(path, os.O_RDONLY | os.O_CREAT, 0o444)
            except OSError:  # another user's, unreadable
                continue
            try:
                fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                os.set_inheritable(held, True)  # through the exec below
                return held
            except OSError:
                os.close(held)
        time.sleep(LOOK)


if __name__ == "__main__":
    take_a_place()
    # The command holds the place, open in its own process: whoever ends it
    # (CTest, at a time limit) ends the hold too.
    os.execvp(sys.argv[1], sys.argv[1:])
