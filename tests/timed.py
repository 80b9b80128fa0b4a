"""Runs a command, a group of tests that judges by the wall clock (a browser's
pauses, a screen reader's speech, a sound server's recording), once one of
this machine's places for such groups is free: a page's four-second pause
measured 3.96 s when a dozen of them shared two processors. A place for
each processor that this process may run on, and never fewer than three;
the places are the machine's, so that two runs side by side share them
too.

    timed.py COMMAND [ARGUMENT...]"""

import os
import sys
import time

from locks import lock

# How often a group that waits for a place looks again.
LOOK = 0.2


def places():
    return max(3, len(os.sched_getaffinity(0)))


def take_a_place():
    """An open file locked for one of the places, once one is free."""
    while True:
        for place in range(places()):
            held = lock(f"/tmp/.drevik-timed-{place}.place")
            if held is not None:
                os.set_inheritable(held, True)  # through the exec below
                return held
        time.sleep(LOOK)


if __name__ == "__main__":
    take_a_place()
    # The command holds the place, open in its own process: whoever ends it
    # (CTest, at a time limit) ends the hold too.
    os.execvp(sys.argv[1], sys.argv[1:])
