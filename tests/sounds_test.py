"""The sound effects: made by our script, in the expected format, and played
for real by SoX's `play` while the game goes on."""

import os
import subprocess
import unittest

from gamekit import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, NULL_SOUND_DEVICE, Game, ending,
                     home_with_asoundrc, play_all, scratch)

SOURCE = os.environ["DREVIK_SOURCE_DIR"]
SOUNDS = os.path.join(SOURCE, "sounds")
# name: shortest and longest length in seconds
LENGTHS = {"pumping-shotgun.wav": (0.2, 1.0), "explosion.wav": (2.0, 4.0), "missile.wav": (1.0, 2.0)}


def soxi(flag, path):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True,
                          check=True).stdout.strip()


class SoundFiles(unittest.TestCase):
    def test_the_script_makes_the_committed_sounds(self):
        made = scratch(self)
        subprocess.run([os.path.join(SOURCE, "tools", "make-sounds"), made], check=True)
        self.assertCountEqual(os.listdir(made), LENGTHS)

        for name, (shortest, longest) in LENGTHS.items():
            with self.subTest(name):
                path = os.path.join(made, name)
                self.assertEqual([soxi(f, path) for f in ("-t", "-c", "-b", "-e")],
                                 ["wav", "1", "16", "Signed Integer PCM"])
                self.assertIn(soxi("-r", path), ("22050", "44100"))
                self.assertTrue(shortest <= float(soxi("-D", path)) <= longest, soxi("-D", path))
                self.assertLess(os.path.getsize(path), 300_000)
                stat = subprocess.run(["sox", path, "-n", "stat"], capture_output=True, text=True)
                peak = float(stat.stderr.split("Maximum amplitude:")[1].split()[0])
                self.assertGreater(peak, 0.5, "next to silent")
                with open(path, "rb") as fresh, open(os.path.join(SOUNDS, name), "rb") as committed:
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
