"""A soak of the real binary: a few hundred random inputs, each played whole.

Every game must end in bounded time with status 0 or 1, never by a signal,
and print exactly what a model of the reading rules predicts, verdict included,
for the ship that the game itself reveals. The clock runs a hundred times fast,
so that ships differ and the pauses are short."""

import concurrent.futures
import math
import os
import random
import re
import struct
import unittest

from gamekit import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, RETRY, Game, bravo, pity,
                     reveal)

WHITE_SPACE = b" \t\n\v\f\r"
MANTISSA = re.compile(rb"[+-]?(\d*)(?:\.(\d*))?")
EXPONENT = re.compile(rb"[eE][+-]?(\d*)")
SMALLEST_NORMAL = 1.1754943508222875e-38
REVEALED = re.compile(r"Współrzędna X: (\d+);\nWspółrzędna Y: (\d+);\nJego wymiary: (\d+)x(\d+)\."
                      .encode())


def single(run):
    """The run as single precision, or None when it is out of range."""
    try:
        value = struct.unpack("f", struct.pack("f", float(run)))[0]
    except OverflowError:
        return None
    if math.isinf(value):
        return None
    return 0.0 if abs(value) < SMALLEST_NORMAL else value


def read_number(keys, at):
    """The number prompt: (number or None at the end of input, where reading stopped, retries)."""
    retries = 0
    while True:
        while at < len(keys) and keys[at] in WHITE_SPACE:
            at += 1
        if at == len(keys):
            return None, at, retries
        mantissa = MANTISSA.match(keys, at)
        end, complete = mantissa.end(), bool(mantissa.group(1) or mantissa.group(2))
        if complete:
            exponent = EXPONENT.match(keys, end)
            if exponent:
                end, complete = exponent.end(), bool(exponent.group(1))
        number = single(keys[at:end]) if complete else None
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


def random_keys(rng):
    kind = rng.randrange(5)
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
            game = Game(self, clock="@2026-12-15 12:00:00 x100", output_limit=10_000_000)
            return game.play(keys, timeout=60)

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
