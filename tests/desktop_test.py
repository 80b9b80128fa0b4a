"""The desktop's way in: the menu entry, its icons and AppStream metadata as
installed, and a whole game started from the entry the way a desktop's menu
starts it, in a real terminal on a virtual display."""

import os
import re
import shutil
import struct
import subprocess
import time
import unittest

from gamekit import (BINDIR, CLOCK_LIB, DATADIR, LAUNCHER_NEEDS, STAND_IN_DIR, commands, install,
                     scratch)
from xdisplay import Display

SOURCE = os.environ["DREVIK_SOURCE_DIR"]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# Found on the test's own PATH: the game's is kept bare.
GIO, XDOTOOL = (shutil.which(name) for name in ("gio", "xdotool"))


class Files(unittest.TestCase):
    def setUp(self):
        self.prefix = install(scratch(self))
        self.share = os.path.join(self.prefix, "share")

    def test_the_menu_entry_and_the_metadata_validate_cleanly(self):
        entry = os.path.join(self.share, "applications/drevik.desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, "", ""))

        metainfo = os.path.join(self.share, "metainfo/org.example.drevik.metainfo.xml")
        checked = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", metainfo],
                                 capture_output=True, text=True)
        # We have no web address; AppStream 1.0 (Debian 13) warns of that, and
        # that warning alone makes it fail.
        problems = [line for line in re.findall(r"^[EW]: .*", checked.stdout, re.M)
                    if not line.endswith(": url-homepage-missing")]
        self.assertEqual(problems, [], checked.stdout)
        if not re.search(r"^[EW]: ", checked.stdout, re.M):
            self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_the_metadata_knows_every_release_of_the_changelog(self):
        with open(os.path.join(SOURCE, "packaging/changelog")) as f:
            versions = re.findall(r"^drevik \(([^)]+)\)", f.read(), re.M)
        with open(os.path.join(self.share, "metainfo/org.example.drevik.metainfo.xml")) as f:
            self.assertEqual(re.findall(r'<release version="([^"]+)" date="\d{4}-\d\d-\d\d">',
                                        f.read()), versions)

    def test_the_icons_sit_in_the_hicolor_theme_at_their_sizes(self):
        theme = os.path.join(self.share, "icons/hicolor")
        self.assertTrue(os.path.isfile(os.path.join(theme, "scalable/apps/drevik.svg")))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                with open(os.path.join(theme, f"{size}x{size}/apps/drevik.png"), "rb") as png:
                    header = png.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))


class Launch(unittest.TestCase):
    """The entry started by GLib as a menu starts it, with xterm the one
    terminal it can find; keys are typed into the window as a player types."""

    def setUp(self):
        self.prefix = install(scratch(self))
        self.work = scratch(self)
        # Only xterm, the stand-in player and what the launcher needs are on PATH.
        self.tools = commands(self, "/usr/bin/xterm", os.path.join(STAND_IN_DIR, "play"),
                              *LAUNCHER_NEEDS)
        self.display = Display(1024, 768)
        self.addCleanup(self.display.close)
        # xterm's own bitmap font may be missing, and has no Polish letters anyway.
        resources = os.path.join(self.work, "xterm-resources")
        with open(resources, "w") as f:
            f.write("XTerm*faceName: DejaVu Sans Mono\nXTerm*faceSize: 11\n")
        self.log = os.path.join(self.work, "play.log")
        self.env = {
            "XENVIRONMENT": resources,
            "DISPLAY": self.display.name,
            "PATH": self.tools + ":" + os.path.join(self.prefix, BINDIR),
            "XDG_DATA_DIRS": os.path.join(self.prefix, "share"),
            "HOME": self.work, "LANG": "C.UTF-8", "TZ": "UTC",
            "LD_PRELOAD": CLOCK_LIB, "DREVIK_TEST_CLOCK": "1",  # the ship at 1,4, 4x2
            "DREVIK_TEST_PLAY_LOG": self.log,
            # a sanitized build keeps its options
            **{k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")},
        }

    def xdotool(self, *arguments):
        return subprocess.run([XDOTOOL, *arguments], env=self.env, capture_output=True,
                              text=True).stdout.split()

    def sounds(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [line.split("|")[0] for line in log]

    def wait_until(self, condition, what):
        deadline = time.monotonic() + 300
        while not condition():
            if not self.display.alive():
                self.fail("Xvfb ended: " + self.display.said())
            if time.monotonic() > deadline:
                self.fail(what() if callable(what) else what)
            time.sleep(0.2)

    def type(self, keys):
        for line in keys:
            if line:
                self.xdotool("type", "--delay", "30", line)
            self.xdotool("key", "Return")

    def test_a_whole_game_from_the_menu_entry_in_a_terminal_that_closes_at_the_end(self):
        entry = os.path.join(self.prefix, "share/applications/drevik.desktop")
        # A file, not a pipe, for what gio and the terminal say: the terminal
        # would hold a pipe open to its end.
        said = os.path.join(self.work, "said")
        with open(said, "w") as out:
            subprocess.run([GIO, "launch", entry], env=self.env, check=True, stdout=out,
                           stderr=out)
        with open(said) as f:
            self.wait_until(lambda: self.xdotool("search", "--onlyvisible", "--class", "xterm"),
                            lambda: "no terminal window came up: " + f.read())
        # The last of xterm's windows is the one that takes keys.
        self.xdotool("windowfocus", self.xdotool("search", "--onlyvisible", "--class", "xterm")[-1])
        time.sleep(1)  # the game is up and waits for the name

        self.type(["Wedel", "3", "5"])
        self.wait_until(lambda: len(self.sounds()) == 2, "no pump-action sounds")
        self.type([""])  # fire: a hit, and the congratulations five seconds later
        self.wait_until(lambda: len(self.sounds()) == 3, "no sound of the shot")
        time.sleep(6)
        self.assertTrue(self.xdotool("search", "--onlyvisible", "--class", "xterm"),
                        "the window closed before the last ENTER")
        self.type([""])
        self.wait_until(lambda: not self.xdotool("search", "--class", "xterm"),
                        "the window stayed open after the game ended")

        data = os.path.realpath(os.path.join(self.prefix, DATADIR))
        self.assertEqual(self.sounds(), ["play -q pumping-shotgun.wav"] * 2
                         + ["play -q explosion.wav"])
        with open(self.log) as log:
            self.assertEqual({(os.path.realpath(line.split("|")[1]), line.split("|")[2].strip())
                              for line in log}, {(data, "found")})


if __name__ == "__main__":
    unittest.main()
