"""The desktop's way in: the menu entry, its icons and AppStream metadata as
installed, and a whole game started from the entry the way a desktop's menu
starts it, in a real terminal on a virtual display."""

import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import time
import unittest
from xml.etree import ElementTree

from gamekit import (BINDIR, CLOCK_LIB, DATADIR, LAUNCHER_NEEDS, STAND_IN_DIR, commands, install,
                     needs_the_build, scratch)
from xdisplay import Display

SOURCE = os.environ["DREVIK_SOURCE_DIR"]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# Found on the test's own PATH: the game's is kept bare.
GIO, XDOTOOL = (shutil.which(name) for name in ("gio", "xdotool"))


def desktop_entry(path):
    """The keys of a desktop file's [Desktop Entry] group, and their values."""
    keys, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                keys[key.strip()] = value.strip()
    return keys


def releases_of_changelog(path):
    """Each entry of a Debian changelog, newest first: (version, its UTC day)."""
    parsed = subprocess.run(["dpkg-parsechangelog", "-l", path, "--format", "rfc822", "--all"], check=True,
                            capture_output=True, text=True).stdout
    versions = re.findall(r"^Version: (.*)$", parsed, re.M)
    stamps = re.findall(r"^Timestamp: (\d+)$", parsed, re.M)
    days = [time.strftime("%Y-%m-%d", time.gmtime(int(stamp))) for stamp in stamps]
    return list(zip(versions, days))


def releases_of_metainfo(releases):
    """The <release> elements under an AppStream <releases>, newest first:
    (version, UTC day), from a date (a day, or a day and time) or a timestamp,
    with or without a description."""
    found = []
    for release in releases.iter("release"):
        if "timestamp" in release.attrib:
            day = time.strftime("%Y-%m-%d", time.gmtime(int(release.get("timestamp"))))
        else:
            day = release.get("date", "")[:10]
        found.append((release.get("version"), day))
    return found


class Files(unittest.TestCase):
    def setUp(self):
        self.prefix = install(scratch(self))
        self.share = os.path.join(self.prefix, "share")
        self.entry = os.path.join(self.share, "applications/drevik.desktop")
        self.metainfo = os.path.join(self.share, "metainfo/org.example.drevik.metainfo.xml")

    def appstream_problems(self, report):
        """Our files' errors and warnings in an AppStream report; an installed
        tree holds other packages' files too. We have no web address; AppStream
        1.0 (Debian 13) warns of that, and that warning alone makes it fail."""
        return [line for line in re.findall(r"^\s*([EW]: .*)", report, re.M)
                if re.match(r"[EW]: (org\.example\.drevik|drevik\.desktop)\b", line)
                and not line.endswith(": url-homepage-missing")]

    def test_the_menu_entry_and_the_metadata_validate_cleanly(self):
        checked = subprocess.run(["desktop-file-validate", self.entry], capture_output=True,
                                 text=True)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, "", ""))

        checked = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net",
                                  self.metainfo], capture_output=True, text=True)
        self.assertEqual(self.appstream_problems(checked.stdout), [], checked.stdout)
        if not re.search(r"^[EW]: ", checked.stdout, re.M):
            self.assertEqual(checked.returncode, 0, checked.stdout)

    def test_appstream_finds_what_the_metadata_names_in_the_installed_tree(self):
        # validate-tree: the launchable's desktop file is installed, and it
        # validates with the metadata. compose, as a software centre's catalogue
        # is made: the entry's icon is found in the theme and can be read (SVG
        # through librsvg's loader), its categories are valid, and the whole
        # component makes it into the catalogue.
        tree = subprocess.run(["appstreamcli", "validate-tree", "--no-net", self.prefix],
                              capture_output=True, text=True)
        self.assertEqual(self.appstream_problems(tree.stdout), [], tree.stdout)

        catalogue = scratch(self)
        root, prefix = os.path.split(os.path.normpath(self.prefix))
        composed = subprocess.run(
            ["appstreamcli", "compose", "--no-color", "--no-net", "--origin=drevik",
             "--components=org.example.drevik", "--prefix=/" + prefix,
             "--result-root=" + catalogue, root], capture_output=True, text=True)
        said = composed.stdout + composed.stderr
        self.assertEqual((composed.returncode, re.findall(r"^\s*[EW]: .*", said, re.M)), (0, []),
                         said)
        found = glob.glob(os.path.join(catalogue, "**/xml/drevik.xml.gz"), recursive=True)
        with gzip.open(found[0], "rt") as f:
            ids = [c.findtext("id") for c in ElementTree.parse(f).getroot().iter("component")]
        self.assertEqual(ids, ["org.example.drevik"])

    def test_the_menu_entry_names_what_is_installed_and_what_the_readme_promises(self):
        entry = desktop_entry(self.entry)
        command = entry["Exec"].split()[0]
        self.assertFalse(os.path.isabs(command), "the menu finds the game on PATH")
        program = os.path.join(self.prefix, BINDIR, command)
        self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK), program)
        cases = [
            # key, words its list must hold (none: only that it is there)
            ("Categories", ["Game", "BoardGame"]),
            ("Keywords", ["ships", "chocolates"]),
            ("Keywords[pl]", ["statki", "bombonierka"]),
            ("Name[pl]", []), ("GenericName[pl]", []), ("Comment[pl]", []),
        ]
        for key, words in cases:
            with self.subTest(key):
                self.assertTrue(entry.get(key), f"no {key}")
                self.assertLessEqual(set(words), set(entry[key].split(";")))

    def test_the_icons_sit_in_the_hicolor_theme_under_the_entrys_name_at_every_size(self):
        icon = desktop_entry(self.entry)["Icon"]
        theme = os.path.join(self.share, "icons/hicolor")
        self.assertTrue(os.path.isfile(os.path.join(theme, f"scalable/apps/{icon}.svg")))
        # The entry's icon is in the theme at every one of our sizes, and no other.
        installed = sorted(os.path.relpath(path, theme)
                           for path in glob.glob(os.path.join(theme, f"*/apps/{icon}.*")))
        self.assertEqual(installed, sorted([f"scalable/apps/{icon}.svg"] + [
            f"{size}x{size}/apps/{icon}.png" for size in ICON_SIZES]))
        for size in ICON_SIZES:
            with self.subTest(size=size):
                with open(os.path.join(theme, f"{size}x{size}/apps/{icon}.png"), "rb") as png:
                    header = png.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))

    def test_the_metadata_names_what_is_installed_and_speaks_polish(self):
        component = ElementTree.parse(self.metainfo).getroot()
        launchable = component.find("launchable[@type='desktop-id']").text
        self.assertTrue(os.path.isfile(os.path.join(self.share, "applications", launchable)),
                        launchable)
        binaries = [binary.text for binary in component.iterfind("provides/binary")]
        self.assertTrue(binaries)
        for binary in binaries:
            with self.subTest(binary=binary):
                program = os.path.join(self.prefix, BINDIR, binary)
                self.assertTrue(os.path.isfile(program) and os.access(program, os.X_OK))
        polish = "[@{http://www.w3.org/XML/1998/namespace}lang='pl']"
        for path in ("name", "summary", "description/p"):
            with self.subTest(path):
                self.assertTrue(component.findtext(path + polish, "").strip())

    def test_the_metadata_has_exactly_the_changelogs_releases(self):
        releases = ElementTree.parse(self.metainfo).getroot().find("releases")
        self.assertEqual(releases_of_metainfo(releases),
                         releases_of_changelog(os.path.join(SOURCE, "packaging/changelog")))

    @needs_the_build("it runs the metadata's generator, a part of the build")
    def test_the_releases_come_from_any_changelog_with_its_own_dates(self):
        # Old dates, one that is another day in UTC, and the characters that
        # XML and CMake's lists treat apart.
        folder = scratch(self)
        os.mkdir(os.path.join(folder, "packaging"))
        changelog = os.path.join(folder, "packaging/changelog")
        with open(changelog, "w") as f:
            f.write("drevik (2.0.0) unstable; urgency=medium\n\n"
                    "  * A <b> & an ampersand; a semicolon.\n    And a second line.\n"
                    "  * Another item.\n\n"
                    " -- A Developer <a@example.org>  Mon, 01 Jan 2024 00:30:00 +0200\n\n"
                    "drevik (1.5.0~rc1) unstable; urgency=low\n\n  * One item.\n\n"
                    " -- A Developer <a@example.org>  Sat, 29 Feb 2020 12:00:00 +0000\n")
        script = os.path.join(folder, "releases.cmake")
        with open(script, "w") as f:
            f.write(f'include("{SOURCE}/packaging/releases.cmake")\n'
                    'file(WRITE releases.xml "<releases>\\n${DREVIK_RELEASES}</releases>\\n")\n')
        subprocess.run(["cmake", "-P", script], cwd=folder, check=True, capture_output=True)
        releases = ElementTree.parse(os.path.join(folder, "releases.xml")).getroot()
        self.assertEqual(releases_of_metainfo(releases), releases_of_changelog(changelog))
        self.assertEqual(releases_of_metainfo(releases),
                         [("2.0.0", "2023-12-31"), ("1.5.0~rc1", "2020-02-29")])
        items = [item.text for item in releases.iter("li")]
        self.assertEqual(items, ["A <b> & an ampersand; a semicolon. And a second line.",
                                 "Another item.", "One item."])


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

    def wait_until(self, condition, what, hopeless=lambda: None):
        """Waits for `condition`; `hopeless` says why waiting longer is no use, if it is."""
        deadline = time.monotonic() + 300
        while not condition():
            if not self.display.alive():
                self.fail("Xvfb ended: " + self.display.said())
            if hopeless():
                self.fail(hopeless())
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
        def terminal_ended():
            with open(said) as f:
                words = f.read()
            if "open display" in words:
                state = "answers" if self.display.answers() else "does not answer"
                return (f"the terminal could not open {self.display.name}, whose server {state}: "
                        f"{words}; Xvfb said: {self.display.said()}")
            return None

        with open(said) as f:
            self.wait_until(lambda: self.xdotool("search", "--onlyvisible", "--class", "xterm"),
                            lambda: "no terminal window came up: " + f.read(), terminal_ended)
        # The last of xterm's windows is the one that takes keys.
        self.xdotool("windowfocus", self.xdotool("search", "--onlyvisible", "--class", "xterm")[-1])
        time.sleep(1)  # the game is up and waits for the name

        def closed():
            if not self.xdotool("search", "--class", "xterm"):
                with open(said) as f:
                    return f"the terminal closed with the game unfinished: {f.read()}"
            return None

        self.type(["Wedel", "3", "5"])
        self.wait_until(lambda: len(self.sounds()) == 2, "no pump-action sounds", closed)
        self.type([""])  # fire: a hit, and the congratulations five seconds later
        self.wait_until(lambda: len(self.sounds()) == 3, "no sound of the shot", closed)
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
