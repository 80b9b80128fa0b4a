"""Ending what a test started in a session of its own, and nothing else."""

import os


def members(sid, zombies=True):
    """The ids of the processes of session `sid`, zombies too unless told."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[3]) == sid and (zombies or fields[0] != "Z"):
            found.append(int(entry))
    return found


def _left(sid):
    """Whether any process, a zombie too, is still of the session `sid`,
    whose leader has been reaped. While one is, the kernel gives that id to
    no new process; once a process has the id again, nothing of the old
    session is left, and the new one's session is somebody else's."""
    if os.path.exists(f"/proc/{sid}"):  # the id, or a thread's, given out again
        return False
    return bool(members(sid))


def signal_session(process, sign):
    """Sends `sign` to the process group of the session that `process` (a
    Popen started with a session of its own) leads, if anything of it is
    left. Once the leader has been reaped and the last of its session has
    ended, its id is free: by then it may lead another test's game, on a
    machine that starts processes by the thousand."""
    if process.returncode is not None and not _left(process.pid):
        return
    try:
        os.killpg(process.pid, sign)
    except ProcessLookupError:
        pass
