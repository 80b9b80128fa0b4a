"""Installing the game: the launcher finds the sounds under any prefix, the
Debian package lays files out as a game should and passes Debian's own checks,
and the man pages render in both languages."""

import glob
import gzip
import io
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tarfile
import tempfile
import termios
import time
import unittest

from desktop_test import ICON_SIZES
from gamekit import (ASK_NAME, ASK_X, ASK_Y, BANNER, BINDIR, BOOM, BUILD, DATADIR, FIRE, INSTALLED,
                     Game, Reader, ending, install, needs_the_build, play_all, scratch)

SOURCE = os.environ["DREVIK_SOURCE_DIR"]
SOUNDS = ["explosion.wav", "missile.wav", "pumping-shotgun.wav"]
ARCHITECTURE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                              text=True).stdout.strip()


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


def build_package(source, build, env=None, umask=0o022):
    """The packager's own preset, in a folder of the caller's, by a builder
    with the given umask; returns the .deb."""
    run("cmake", "-S", source, "--preset", "deb", "-B", build, env=env, umask=umask)
    run("cmake", "--build", build, env=env, umask=umask)
    run("cpack", "-G", "DEB", cwd=build, env=env, umask=umask)
    return glob.glob(os.path.join(build, "*.deb"))[0]


# Many systems give ordinary users this umask: their files and folders are
# group-writable, a checkout's too.
GROUP_UMASK = 0o002


def group_writable(tree):
    """Makes `tree` as a checkout under GROUP_UMASK has it."""
    for folder, _, names in os.walk(tree):
        for path in (folder, *(os.path.join(folder, name) for name in names)):
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | 0o020)


def field(deb, name):
    return run("dpkg-deb", "-f", deb, name, text=True).stdout.strip()


class PlaysWhereInstalled:
    """A whole game started through an installed launcher from some other folder."""

    def assert_plays(self, launcher, data):
        game = Game(self, seed=1, program=launcher, cwd=scratch(self))
        status, out, err = game.play(b"Wedel\n3\n5\n\n\n")

        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE + BOOM
                         + ending(b"Wedel", 1, True))
        self.assertCountEqual(
            [(arguments, os.path.realpath(folder), found) for arguments, folder, found in game.sounds()],
            [(f"-q {name}", os.path.realpath(data), "found")
             for name in ("pumping-shotgun.wav", "pumping-shotgun.wav", "explosion.wav")])


@needs_the_build("it tests the install rules themselves, into folders of its own")
class Install(unittest.TestCase, PlaysWhereInstalled):
    def test_the_launcher_plays_from_any_folder(self):
        prefix = install(scratch(self), "/opt/gry")

        self.assertCountEqual(os.listdir(os.path.join(prefix, DATADIR)), SOUNDS)
        self.assert_plays(os.path.join(prefix, BINDIR, "drevik"), os.path.join(prefix, DATADIR))

    @needs_the_build("it installs from the build tree; a package's modes are its own")
    def test_modes_do_not_follow_the_installers_umask(self):
        root = scratch(self)
        subprocess.run(["cmake", "--install", BUILD, "--prefix", "/opt/gry"], check=True,
                       capture_output=True, env={**os.environ, "DESTDIR": root},
                       umask=GROUP_UMASK)

        wrong, programs = {}, 0
        for folder, folders, files in os.walk(os.path.join(root, "opt")):
            for name in folders + files:
                # The launcher and the game are the programs; both are named
                # drevik, as is lintian's file of overrides, which is none.
                overrides = folder.endswith(os.path.join("lintian", "overrides"))
                program = name in folders or (name == "drevik" and not overrides)
                programs += name == "drevik" and name in files and not overrides
                path = os.path.join(folder, name)
                found, expected = os.stat(path).st_mode & 0o7777, 0o755 if program else 0o644
                if found != expected:
                    wrong[os.path.relpath(path, root)] = f"{found:o}, not {expected:o}"
        self.assertEqual(programs, 2)
        self.assertEqual(wrong, {})

    def test_a_link_to_the_launcher_works_too(self):
        prefix = install(scratch(self))
        link = os.path.join(scratch(self), "drevik")
        os.symlink(os.path.join(prefix, BINDIR, "drevik"), link)

        self.assert_plays(link, os.path.join(prefix, DATADIR))


class Launcher(unittest.TestCase):
    def test_the_player_starts_the_game_itself_and_a_signal_reaches_it(self):
        launcher = os.path.join(install(scratch(self)), BINDIR, "drevik")
        game = Game(self, seed=1, program=launcher, cwd=scratch(self))
        screen = Reader(self, game)
        screen.wait_for(ASK_NAME)

        # The launcher has handed its process to the game: no shell waits in between.
        started = os.readlink(f"/proc/{game.process.pid}/exe")
        self.assertEqual(os.path.basename(started), "drevik")
        self.assertNotEqual(started, os.path.realpath(launcher))
        # kill from another shell ends the game itself, and nothing is left behind.
        os.kill(game.process.pid, signal.SIGTERM)
        self.assertEqual(game.process.wait(timeout=300), -signal.SIGTERM)
        self.assertEqual(game.running_players(), 0)


    def test_the_first_program_of_a_terminal_waits_for_its_focus_under_a_screen_reader(self):
        # A screen reader reads a new terminal window only once it has the
        # focus. The desktop's switch is answered by a stand-in gsettings;
        # the terminal is a pseudo-terminal, which answers as a case says.
        launcher = os.path.join(install(scratch(self)), BINDIR, "drevik")
        ask = b"\033[?1004h"
        out, now = b"\033[O", b"\033[I"
        # What gsettings says of the switch: on, off, that it has no such
        # schema (a desktop without GNOME's), or no gsettings at all (None).
        answers = {"true": "echo true", "false": "echo false",
                   "no schema": "echo 'No such schema \u201corg.gnome.desktop.a11y.applications"
                                "\u201d' >&2; exit 1"}
        cases = [
            # the switch, how the launcher is started, what the terminal
            # answers: (seconds after the question, bytes) each
            ("true", "by the menu", [(0, out), (0, now)]),
            # out of focus at first, as a terminal tells at once; in it later
            ("true", "by the menu", [(0, out), (1.5, now)]),
            ("true", "by the menu", []),  # a terminal that cannot tell
            ("false", "by the menu", [(0, now)]),
            ("no schema", "by the menu", [(0, now)]),
            (None, "by the menu", [(0, now)]),
            # typed into a shell, which leads the session, and starts each
            # program as a job, in a process group of its own
            ("true", "typed", [(0, now)]),
        ]
        # The programs that the launcher itself runs, for a machine without gsettings.
        bare = scratch(self)
        for program in ("cat", "dd", "dirname", "readlink", "sleep", "stty"):
            os.symlink(shutil.which(program), os.path.join(bare, program))

        def run(case):
            switch, start, answer = case
            path = bare
            if switch is not None:
                folder = scratch(self)
                gsettings = os.path.join(folder, "gsettings")
                with open(gsettings, "w") as f:
                    f.write("#!/bin/sh\n[ \"$*\" = 'get org.gnome.desktop.a11y.applications "
                            f"screen-reader-enabled' ] && {answers[switch]}\n")
                os.chmod(gsettings, 0o755)
                path = f"{folder}:/usr/bin:/bin"
            # A shell with job control, on the terminal as its controlling one.
            wrapper = (() if start == "by the menu" else
                       ("setsid", "--wait", "--ctty", "sh", "-m", "-c", '"$@"; exit $?', "sh"))
            game = Game(self, seed=1, program=launcher, wrapper=wrapper, cwd=scratch(self),
                        path=path)
            ours, theirs = os.openpty()
            # Line ends as the game writes them; the rest as a terminal's is.
            attributes = termios.tcgetattr(theirs)
            attributes[1] &= ~termios.OPOST
            termios.tcsetattr(theirs, termios.TCSANOW, attributes)
            process = game.start(stdin=theirs, stdout=theirs)
            os.close(theirs)
            shown, asked, focused, left = b"", None, None, list(answer)
            while ASK_NAME not in shown:
                due = asked + left[0][0] if left and asked is not None else None
                wait = None if due is None else max(0, due - time.monotonic())
                if select.select([ours], [], [], wait)[0]:
                    chunk = os.read(ours, 4096)
                    self.assertTrue(chunk, f"the terminal closed after {shown!r}")
                    shown += chunk
                    if asked is None and ask in shown:
                        asked = time.monotonic()
                elif left:
                    _, said = left.pop(0)
                    os.write(ours, said)
                    if said == now:
                        focused = time.monotonic()
            banner_at = time.monotonic()
            os.write(ours, b"\x04")  # the end of input: the game ends
            process.wait(timeout=300)
            os.close(ours)
            return shown, focused, banner_at

        for case, (shown, focused, banner_at) in play_all(cases, run):
            switch, start, answer = case
            with self.subTest(switch=switch, start=start, answer=answer):
                waits = switch == "true" and start == "by the menu"
                # The question, and nothing more, comes before the game's own
                # text; the terminal is told to stop reporting before it.
                before = shown[:shown.index(BANNER)] if BANNER in shown else shown
                self.assertEqual(before, ask + b"\033[?1004l" if waits else b"")
                if waits and answer:
                    # A second after the focus came, not after the report
                    # that it was elsewhere; a lower bound, which a busy
                    # machine only makes longer.
                    self.assertIsNotNone(focused, "the game began before the focus came")
                    self.assertGreaterEqual(banner_at - focused, 1)


@needs_the_build("it builds the package from the sources; an installed game was packaged already")
class DebianPackage(unittest.TestCase, PlaysWhereInstalled):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="drevik-deb-")
        cls.deb = build_package(SOURCE, cls.build)
        cls.root = tempfile.mkdtemp(prefix="drevik-deb-root-")
        run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.build, cls.root], check=False)

    def test_the_files_lie_where_a_game_belongs(self):
        listing = run("dpkg-deb", "-c", self.deb, text=True).stdout
        files = {line.split()[-1] for line in listing.splitlines() if not line.endswith("/")}

        self.assertEqual(files, {
            "./usr/games/drevik",
            "./usr/libexec/drevik/drevik",
            "./usr/share/man/man6/drevik.6.gz",
            "./usr/share/man/pl/man6/drevik.6.gz",
            "./usr/share/doc/drevik/copyright",
            "./usr/share/doc/drevik/changelog.gz",
            "./usr/share/lintian/overrides/drevik",
            *(f"./usr/share/games/drevik/{name}" for name in SOUNDS),
            "./usr/share/applications/drevik.desktop",
            "./usr/share/metainfo/org.example.drevik.metainfo.xml",
            "./usr/share/icons/hicolor/scalable/apps/drevik.svg",
            *(f"./usr/share/icons/hicolor/{size}x{size}/apps/drevik.png"
              for size in ICON_SIZES),
        })
        self.assertEqual(field(self.deb, "Recommends"), "sox")
        self.assertEqual(field(self.deb, "Section"), "games")

    def test_the_unpacked_game_plays_from_any_folder(self):
        self.assert_plays(os.path.join(self.root, "usr/games/drevik"),
                          os.path.join(self.root, "usr/share/games/drevik"))

    def test_lintian_finds_nothing_to_report(self):
        report = subprocess.run(["lintian", "--pedantic", "-I", "--tag-display-limit", "0",
                                 self.deb], capture_output=True, text=True)
        tags = [line for line in report.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        # AppStream 1.0 (Debian 13 on) wants a homepage, and we have no web
        # address: its validation, which lintian runs, then fails for that alone.
        failed = "W: drevik: appstream-metadata-validation-failed"
        if any(tag.startswith(failed) for tag in tags):
            checked = subprocess.run(["appstreamcli", "validate-tree", "--no-net", self.root],
                                     capture_output=True, text=True).stdout
            self.assertEqual(re.findall(r"^\s*([EW]: .*)", checked, re.M),
                             ["W: org.example.drevik:~: url-homepage-missing"], checked)
            tags = [tag for tag in tags if not tag.startswith(failed)]
        self.assertEqual(tags, [])

    def test_the_game_is_hardened(self):
        game = os.path.join(self.root, "usr/libexec/drevik/drevik")
        # The fortifiable calls left are std::string's memcpy of a size known
        # only at run time, which fortification cannot check, and a read() whose
        # bound the compiler proves: hardening-check's documented false alarm. That the sources are built fortified is
        # checked below instead.
        # Its status counts lines that do not apply here too; each line is judged below.
        report = subprocess.run(["hardening-check", "--nofortify", game], capture_output=True,
                                text=True).stdout
        verdicts = dict(line.strip().split(": ", 1) for line in report.splitlines()[1:] if line)
        # Each release's hardening-check reports what it knows; control-flow and
        # branch protection each exist on one family of machines only.
        foreign = {"amd64": "Branch Protection", "i386": "Branch Protection",
                   "arm64": "Control flow integrity"}.get(ARCHITECTURE)
        for name, verdict in verdicts.items():
            if name == foreign or verdict.endswith("(ignored)"):
                continue
            with self.subTest(name):
                if name == "Stack clash protection":
                    # a program with no large frame has nothing to probe
                    self.assertNotRegex(verdict, "^no")
                else:
                    self.assertEqual(verdict, "yes")
        self.assertLessEqual({"Position Independent Executable", "Stack protected",
                              "Read-only relocations", "Immediate binding"}, verdicts.keys())
        with open(os.path.join(self.build, "compile_commands.json")) as f:
            commands = {os.path.basename(c["file"]): c["command"] for c in json.load(f)}
        for source in ("main.cpp", "drevik.cpp", "dzwiek.cpp"):
            self.assertRegex(commands[source], r"-D_FORTIFY_SOURCE=2 .* -O[123s]\b")

    def test_the_packagers_own_flags_win(self):
        build = scratch(self)
        env = {**os.environ, "CXXFLAGS": "-fno-stack-protector", "LDFLAGS": "-Wl,-z,lazy"}
        run("cmake", "-S", SOURCE, "--preset", "deb", "-B", build, env=env)
        run("cmake", "--build", build, "--target", "drevik")
        report = subprocess.run(["hardening-check", os.path.join(build, "drevik")],
                                capture_output=True, text=True).stdout
        self.assertIn("Stack protected: no", report)
        self.assertIn("Immediate binding: no", report)

    def test_the_copyright_file_is_machine_readable_and_names_the_licence(self):
        with open(os.path.join(self.root, "usr/share/doc/drevik/copyright")) as f:
            copyright = f.read()
        with open(os.path.join(SOURCE, "LICENSE")) as f:
            licence = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\n", copyright)
        # Expat is Debian's name for the MIT licence; the text is the one in LICENSE.
        self.assertIn("\nLicense: Expat\n", copyright)
        text = copyright.split("\nLicense: Expat\n")[-1]
        body = licence[licence.index("Permission"):]
        self.assertEqual(
            [line[1:] if line != " ." else "" for line in text.rstrip("\n").split("\n")],
            body.rstrip("\n").split("\n"))

    def test_the_changelog_and_the_version_agree(self):
        with gzip.open(os.path.join(self.root, "usr/share/doc/drevik/changelog.gz"), "rt") as f:
            installed = f.read()
        changelog = os.path.join(SOURCE, "packaging/changelog")
        with open(changelog) as f:
            self.assertEqual(installed, f.read())
        version = run("dpkg-parsechangelog", "-l", changelog, "-S", "Version", text=True).stdout
        self.assertEqual(field(self.deb, "Version"), version.strip())
        for page in ("man6", "pl/man6"):
            with gzip.open(os.path.join(self.root, "usr/share/man", page, "drevik.6.gz"), "rt") as f:
                self.assertIn(f'"drevik {version.strip()}"', f.readline() + f.readline())


    def test_every_time_stamp_is_source_date_epoch_or_else_the_changelogs(self):
        # As Debian's tooling has it: dpkg-buildpackage sets SOURCE_DATE_EPOCH
        # from its own changelog, a build by hand has the newest entry's date.
        changelog = os.path.join(SOURCE, "packaging/changelog")
        newest = int(run("dpkg-parsechangelog", "-l", changelog, "-S", "Timestamp",
                         text=True).stdout)
        without = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        for epoch, expected in [(None, newest), ("1700000000", 1700000000)]:
            with self.subTest(SOURCE_DATE_EPOCH=epoch):
                env = {**without, "SOURCE_DATE_EPOCH": epoch} if epoch else without
                deb = build_package(SOURCE, scratch(self), env)
                with tarfile.open(fileobj=io.BytesIO(run("dpkg-deb", "--fsys-tarfile",
                                                         deb).stdout)) as tar:
                    self.assertEqual({member.mtime for member in tar}, {expected})


def copy_tree(source, copy):
    """The source tree without what building or testing leaves in it."""
    shutil.copytree(source, copy, symlinks=True, ignore=lambda folder, names: [
        name for name in names
        if name in (".git", "__pycache__") or folder == source and name.startswith("build")])


def flags_for(source):
    """The environment, with a packager's flags for building in `source`:
    dpkg-buildflags maps the folder it builds in out of the debug information,
    and a build elsewhere maps its own folder."""
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    for name in ("CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS"):
        if name in env:
            env[name] = re.sub(r"(-f(?:file|debug|macro)-prefix-map=)[^ =]*=",
                               lambda found: found.group(1) + source + "=", env[name])
    return env


@needs_the_build("it builds the package twice from the sources")
class Reproducible(unittest.TestCase):
    def test_two_builds_in_other_folders_at_other_times_and_umasks_are_the_same(self):
        packages = []
        for copy, umask in (("first", 0o022), ("second/deeper", GROUP_UMASK)):
            source = os.path.join(scratch(self), copy)
            copy_tree(SOURCE, source)
            if umask == GROUP_UMASK:
                group_writable(source)
            packages.append(build_package(source, os.path.join(source, "build-deb"),
                                          flags_for(source), umask))
            time.sleep(1.1)

        with open(packages[0], "rb") as first, open(packages[1], "rb") as second:
            self.assertTrue(first.read() == second.read(), f"{packages} differ")


class ManPage(unittest.TestCase):
    # (folder under man/, the headings it must show, what whatis answers)
    PAGES = [
        ("man6", ("NAME", "HOW A GAME GOES", "COORDINATES", "SOUNDS", "EXIT STATUS"),
         "sink an aircraft carrier with a box of chocolates"),
        ("pl/man6", ("NAZWA", "PRZEBIEG GRY", "WSPÓŁRZĘDNE", "DŹWIĘKI", "KOD WYJŚCIA"),
         "gra w zatapianie lotniskowca bombonierką"),
    ]

    @classmethod
    def setUpClass(cls):
        # The plain install, as a user without a package would do it; or the
        # installed pages, copied where mandb may index them.
        cls.root = tempfile.mkdtemp(prefix="drevik-man-")
        cls.manpath = os.path.join(install(cls.root), "share/man")
        if INSTALLED:
            installed, cls.manpath = cls.manpath, os.path.join(cls.root, "man")
            for folder, _, _ in cls.PAGES:
                os.makedirs(os.path.join(cls.manpath, folder))
                shutil.copy(os.path.join(installed, folder, "drevik.6.gz"),
                            os.path.join(cls.manpath, folder))
        cls.env = {**os.environ, "LC_ALL": "C.UTF-8", "MANPATH": cls.manpath, "MANWIDTH": "80"}
        run("mandb", "--quiet", cls.manpath, env=cls.env)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.root], check=False)

    def test_both_pages_render_without_warnings(self):
        for folder, headings, _ in self.PAGES:
            with self.subTest(folder=folder):
                page = os.path.join(self.manpath, folder, "drevik.6.gz")
                shown = run("man", "--warnings", "-l", page, env=self.env)
                self.assertEqual(shown.stderr, b"")
                for heading in headings:
                    self.assertIn(heading.encode(), shown.stdout)

    def test_whatis_and_man_find_each_language(self):
        for (folder, headings, summary), language in zip(self.PAGES, ([], ["-L", "pl"])):
            with self.subTest(folder=folder):
                answer = run("whatis", *language, "drevik", env=self.env, text=True).stdout
                self.assertRegex(answer, rf"^drevik \(6\) +- {summary}\n$")
                shown = run("man", *language, "drevik", env=self.env).stdout
                self.assertIn(headings[0].encode(), shown)


if __name__ == "__main__":
    unittest.main()
