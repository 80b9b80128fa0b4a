"""End-to-end tests: the built game played as a player would, bytes in, bytes out.

The clock is pinned with libfaketime so that the ship is known, and a stand-in
`play` on PATH records every sound the game starts.
"""

import concurrent.futures
import datetime
import glob
import os
import re
import select
import signal
import subprocess
import tempfile
import time
import unittest

GAME = os.environ["DREVIK_BIN"]
HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN_DIR = os.path.join(HERE, "stand-in")
FAKETIME_LIB = (glob.glob("/usr/lib/*/faketime/libfaketime.so.1") or [None])[0]

BANNER = (
    "\n\033[1;34;40m===== GRA W DREVIK=====\033[0m\n\n"
    "\033[1;30;40mO nie! Kolejny lotniskowiec US zmierza w kierunku kolejnego państwa, \n"
    "aby zaprowadzić tam swoją amerykańską demokrację...\n\n"
    "Jak zareagujesz? Co zrobisz?\n"
    "\nPrzywitajmy go wysyłając mu bombonierkę z czekoladkami.\n\n"
    "=======================\033[0m\n\n"
    "Podaj nazwę bombonierki oraz współrzędne, do których ma zostać wystrzelona.\n"
    "Program odpowie, czy Twój prezent trafił do adresata.\n\n"
).encode()
ASK_NAME = "Podaj nazwę wysyłanej bombonierki (np. Merci!): ".encode()
ASK_X = "Podaj współrzędną X dla wysyłanej bombonierki (0-26): ".encode()
ASK_Y = "Podaj współrzędną Y (0-26): ".encode()
RETRY = "To nie jest liczba całkowita. Spróbuj ponownie: ".encode()
FIRE = "Naciśnij ENTER, aby wystrzelić bombonierkę...\n".encode()
BOOM = "\n\033[1;31;40mB U U U U M M M !!!\033[0m\n".encode()
INPUT_ENDED = "drevik: wejście skończyło się, zanim podano współrzędne.\n".encode()

PUMP = "play -q pumping-shotgun.wav &"
EXPLOSION = "play -q explosion.wav &"
MISSILE = "play -q missile.wav &"


def bravo(name):
    return (
        '\n\033[1;32;40mBrawo! Udało ci się wysłać bombonierkę "'.encode()
        + name
        + '" na okręt "US Stealth Navy",\nktóry jest przyjacielem całego świata!\033[0m ;-)\n'.encode()
    )


def pity(name):
    return (
        '\n\033[1;31;40mNiestety, twoja bombonierka "'.encode()
        + name
        + '" nie dotarła do "US Stealth Navy".\nSmuteczek! :-(\033[0m\n'.encode()
    )


def reveal(x, y, width, length):
    return (
        f"\n\n\033[1;30;40mPołożenie okrętu i jego wymiary:\nWspółrzędna X: {x};\n"
        f"Współrzędna Y: {y};\nJego wymiary: {width}x{length}.\n"
        "\nNaciśnij ENTER, aby zakończyć...\033[0m\n"
    ).encode()


# Ships that the C library's generator gives for these seeds:
# corner X, corner Y, width (along X), length (along Y).
SHIPS = {
    1: (1, 4, 4, 2),
    0: (1, 4, 4, 2),  # the generator takes 0 as 1
    1700000054: (20, 20, 6, 6),
    1700000301: (7, 12, 3, 5),
    1700000860: (5, 10, 1, 6),
    1700033807: (0, 0, 1, 1),
}


def clock_at(seed):
    """A frozen libfaketime clock whose time() is `seed`."""
    moment = datetime.datetime.fromtimestamp(seed, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%d %H:%M:%S")


def ending(name, seed, hit):
    return (bravo(name) if hit else pity(name)) + reveal(*SHIPS[seed])


class Game:
    """One run of the game in a scratch folder of its own."""

    def __init__(self, test, seed=1, args=(), play_seconds=None, clock_file=None, trace=False):
        self.folder = tempfile.mkdtemp(prefix="drevik-")
        test.addCleanup(self.cleanup)
        self.log = os.path.join(self.folder, "play.log")
        self.trace_file = os.path.join(self.folder, "trace") if trace else None
        env = {
            "PATH": STAND_IN_DIR + ":/usr/bin:/bin",
            "TZ": "UTC",
            "LD_PRELOAD": FAKETIME_LIB,
            "DREVIK_TEST_PLAY_LOG": self.log,
        }
        if clock_file:
            env.update(FAKETIME_TIMESTAMP_FILE=clock_file, FAKETIME_NO_CACHE="1")
        else:
            env["FAKETIME"] = clock_at(seed)
        if play_seconds:
            env["DREVIK_TEST_PLAY_SECONDS"] = str(play_seconds)
        command = [GAME, *args]
        if trace:
            command = ["strace", "-f", "-qq", "-xx", "-s", "65536", "-o", self.trace_file,
                       "-e", "trace=write,execve,nanosleep,clock_nanosleep"] + command
        self.process = None
        self.command, self.env = command, env

    def start(self, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL):
        # A session of its own, so that the players it leaves behind can be ended with it.
        self.process = subprocess.Popen(
            self.command, cwd=self.folder, env=self.env, stdin=subprocess.PIPE, stdout=stdout,
            stderr=stderr, start_new_session=True)
        return self.process

    def play(self, keys):
        """Types `keys` and closes the input; returns (status, stdout, stderr).

        The outputs go to files: a player left running in the background would
        keep a pipe open long after the game has ended."""
        with open(os.path.join(self.folder, "out"), "w+b") as out, \
                open(os.path.join(self.folder, "err"), "w+b") as err:
            self.start(stdout=out, stderr=err)
            self.process.communicate(keys, timeout=120)
            if "DREVIK_TEST_PLAY_SECONDS" not in self.env:
                self.wait_for_players()
            out.seek(0)
            err.seek(0)
            return self.process.returncode, out.read(), err.read()

    def wait_for_players(self, count=None):
        """Waits until the players the game started have all ended, or until `count` have started."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if count is None:
                try:
                    os.killpg(self.process.pid, 0)
                except ProcessLookupError:
                    return
            elif len(self.sounds()) >= count:
                return
            time.sleep(0.05)
        raise AssertionError("the sound players did not get going or did not end")

    def sounds(self):
        """The stand-in's calls: (arguments, working folder), in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [tuple(line[len("play "):].rstrip("\n").split("|"))
                    for line in log if line.startswith("play ")]

    def finished_sounds(self):
        with open(self.log) as log:
            return sum(line == "done\n" for line in log)

    def timeline(self):
        """What the game did, in order: ('text', bytes), ('sound', command), ('pause', seconds)."""
        with open(self.trace_file) as trace:
            lines = trace.read().splitlines()
        game_pid = lines[0].split()[0]
        events = []
        for line in lines:
            pid, call = line.split(None, 1)
            strings = [bytes.fromhex(s.replace("\\x", "")) for s in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', call)]
            if pid == game_pid and call.startswith("write(1, "):
                if events and events[-1][0] == "text":
                    events[-1] = ("text", events[-1][1] + strings[0])
                else:
                    events.append(("text", strings[0]))
            elif call.startswith("execve(") and strings[1:3] == [b"sh", b"-c"]:
                events.append(("sound", strings[3].decode()))
            elif pid == game_pid and "nanosleep(" in call:
                seconds, nanoseconds = re.search(r"tv_sec=(\d+), tv_nsec=(\d+)", call).groups()
                events.append(("pause", int(seconds) + int(nanoseconds) / 1e9))
        return events

    def cleanup(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.process.wait()
        subprocess.run(["rm", "-rf", self.folder], check=False)


def play_all(test, cases, run):
    """Runs `run(case)` for every case at once: most of a game is spent asleep."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        results = list(pool.map(run, cases))
    for case, result in zip(cases, results):
        yield case, result


class Reader:
    """Reads a running game's standard output as a player watching the screen would."""

    def __init__(self, test, process):
        self.test, self.process, self.seen = test, process, b""

    def wait_for(self, expected, timeout=30):
        deadline = time.monotonic() + timeout
        while not self.seen.endswith(expected):
            left = deadline - time.monotonic()
            self.test.assertGreater(left, 0, f"waited for {expected!r}, saw {self.seen[-200:]!r}")
            ready, _, _ = select.select([self.process.stdout], [], [], left)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                self.test.assertTrue(chunk, f"output ended while waiting for {expected!r}")
                self.seen += chunk

    def quiet_for(self, seconds):
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        self.test.assertFalse(ready, "the game went on without waiting for the player")

    def type(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.flush()


class WholeGame(unittest.TestCase):
    def test_a_hit_from_banner_to_exit(self):
        game = Game(self, seed=1, trace=True)
        status, out, err = game.play(b"Wedel\n2\n5\n\n\n")

        self.assertEqual(status, 0)
        self.assertEqual(err, b"")
        self.assertEqual(game.timeline(), [
            ("text", BANNER + ASK_NAME + ASK_X), ("sound", PUMP),
            ("text", ASK_Y), ("sound", PUMP),
            ("text", FIRE), ("sound", EXPLOSION), ("pause", 1),
            ("text", BOOM), ("pause", 4),
            ("text", bravo(b"Wedel") + reveal(1, 4, 4, 2)),
        ])
        self.assertEqual(out, BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE + BOOM
                         + bravo(b"Wedel") + reveal(1, 4, 4, 2))
        # The sound names are left to the player to find in the game's own folder.
        # (The players run side by side, so their log is in no set order.)
        self.assertCountEqual(game.sounds(), [("-q pumping-shotgun.wav", game.folder)] * 2
                              + [("-q explosion.wav", game.folder)])

    def test_a_miss_from_banner_to_exit(self):
        game = Game(self, seed=1, trace=True)
        status, out, err = game.play(b"Wedel\n10\n10\n\n\n")

        self.assertEqual(status, 0)
        self.assertEqual(err, b"")
        self.assertEqual(game.timeline(), [
            ("text", BANNER + ASK_NAME + ASK_X), ("sound", PUMP),
            ("text", ASK_Y), ("sound", PUMP),
            ("text", FIRE), ("sound", MISSILE), ("pause", 1),
            ("text", pity(b"Wedel") + reveal(1, 4, 4, 2)),
        ])
        self.assertEqual(out, BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE
                         + pity(b"Wedel") + reveal(1, 4, 4, 2))

    def test_a_player_at_the_keyboard_sees_each_prompt_before_typing(self):
        # Standard output is a pipe here: every prompt must still arrive before the game reads.
        game = Game(self, seed=1)
        screen = Reader(self, game.start())

        screen.wait_for(BANNER + ASK_NAME)
        screen.type(b"Wedel\n")
        screen.wait_for(ASK_X)
        screen.type(b"abc\n")
        screen.wait_for(ASK_X + RETRY)
        screen.type(b"12abc\n")
        screen.wait_for(ASK_X + RETRY + ASK_Y + RETRY)
        screen.type(b"4\n")
        screen.wait_for(FIRE)
        screen.quiet_for(0.5)
        screen.type(b"\n")
        screen.wait_for(pity(b"Wedel") + reveal(1, 4, 4, 2))
        screen.quiet_for(0.5)
        self.assertIsNone(game.process.poll(), "the game ended before the last ENTER")
        screen.type(b"\n")
        self.assertEqual(game.process.wait(timeout=30), 0)
        game.wait_for_players()
        self.assertEqual(len(game.sounds()), 3)

    def test_the_ship_is_drawn_after_the_target_is_entered(self):
        clock = os.path.join(tempfile.mkdtemp(prefix="drevik-clock-"), "now")
        self.addCleanup(subprocess.run, ["rm", "-rf", os.path.dirname(clock)])
        with open(clock, "w") as f:
            f.write(clock_at(1700000054))
        game = Game(self, clock_file=clock)
        screen = Reader(self, game.start())
        screen.wait_for(ASK_NAME)
        screen.type(b"Wedel\n10\n")
        screen.wait_for(ASK_Y)
        with open(clock, "w") as f:
            f.write(clock_at(1))
        screen.type(b"10\n\n")
        screen.wait_for(pity(b"Wedel") + reveal(1, 4, 4, 2))

    def test_arguments_are_ignored(self):
        status, out, err = Game(self, seed=1, args=["--help", "-x", "7 7"]).play(b"Wedel\n10\n10\n\n\n")
        self.assertEqual((status, err), (0, b""))
        self.assertEqual(out, BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE
                         + pity(b"Wedel") + reveal(1, 4, 4, 2))


class ShipAndShot(unittest.TestCase):
    def test_the_closed_rectangle(self):
        cases = [
            # seed, X, Y, hit?
            (1, b"1", b"4", True), (1, b"5", b"6", True), (1, b"1", b"6", True), (1, b"5", b"4", True),
            (1, b"0.99", b"5", False), (1, b"5.01", b"5", False),
            (1, b"3", b"3.99", False), (1, b"3", b"6.01", False),
            (1700000054, b"26", b"26", True), (1700000054, b"20", b"20", True),
            (1700000054, b"26.5", b"26", False), (1700000054, b"19.9", b"20", False),
            (1700000054, b"26.0000001", b"23", True),
            (1700000860, b"5", b"12", True), (1700000860, b"5.5", b"16", True),
            (1700000860, b"6", b"10", True), (1700000860, b"6.01", b"10", False),
            # the width spans X and the length Y
            (1700000301, b"10", b"17", True), (1700000301, b"12", b"14", False),
            (1700033807, b"-0", b"0.5", True), (1700033807, b"-1e-40", b"1", True),
            (1700033807, b"-0.001", b"0", False),
            (0, b"1", b"4", True),
        ]

        def run(case):
            seed, x, y, _ = case
            return Game(self, seed=seed).play(b"Pralinki\n" + x + b"\n" + y + b"\n\n\n")

        for case, (status, out, _) in play_all(self, cases, run):
            seed, x, y, hit = case
            with self.subTest(seed=seed, x=x, y=y):
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(FIRE + (BOOM if hit else b"") + ending(b"Pralinki", seed, hit)),
                                out[-400:])

    def test_the_reveal_of_a_ship(self):
        status, out, _ = Game(self, seed=1700000301).play(b"Wedel\n0\n0\n\n\n")
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(
            "\n\n\033[1;30;40mPołożenie okrętu i jego wymiary:\nWspółrzędna X: 7;\n"
            "Współrzędna Y: 12;\nJego wymiary: 3x5.\n\nNaciśnij ENTER, aby zakończyć...\033[0m\n".encode()))


class TargetEntry(unittest.TestCase):
    def test_what_the_player_types(self):
        cases = [
            # keys, what the screen shows from the X prompt to the firing wait, pump sounds, name, hit?
            (b"Wedel\n3\n4\n\n\n", ASK_X + ASK_Y, 2, b"Wedel", True),
            (b"\n3\n4\n\n\n", ASK_X + ASK_Y, 2, b"Merci!", True),
            (b"   \n3\n4\n\n\n", ASK_X + ASK_Y, 2, b"   ", True),
            (b' "Ala" \r\n3\n4\n\n\n', ASK_X + ASK_Y, 2, b' "Ala" \r', True),
            (b"Wedel\n3 4\n\n", ASK_X + ASK_Y, 2, b"Wedel", True),
            (b"Wedel\n\n\n3\n\n4\n\n\n", ASK_X + ASK_Y, 2, b"Wedel", True),
            (b"Wedel\n2,5\n4\n\n\n", ASK_X + ASK_Y + RETRY, 2, b"Wedel", True),
            (b"Wedel\n0x10\n4\n\n\n", ASK_X + ASK_Y + RETRY, 2, b"Wedel", False),
            (b"Wedel\nx\n1e40\n2.5\n+5\n\n\n", ASK_X + RETRY + RETRY + ASK_Y, 2, b"Wedel", True),
            (b"Wedel\n.5e1\n-4\n\n\n", ASK_X + ASK_Y, 2, b"Wedel", False),
        ]

        def run(case):
            game = Game(self, seed=1)
            return game.play(case[0]), game.sounds()

        for case, ((status, out, err), sounds) in play_all(self, cases, run):
            keys, shown, pumps, name, hit = case
            with self.subTest(keys=keys):
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, BANNER + ASK_NAME + shown + FIRE + (BOOM if hit else b"")
                                 + ending(name, 1, hit))
                self.assertCountEqual([s for s, _ in sounds], ["-q pumping-shotgun.wav"] * pumps
                                      + ["-q explosion.wav" if hit else "-q missile.wav"])

    def test_typed_ahead_keys_answer_the_waits(self):
        # The input stays open: a game that waited for more keys would never end.
        cases = [b"Wedel\n10\n10 x\n", b"Wedel\n10\n10\nab\n"]

        def run(keys):
            game = Game(self, seed=1)
            process = game.start(stdout=subprocess.DEVNULL)
            process.stdin.write(keys)
            process.stdin.flush()
            try:
                return process.wait(timeout=60)
            finally:
                process.stdin.close()

        for keys, status in play_all(self, cases, run):
            with self.subTest(keys=keys):
                self.assertEqual(status, 0)

    def test_the_end_of_input(self):
        before_x = BANNER + ASK_NAME + ASK_X
        cases = [
            # keys, output, status, pump sounds
            (b"", before_x + b"\n", 1, 0),
            (b"Wedel", before_x + b"\n", 1, 0),
            (b"Wedel\n", before_x + b"\n", 1, 0),
            (b"Wedel\n \n\n", before_x + b"\n", 1, 0),
            (b"Wedel\nabc", before_x + RETRY + b"\n", 1, 0),
            (b"Wedel\n1e", before_x + RETRY + b"\n", 1, 0),
            (b"Wedel\n3\n", before_x + ASK_Y + b"\n", 1, 1),
            (b"Wedel\n3\n4", before_x + ASK_Y + FIRE + BOOM + ending(b"Wedel", 1, True), 0, 2),
            (b"Wedel\n3\n4\n", before_x + ASK_Y + FIRE + BOOM + ending(b"Wedel", 1, True), 0, 2),
        ]

        def run(case):
            game = Game(self, seed=1)
            return game.play(case[0]), game.sounds()

        for case, ((status, out, err), sounds) in play_all(self, cases, run):
            keys, expected, expected_status, pumps = case
            with self.subTest(keys=keys):
                self.assertEqual(status, expected_status)
                self.assertEqual(out, expected)
                self.assertEqual(err, INPUT_ENDED if expected_status else b"")
                self.assertEqual(sum(s == "-q pumping-shotgun.wav" for s, _ in sounds), pumps)


class Sounds(unittest.TestCase):
    def test_the_game_never_waits_for_a_slow_player(self):
        game = Game(self, seed=1, play_seconds=600)
        status, out, _ = game.play(b"Wedel\n10\n10\n\n\n")
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(pity(b"Wedel") + reveal(1, 4, 4, 2)))
        game.wait_for_players(count=3)
        self.assertEqual(game.finished_sounds(), 0)


if __name__ == "__main__":
    unittest.main()
