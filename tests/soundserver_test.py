"""Whole games heard through a desktop's sound server: PipeWire (GNOME) and
PulseAudio (Xfce and others), each with a null sink for a speaker whose monitor
is recorded while games are played with SoX's real player, reaching the server
through ALSA's default device or SoX's PulseAudio format."""

import time
import unittest

from gamekit import BOOM, ASK_NAME, ASK_Y, FIRE, Game, Reader, bravo, pity, reveal
from soundserver import FILES, RATE, PipeWire, PulseAudio, Recording, heard_sounds
from sounds_test import SOUNDS

# What "whole" forgives: the quietest end of a sound may sink below hearing
# a little earlier after the server's resampling.
SHORTER = 0.03 * RATE


class HeardThrough:
    """The checks, for the server of a subclass, by both of SoX's ways to it."""

    SERVER = None
    ROUTES = {"ALSA": "alsa", "PulseAudio format": "pulseaudio"}

    def play(self, server, driver, hit):
        """One game typed at a player's pace; returns what the speaker heard and
        how many samples it had heard when the verdict's text appeared."""
        recording = Recording(server)
        game = Game(self, seed=1, cwd=SOUNDS, stand_in=False, home=server.home,
                    wrapper=server.as_user, more_env={**server.env, "AUDIODRIVER": driver})
        screen = Reader(self, game.start())
        screen.wait_for(ASK_NAME)
        screen.type(b"Wedel\n3\n")
        screen.wait_for(ASK_Y)
        time.sleep(1)  # the pump action sounds whole before the next one
        screen.type(b"5\n" if hit else b"10\n")  # the ship lies at 1,4, 4x2
        screen.wait_for(FIRE)
        time.sleep(1)
        screen.type(b"\n")
        screen.wait_for(BOOM if hit else pity(b"Wedel") + reveal(1, 4, 4, 2))
        heard_by_verdict = recording.so_far()
        if hit:
            screen.wait_for(bravo(b"Wedel") + reveal(1, 4, 4, 2))
        screen.type(b"\n")  # the game ends at once, a miss's whoosh still playing
        self.assertEqual(game.process.wait(timeout=300), 0)
        game.wait_for_players()
        time.sleep(0.5)
        return heard_sounds(recording.stop()), heard_by_verdict

    def test_every_sound_of_a_game_is_heard_whole_in_order_before_its_verdict(self):
        server = self.SERVER(self)
        for route, driver in self.ROUTES.items():
            for hit in (True, False):
                with self.subTest(route=route, hit=hit):
                    sounds, heard_by_verdict = self.play(server, driver, hit)
                    verdict = "explosion.wav" if hit else "missile.wav"
                    self.assertEqual([name for name, _, _ in sounds],
                                     ["pumping-shotgun.wav"] * 2 + [verdict], sounds)
                    for name, _, length in sounds:
                        self.assertGreaterEqual(length, len(FILES[name]) - SHORTER,
                                                f"{name} was cut short")
                    self.assertLess(sounds[2][1], heard_by_verdict,
                                    "the verdict's text came before its sound")


class PipeWireServer(HeardThrough, unittest.TestCase):
    SERVER = PipeWire


class PulseAudioServer(HeardThrough, unittest.TestCase):
    SERVER = PulseAudio


if __name__ == "__main__":
    unittest.main()
