"""How a listener hears a sound, to tell whether two sounds sound the same
where their bytes differ: another SoX, another encoder, another decoder."""

import array
import math
import sys
import wave


def samples(path):
    """The sound's format (rate, channels, bits, length) and its samples."""
    with wave.open(path) as sound:
        form = (sound.getframerate(), sound.getnchannels(), 8 * sound.getsampwidth(),
                sound.getnframes())
        values = array.array("h", sound.readframes(sound.getnframes()))
    if sys.byteorder == "big":
        values.byteswap()  # WAV is little-endian
    return form, values


def decibels(power):
    return max(10 * math.log10(power / 32768**2), -60.0) if power else -60.0


def heard(values, rate):
    """What a listener hears: peak and RMS level and the level of each tenth of
    the sound (dB of full scale, floored at -60), and its brightness: the
    power-weighted RMS frequency in Hz, from the first difference (Parseval)."""
    power = sum(v * v for v in values) / len(values)
    slices = [values[i * len(values) // 10:(i + 1) * len(values) // 10] for i in range(10)]
    change = sum((b - a) ** 2 for a, b in zip(values, values[1:])) / (len(values) - 1)
    return {
        "peak": decibels(max(abs(v) for v in values) ** 2),
        "rms": decibels(power),
        "envelope": [decibels(sum(v * v for v in part) / len(part)) for part in slices],
        "brightness": rate / math.pi * math.asin(math.sqrt(change / (4 * power))),
    }


def assert_sounds_alike(test, values, like, rate, rate_of_values=None):
    """Fails `test` unless the samples `values` sound as `like` does: the
    levels within 1 dB, each tenth of the sound within 4 dB and the brightness
    within 10 %. `rate` is their sample rate, or like's alone where
    `rate_of_values` gives the other's."""
    these, those = heard(values, rate_of_values or rate), heard(like, rate)
    test.assertAlmostEqual(these["peak"], those["peak"], delta=1)
    test.assertAlmostEqual(these["rms"], those["rms"], delta=1)
    for tenth, (a, b) in enumerate(zip(these["envelope"], those["envelope"])):
        test.assertAlmostEqual(a, b, delta=4, msg=f"tenth {tenth}")
    test.assertLess(abs(these["brightness"] / those["brightness"] - 1), 0.1)
