"""The sound effects: made by our script, in the expected format, and played
for real by SoX's `play` while the game goes on."""

import os
import subprocess
import tempfile
import unittest

from gamekit import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, NULL_SOUND_DEVICE, Game, ending,
                     home_with_asoundrc, play_all, scratch)
from hearing import assert_sounds_alike, heard, samples

SOURCE = os.environ["DREVIK_SOURCE_DIR"]
SOUNDS = os.path.join(SOURCE, "sounds")
# name: length in samples, at 22050 samples a second, 16 bits, one channel
LENGTHS = {"pumping-shotgun.wav": 8930, "explosion.wav": 66150, "missile.wav": 35280}
MADE_WITH = "made-with"  # the SoX and the machine that made the sounds beside it


class SoundFiles(unittest.TestCase):
    def test_the_committed_sounds_are_what_the_game_plays(self):
        for name, length in LENGTHS.items():
            with self.subTest(name):
                form, values = samples(os.path.join(SOUNDS, name))
                self.assertEqual(form, (22050, 1, 16, length))
                self.assertGreater(heard(values, 22050)["peak"], -6, "next to silent")

    @classmethod
    def setUpClass(cls):
        cls.made = tempfile.mkdtemp(prefix="drevik-sounds-")
        subprocess.run([os.path.join(SOURCE, "tools", "make-sounds"), cls.made], check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["rm", "-rf", cls.made], check=False)

    def test_the_script_makes_sounds_that_sound_like_the_committed_ones(self):
        # Another SoX, or other arithmetic, makes other bytes: noise drawn
        # differently, or the last bit rounded otherwise. A listener hears the
        # same sound as long as the levels stay within 1 dB, each tenth of the
        # sound within 4 dB and the brightness within 10 %. (Debian testing's
        # SoX draws other noise: its whoosh differs by up to 2.7 dB in a tenth
        # and 5 % in brightness.)
        self.assertCountEqual(os.listdir(self.made), [*LENGTHS, MADE_WITH])
        for name in LENGTHS:
            with self.subTest(name):
                form, values = samples(os.path.join(self.made, name))
                committed_form, committed_values = samples(os.path.join(SOUNDS, name))
                self.assertEqual(form, committed_form)
                assert_sounds_alike(self, values, committed_values, form[0])

    def test_the_same_sox_on_the_same_machine_makes_the_same_bytes(self):
        with open(os.path.join(self.made, MADE_WITH)) as here, \
                open(os.path.join(SOUNDS, MADE_WITH)) as there:
            if here.read() != there.read():
                self.skipTest("another SoX or another machine than the one that made them")
        for name in LENGTHS:
            with self.subTest(name), open(os.path.join(self.made, name), "rb") as fresh, \
                    open(os.path.join(SOUNDS, name), "rb") as committed:
                self.assertEqual(fresh.read(), committed.read(),
                                 "the committed sound is not what the script makes")


class RealPlayer(unittest.TestCase):
    def test_sox_finds_every_sound_and_the_screen_stays_the_same(self):
        home = home_with_asoundrc(self, NULL_SOUND_DEVICE)
        cases = [(b"Wedel\n3\n5\n\n\n", True), (b"Wedel\n10\n10\n\n\n", False)]

        def run(case):
            game = Game(self, seed=1, cwd=SOUNDS, stand_in=False, home=home, trace=True)
            return game, game.play(case[0])

        for (keys, hit), (game, (status, out, err)) in play_all(cases, run):
            with self.subTest(hit=hit):
                self.assertEqual(status, 0)
                self.assertEqual(out, BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE
                                 + (BOOM if hit else b"") + ending(b"Wedel", 1, hit))
                played = [command.split()[2] for kind, command in game.timeline()
                          if kind == "sound"]
                self.assertEqual(len(played), 3)
                self.assertCountEqual(game.opened_sounds(), [(name, True) for name in played])
                self.assertNotIn(b"can't open", err)

    def test_the_game_ends_while_the_sounds_still_play(self):
        # ALSA writes into a pipe that nobody reads, so every player hangs for good.
        fifo = os.path.join(scratch(self), "speaker")
        os.mkfifo(fifo)
        home = home_with_asoundrc(
            self, f'pcm.!default {{ type file slave.pcm "null" file "{fifo}" format "raw" }}\n')
        game = Game(self, seed=1, cwd=SOUNDS, stand_in=False, home=home)

        status, out, _ = game.play(b"Wedel\n3\n5\n\n\n", players_end=False)

        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(BOOM + ending(b"Wedel", 1, True)))
        self.assertEqual(game.running_players(), 3)


if __name__ == "__main__":
    unittest.main()
