"""Installing the game: the launcher finds the sounds under any prefix, the
Debian package lays files out as a game should, and the man page renders."""

import glob
import os
import subprocess
import tempfile
import unittest

from gamekit import ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, Game, ending, scratch

SOURCE = os.environ["DREVIK_SOURCE_DIR"]
BUILD = os.environ["DREVIK_BUILD_DIR"]
SOUNDS = ["explosion.wav", "missile.wav", "pumping-shotgun.wav"]


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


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


class Install(unittest.TestCase, PlaysWhereInstalled):
    def test_the_launcher_plays_from_any_folder(self):
        root = scratch(self)
        run("cmake", "--install", BUILD, "--prefix", "/opt/gry",
            env={**os.environ, "DESTDIR": root})
        prefix = os.path.join(root, "opt/gry")

        self.assertCountEqual(os.listdir(os.path.join(prefix, "share/drevik")), SOUNDS)
        self.assert_plays(os.path.join(prefix, "bin/drevik"), os.path.join(prefix, "share/drevik"))

    def test_a_link_to_the_launcher_works_too(self):
        root = scratch(self)
        run("cmake", "--install", BUILD, "--prefix", "/usr/local",
            env={**os.environ, "DESTDIR": root})
        link = os.path.join(scratch(self), "drevik")
        os.symlink(os.path.join(root, "usr/local/bin/drevik"), link)

        self.assert_plays(link, os.path.join(root, "usr/local/share/drevik"))


class DebianPackage(unittest.TestCase, PlaysWhereInstalled):
    @classmethod
    def setUpClass(cls):
        cls.build = tempfile.mkdtemp(prefix="drevik-deb-")
        # The packager's own preset, in a folder of the test's.
        run("cmake", "-S", SOURCE, "--preset", "deb", "-B", cls.build)
        run("cmake", "--build", cls.build)
        run("cpack", "-G", "DEB", cwd=cls.build)
        cls.deb = glob.glob(os.path.join(cls.build, "*.deb"))[0]

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.build], check=False)

    def test_the_files_lie_where_a_game_belongs(self):
        listing = run("dpkg-deb", "-c", self.deb, text=True).stdout
        files = {line.split()[-1] for line in listing.splitlines() if not line.endswith("/")}

        self.assertEqual(files, {
            "./usr/games/drevik",
            "./usr/libexec/drevik/drevik",
            "./usr/share/man/man6/drevik.6.gz",
            *(f"./usr/share/games/drevik/{name}" for name in SOUNDS),
        })
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Recommends", text=True).stdout.strip(), "sox")
        self.assertEqual(run("dpkg-deb", "-f", self.deb, "Section", text=True).stdout.strip(), "games")

    def test_the_unpacked_game_plays_from_any_folder(self):
        root = scratch(self)
        run("dpkg-deb", "-x", self.deb, root)
        self.assert_plays(os.path.join(root, "usr/games/drevik"),
                          os.path.join(root, "usr/share/games/drevik"))


class ManPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.mandir = tempfile.mkdtemp(prefix="drevik-man-")
        run("cmake", "--install", BUILD, "--prefix", "/",
            env={**os.environ, "DESTDIR": cls.mandir})

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.mandir], check=False)

    def test_it_renders_without_warnings(self):
        page = glob.glob(os.path.join(self.mandir, "**/man6/drevik.6.gz"), recursive=True)[0]
        shown = run("man", "--warnings", "-l", page,
                    env={**os.environ, "MANWIDTH": "80", "LC_ALL": "C.UTF-8"})
        self.assertEqual(shown.stderr, b"")
        for heading in ("NAZWA", "PRZEBIEG GRY", "WSPÓŁRZĘDNE", "DŹWIĘKI", "KOD WYJŚCIA"):
            self.assertIn(heading.encode(), shown.stdout)

    def test_whatis_knows_the_game(self):
        manpath = os.path.dirname(glob.glob(os.path.join(self.mandir, "**/man6"), recursive=True)[0])
        env = {**os.environ, "LC_ALL": "C.UTF-8", "MANPATH": manpath}
        run("mandb", "--quiet", manpath, env=env)
        answer = run("whatis", "drevik", env=env, text=True).stdout
        self.assertRegex(answer, r"^drevik \(6\) +- gra w zatapianie lotniskowca bombonierką\n$")


if __name__ == "__main__":
    unittest.main()
