"""A virtual X display of one's own, for the test and the tool that play the
game in real terminals."""

import os
import shutil
import subprocess
import tempfile
import time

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


def _holds_lock(number, pid):
    try:
        with open(f"/tmp/.X{number}-lock") as f:
            return int(f.read().strip()) == pid
    except (OSError, ValueError):
        return False


class Display:
    """Xvfb on the first free number from FIRST on. The number is asked for
    outright: only then does Xvfb honour another server's lock, and a server
    on the same number would otherwise take over the other one's socket."""

    def __init__(self, width, height, patience=300):
        xvfb, self.xdotool = shutil.which("Xvfb"), shutil.which("xdotool")
        # The folder of the servers' sockets comes with a booted machine; a bare
        # root has none, and Xvfb makes it only when run as root.
        try:
            os.mkdir(SOCKETS)
            os.chmod(SOCKETS, 0o1777)
        except FileExistsError:
            pass
        for number in range(FIRST, FIRST + 100):
            self.name = f":{number}"
            self.log = tempfile.TemporaryFile()
            self.server = subprocess.Popen(
                [xvfb, self.name, "-screen", "0", f"{width}x{height}x24", *SERVER_FLAGS],
                stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
            deadline = time.monotonic() + patience
            # Ready once the number's lock is this server's and it answers.
            while self.alive() and not (_holds_lock(number, self.server.pid) and self.answers()):
                if time.monotonic() > deadline:
                    said = self.said()
                    self.close()
                    raise RuntimeError(f"Xvfb did not come up on {self.name}: {said}")
                time.sleep(0.1)
            if self.alive():
                return
            # The number is taken: try the next one.
            self.log.close()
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
        # Asked to end, Xvfb removes its lock and its socket.
        self.server.terminate()
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.log.close()
