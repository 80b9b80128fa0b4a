"""Whole games heard through a desktop's sound server: PipeWire (GNOME) and
PulseAudio (Xfce and others), each with a null sink for a speaker whose monitor
is recorded while games are played with SoX's real player, reaching the server
through ALSA's default device or SoX's PulseAudio format."""

import os
import shutil
import unittest

from gamekit import CLOCK_LIB, GAME, needs_the_build, scratch
from soundserver import (FILES, RATE, PipeWire, PlayedGame, PulseAudio, describe, heard_sounds,
                         sox_env)
from sounds_test import SOUNDS

# What "whole" forgives: the quietest end of a sound may sink below hearing
# a little earlier after the server's resampling.
SHORTER = 0.03 * RATE
ATTEMPTS = 3


# SoX's ways to the server (AUDIODRIVER): ALSA's default device and SoX's
# PulseAudio format, or, with DREVIK_SOX_DRIVERS=default, the one SoX picks
# itself, as a player gets it.
DRIVERS = os.environ.get("DREVIK_SOX_DRIVERS", "alsa,pulseaudio").split(",")


class HeardThrough:
    """The checks, for the server of a subclass, by each of SoX's ways to it."""

    SERVER = None

    def judge(self, game, hit):
        """What is wrong with what the speaker heard in `game`, or None; and
        what it heard, for the log."""
        expected = ["pumping-shotgun.wav"] * 2 + ["explosion.wav" if hit else "missile.wav"]
        sounds = heard_sounds(game.values)
        heard = "heard " + ", ".join(
            f"{name} {length} of {len(FILES[name])} samples" if name else f"? {length} samples"
            for name, _, length in sounds)
        if sounds:  # a lower bound: the text may have arrived before we looked
            heard += (f"; the last began {(game.heard_by_verdict - sounds[-1][1]) / RATE:.2f} s"
                      " before the verdict's text")
        if [name for name, _, _ in sounds] != expected:
            unlike = [f"{want}: {describe(game.values[first:], want)}"
                      for (name, first, _), want in zip(sounds, expected) if name != want]
            return f"{heard}; measured against what was expected: {unlike}", heard
        for name, _, length in sounds:
            if length < len(FILES[name]) - SHORTER:
                return f"{name} was cut short: {heard}", heard
        if sounds[2][1] >= game.heard_by_verdict:
            return f"the verdict's text came before its sound: {heard}", heard
        return None, heard

    def heard_whole(self, server, driver, hit, **game):
        """Plays a game until one is heard as it should be; fails if none is."""
        # A loaded machine may starve the speaker for a moment and garble one
        # game; a fault of the game's garbles every one.
        faults = []
        for _ in range(ATTEMPTS):
            played = PlayedGame(self, server, sox_env(driver), hit, **game)
            fault, heard = self.judge(played, hit)
            print(f"{self.SERVER.__name__} by {driver}, {'hit' if hit else 'miss'}: {heard}",
                  flush=True)
            if fault is None:
                return
            faults.append(fault)
        self.fail("\n".join(faults))

    def test_every_sound_of_a_game_is_heard_whole_in_order_before_its_verdict(self):
        server = self.SERVER(self)
        for driver in DRIVERS:
            for hit in (True, False):
                with self.subTest(driver=driver, hit=hit):
                    self.heard_whole(server, driver, hit)

    @needs_the_build("it copies the built game")
    def test_a_game_from_a_folder_that_only_its_owner_may_enter(self):
        # As a checkout in root's home: the server's user (nobody, for root)
        # may not enter it, and still hears the game that was built there.
        closed = scratch(self)
        os.chmod(closed, 0o700)
        sounds = os.path.join(closed, "sounds")
        shutil.copytree(SOUNDS, sounds)
        self.heard_whole(self.SERVER(self), DRIVERS[0], hit=True,
                         program=shutil.copy2(GAME, closed),
                         clock_lib=shutil.copy2(CLOCK_LIB, closed), sounds=sounds)


class PipeWireServer(HeardThrough, unittest.TestCase):
    SERVER = PipeWire


class PulseAudioServer(HeardThrough, unittest.TestCase):
    SERVER = PulseAudio


if __name__ == "__main__":
    unittest.main()
