"""Locks that the kernel holds for an open file: the same in every PID
namespace, and dropped once no process holds the file open, however that
process ended."""

import fcntl
import os


def lock(path, wait=False):
    """The file at `path` (made, readable by all, if missing), open and
    locked for this process; without `wait`, None when another holds it or
    it cannot be opened (another user's, unreadable). Not inherited, unless
    the caller says so (os.set_inheritable)."""
    try:
        held = os.open(path, os.O_RDONLY | os.O_CREAT, 0o444)
    except OSError:
        if wait:
            raise
        return None
    try:
        fcntl.flock(held, fcntl.LOCK_EX | (0 if wait else fcntl.LOCK_NB))
    except OSError:
        os.close(held)
        if wait:
            raise
        return None
    return held
