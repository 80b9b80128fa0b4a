"""Runs a command, a group of tests, in a PID namespace of its own, where it
sees no program of another group's: Orca leaves at once when its user runs
another one, and finds the other by its name among the user's processes.

As root the namespace is the kernel's to give; another user asks for a user
namespace with it, mapped to that same user. Where neither can be had (a
chroot allows no user namespace), the groups of one user that need one take
turns, by a lock that the kernel drops with its holder.

    alone.py COMMAND [ARGUMENT...]"""

import os
import signal
import subprocess
import sys
import tempfile

from locks import lock

INSIDE = "--inside"


def run_as_init(command):
    """As the namespace's first process: runs the command, reaps whatever is
    left to it, and passes on its status once the command ends."""
    child = subprocess.Popen(command)
    for sign in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sign, lambda number, _: child.send_signal(number))
    while True:
        try:
            pid, status = os.wait()
        except ChildProcessError:
            return 1
        if pid == child.pid:
            code = os.waitstatus_to_exitcode(status)
            return code if code >= 0 else 128 - code


def namespace():
    """The unshare command that gives a PID namespace here, or None."""
    flags = ["--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        flags = ["--map-current-user", *flags]
    unshare = ["unshare", *flags]
    try:
        works = subprocess.run([*unshare, "true"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL).returncode == 0
    except FileNotFoundError:
        works = False
    return unshare if works else None


def main(arguments):
    if arguments[:1] == [INSIDE]:
        sys.exit(run_as_init(arguments[1:]))
    unshare = namespace()
    if unshare:
        os.execvp(unshare[0], [*unshare, sys.executable, os.path.abspath(__file__), INSIDE,
                                *arguments])
    print("alone.py: no PID namespace to be had here; waiting for the other groups of this user"
          " that need one", file=sys.stderr, flush=True)
    held = lock(os.path.join(tempfile.gettempdir(), f"drevik-alone-{os.getuid()}.lock"),
                wait=True)
    os.set_inheritable(held, True)
    # The command holds the lock, open in its own process, until it ends.
    os.execvp(arguments[0], arguments)


if __name__ == "__main__":
    main(sys.argv[1:])
