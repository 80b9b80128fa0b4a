"""Whole games heard through a desktop's sound server: PipeWire (GNOME) and
PulseAudio (Xfce and others), each with a null sink for a speaker whose monitor
is recorded while games are played with SoX's real player, reaching the server
through ALSA's default device or SoX's PulseAudio format."""

import os
import unittest

from soundserver import FILES, RATE, PipeWire, PlayedGame, PulseAudio, describe, heard_sounds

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

    def play(self, server, driver, hit):
        """One game; returns what the speaker heard and how many samples it had
        heard when the verdict's text appeared."""
        game = PlayedGame(self, server, {"AUDIODRIVER": driver} if driver != "default" else {},
                          hit)
        sounds = heard_sounds(game.values)
        for name, first, _ in sounds:
            if name is None:  # what it was like, for the message
                self.unknown.append(describe(game.values[first:], "pumping-shotgun.wav"))
        return sounds, game.heard_by_verdict

    def judge(self, sounds, heard_by_verdict, hit):
        """What is wrong with what the speaker heard, or None."""
        verdict = "explosion.wav" if hit else "missile.wav"
        names = [name for name, _, _ in sounds]
        if names != ["pumping-shotgun.wav"] * 2 + [verdict]:
            return f"heard {names}: {sounds}; not known: {self.unknown}"
        for name, _, length in sounds:
            if length < len(FILES[name]) - SHORTER:
                return f"{name} was cut short: {length} samples of {len(FILES[name])}"
        if sounds[2][1] >= heard_by_verdict:
            return "the verdict's text came before its sound"
        return None

    def test_every_sound_of_a_game_is_heard_whole_in_order_before_its_verdict(self):
        server = self.SERVER(self)
        for driver in DRIVERS:
            for hit in (True, False):
                with self.subTest(driver=driver, hit=hit):
                    # A loaded machine may starve the speaker for a moment and
                    # garble one game; a fault of the game's garbles every one.
                    faults = []
                    for _ in range(ATTEMPTS):
                        self.unknown = []
                        faults.append(self.judge(*self.play(server, driver, hit), hit))
                        if faults[-1] is None:
                            break
                    else:
                        self.fail("\n".join(faults))


class PipeWireServer(HeardThrough, unittest.TestCase):
    SERVER = PipeWire


class PulseAudioServer(HeardThrough, unittest.TestCase):
    SERVER = PulseAudio


if __name__ == "__main__":
    unittest.main()
