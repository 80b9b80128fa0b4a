"""A soak of the real binary: a few hundred random inputs, each played whole.

Every game must end in bounded time with status 0 or 1, never by a signal,
and print exactly what a model of the reading rules predicts, verdict included,
for the ship that the game itself reveals. The clock runs a hundred times fast,
so that ships differ and the pauses are short."""

import concurrent.futures
import os
import random
import re
from fractions import Fraction
import unittest

from gamekit import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, RETRY, Game, bravo, pity,
                     reveal)

WHITE_SPACE = b" \t\n\v\f\r"
MANTISSA = re.compile(rb"([+-]?)(\d*)(?:\.(\d*))?")
EXPONENT = re.compile(rb"[eE]([+-]?)(\d*)")
SMALLEST_NORMAL = Fraction(1, 2**126)
LARGEST = Fraction((2**24 - 1) * 2**104)
REVEALED = re.compile(r"Współrzędna X: (\d+);\nWspółrzędna Y: (\d+);\nJego wymiary: (\d+)x(\d+)\."
                      .encode())


def nearest_single(value):
    """The single-precision value nearest to the exact fraction `value` ≥ 0, ties to
    even, with IEEE 754's gradual underflow; None when it rounds past the largest."""
    if value == 0:
        return Fraction(0)
    # 24 bits of mantissa, or fewer below the smallest normal value
    exponent = max(value.numerator.bit_length() - value.denominator.bit_length() - 24, -149)
    while value >= Fraction(2) ** (exponent + 24):
        exponent += 1
    while exponent > -149 and value < Fraction(2) ** (exponent + 23):
        exponent -= 1
    scaled = value / Fraction(2) ** exponent
    mantissa, rest = divmod(scaled.numerator, scaled.denominator)
    if 2 * rest > scaled.denominator or (2 * rest == scaled.denominator and mantissa % 2):
        mantissa += 1
    rounded = mantissa * Fraction(2) ** exponent
    return None if rounded > LARGEST else rounded


def single(sign, whole, fraction, exponent):
    """A complete run, in its parts, as the game takes it, rounded once from the
    decimal, exactly: None when it is out of range, 0 below the smallest normal value."""
    digits = (whole + (fraction or b"")).lstrip(b"0")
    if not digits:
        return 0.0
    exponent = int(exponent or 0) - len(fraction or b"")
    magnitude = len(digits) + exponent  # the value lies in [10^(magnitude-1), 10^magnitude)
    if magnitude > 40:
        return None
    if magnitude < -50:
        return 0.0
    # Digits past the 200th cannot move the rounding, but whether any of them is
    # not 0 can: it stays as one sticky digit.
    if len(digits) > 200:
        exponent += len(digits) - 201
        digits = digits[:200] + (b"1" if digits[200:].strip(b"0") else b"0")
    value = nearest_single(int(digits) * Fraction(10) ** exponent)
    if value is None:
        return None
    if value < SMALLEST_NORMAL:
        return 0.0
    return -float(value) if sign == b"-" else float(value)


def read_number(keys, at):
    """The number prompt: (number or None at the end of input, where reading stopped, retries)."""
    retries = 0
    while True:
        while at < len(keys) and keys[at] in WHITE_SPACE:
            at += 1
        if at == len(keys):
            return None, at, retries
        mantissa = MANTISSA.match(keys, at)
        sign, whole, fraction = mantissa.groups()
        end, complete, exponent = mantissa.end(), bool(whole or fraction), None
        found = EXPONENT.match(keys, end) if complete else None
        if found:
            end, complete, exponent = found.end(), bool(found.group(2)), found.group(1) + found.group(2)
        number = single(sign, whole, fraction, exponent) if complete else None
        if number is not None:
            return number, end, retries
        retries += 1
        line_end = keys.find(b"\n", end)
        at = len(keys) if line_end < 0 else line_end + 1


def predicted(keys, ship):
    """What the game prints for `keys`, and its status; `ship` is the one it revealed."""
    line_end = keys.find(b"\n")
    name = (keys if line_end < 0 else keys[:line_end]) or b"Merci!"
    at = len(keys) if line_end < 0 else line_end + 1
    out = BANNER + ASK_NAME + ASK_X
    aim = []
    for prompt in (b"", ASK_Y):
        out += prompt
        number, at, retries = read_number(keys, at)
        out += RETRY * retries
        if number is None:
            return out + b"\n", 1
        aim.append(number)
    if ship is None:
        return out + FIRE, 0
    x, y, width, length = ship
    hit = x <= aim[0] <= x + width and y <= aim[1] <= y + length
    return out + FIRE + (BOOM + bravo(name) if hit else pity(name)) + reveal(*ship), 0


def near_halfway(rng):
    """A decimal on the halfway point between a whole number that a ship's edge
    may lie on and the float next to it, or a hair to either side: rounding
    through double instead of straight to single precision gets these wrong."""
    edge = rng.randrange(1, 27)
    step = Fraction(1, 2 ** (24 - edge.bit_length()))  # from the edge to the float above
    if rng.randrange(2):
        halfway = edge + step / 2
    else:
        halfway = edge - (step / 4 if edge & (edge - 1) == 0 else step / 2)
    units = int(halfway * 10**40) + rng.choice((-1, 0, 1))
    return b"%d.%040d" % divmod(units, 10**40)


def random_keys(rng):
    kind = rng.randrange(6)
    if kind == 5:
        return b"Wedel\n%s\n%s\n\n" % (near_halfway(rng), near_halfway(rng))
    if kind == 0:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(200)))
    if kind == 1:
        return b"".join(rng.choice([b"1", b"7", b"26", b"0", b"-", b"+", b".", b",", b"e", b"E", b"x",
                                    b"inf", b"nan", b"a", b" ", b"\t", b"\r", b"\0", b"\n", b"\n\n"])
                        for _ in range(rng.randrange(60)))
    if kind == 2:
        lines = [rng.choice([b"", b"Wedel", b"   ", b"\0\0"])]
        for _ in range(rng.randrange(6)):
            lines.append(rng.choice([
                str(rng.uniform(-5, 30)).encode(), str(rng.randrange(-3, 30)).encode(),
                b"%de%d" % (rng.randrange(10), rng.randrange(-45, 45)), b"", b"1e", b"2,5",
                b"0x10", b"12abc", b"3 4", b". 5", b"-0", b"26.0000001"]))
        return b"\n".join(lines) + rng.choice([b"", b"\n", b"\n\n\n"])
    if kind == 3:
        # a very long line, as a name or as a number
        long_line = rng.choice([b"9", b"0", b"a", b"1."]) * rng.randrange(1000, 200_000)
        return rng.choice([long_line + b"\n3\n4\n\n", b"Wedel\n" + long_line + b"\n3\n4\n\n"])
    return rng.choice([b"", b"\n", b"\n\n", b"Wedel", b"Wedel\n", b"Wedel\n5", b"\n5\n5"])


class Soak(unittest.TestCase):
    def test_random_input_never_hangs_crashes_or_lies(self):
        seed = int(os.environ.get("DREVIK_SOAK_SEED", "20261215"))
        rng = random.Random(seed)
        inputs = [random_keys(rng) for _ in range(300)]

        def run(keys):
            game = Game(self, clock="1797336000 x100", output_limit=10_000_000)
            return game.play(keys, timeout=300)

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(run, inputs))

        for number, (keys, (status, out, _)) in enumerate(zip(inputs, results)):
            with self.subTest(seed=seed, number=number, keys=keys[:80]):
                self.assertIn(status, (0, 1))
                revealed = REVEALED.search(out)
                ship = tuple(map(int, revealed.groups())) if revealed else None
                self.assertEqual((out, status), predicted(keys, ship))


if __name__ == "__main__":
    unittest.main()
