"""A virtual X display of one's own, for the test and the tool that play the
game in real terminals."""

import os
import select
import shutil
import subprocess
import tempfile
import time

from locks import lock

SOCKETS = "/tmp/.X11-unix"
# Above the numbers a desktop or an ssh forward would take.
FIRST = 20
SERVER_FLAGS = [
    # No TCP, and no abstract socket: chroots on one network share those, and a
    # client could reach another root's display of the same number.
    "-nolisten", "tcp", "-nolisten", "local",
    # With no network (a distribution's build) the server would not know its
    # own host, and would refuse even local clients.
    "-ac",
    # The server resets whenever its last client leaves, and the reset drops
    # every connection not yet past its greeting: a terminal that connects as
    # the test's xdotool disconnects could not open the display.
    "-noreset",
]


def _claim(number):
    """An open file locked for the number, or None when another test holds
    it. X's own lock file holds its server's process id, which means nothing
    in another PID namespace: there a server takes a live server's lock for
    a stale one, or the id of its own. A lock the kernel holds for an open
    file is the same in every namespace, and goes with its holder."""
    return lock(f"/tmp/.drevik-X{number}.claim")


class Display:
    """Xvfb on the first number from FIRST on that no other test has claimed
    and no other server holds. The number is asked for outright: only then
    does Xvfb honour another server's lock, and a server on the same number
    would otherwise take over the other one's socket."""

    def __init__(self, width, height, patience=300):
        xvfb, self.xdotool = shutil.which("Xvfb"), shutil.which("xdotool")
        # The folder of the servers' sockets comes with a booted machine; a bare
        # root has none, and Xvfb makes it only when run as root.
        try:
            os.mkdir(SOCKETS)
            os.chmod(SOCKETS, 0o1777)
        except FileExistsError:
            pass
        self.claim = None
        for number in range(FIRST, FIRST + 100):
            self.name = f":{number}"
            claim = _claim(number)
            if claim is None:
                continue
            # A server of somebody else's, or one left behind: not ours to take.
            if os.path.lexists(f"/tmp/.X{number}-lock") or os.path.lexists(
                    f"{SOCKETS}/X{number}"):
                os.close(claim)
                continue
            self.claim = claim
            self.log = tempfile.TemporaryFile()
            # The server writes its number here once it takes connections.
            ready, told = os.pipe()
            self.server = subprocess.Popen(
                [xvfb, self.name, "-displayfd", str(told), "-screen", "0",
                 f"{width}x{height}x24", *SERVER_FLAGS],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, pass_fds=(told,))
            os.close(told)
            # It writes the number and the line's end apart, and ends if the
            # second finds nobody reading: the pipe stays open to the end.
            said, deadline = b"", time.monotonic() + patience
            try:
                while not said.endswith(b"\n"):
                    if not select.select([ready], [], [], max(0, deadline - time.monotonic()))[0]:
                        why = self.said()
                        self.close()
                        raise RuntimeError(f"Xvfb did not come up on {self.name}: {why}")
                    chunk = os.read(ready, 64)
                    if not chunk:
                        break
                    said += chunk
            finally:
                os.close(ready)
            if said.strip() == str(number).encode():
                return
            # It ended without a word: the number is taken after all.
            self.close()
        raise RuntimeError(f"no X display free up to {self.name}")

    def answers(self):
        return subprocess.run([self.xdotool, "getdisplaygeometry"],
                              env={**os.environ, "DISPLAY": self.name},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0

    def alive(self):
        return self.server.poll() is None

    def said(self):
        """What the server has written, for a message about a failure."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace").strip() or "nothing"

    def close(self):
        # Asked to end, Xvfb removes its lock and its socket; the number is
        # free for another test only after that.
        self.server.terminate()
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.log.close()
        if self.claim is not None:
            os.close(self.claim)
            self.claim = None
