"""Whole games against the built binary: exact output, sounds, pauses, the
ship's rectangle, what the player types and the end of input."""

import os
import pty
import subprocess
import tty
import unittest

from gamekit import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, DATADIR, EXPLOSION, FIRE, HERE,
                     INPUT_ENDED, INSTALLED, LAUNCHER_NEEDS, MISSILE, NULL_SOUND_DEVICE, PUMP,
                     READ_FAILED, RETRY, WRITE_FAILED, Game, Reader, bravo, commands, ending,
                     home_with_asoundrc, needs_the_build, pity, play_all, reveal, scratch,
                     skip_unless_built_for_here)


class WholeGame(unittest.TestCase):
    def test_a_hit_and_a_miss_from_banner_to_exit(self):
        entry = [("text", BANNER + ASK_NAME + ASK_X), ("sound", PUMP),
                 ("text", ASK_Y), ("sound", PUMP), ("text", FIRE)]
        cases = [
            # keys, what the game does after the firing wait, the sound it starts
            (b"Wedel\n2\n5\n\n\n", [("sound", EXPLOSION), ("pause", 1), ("text", BOOM), ("pause", 4),
                                     ("text", bravo(b"Wedel") + reveal(1, 4, 4, 2))],
             "-q explosion.wav"),
            (b"Wedel\n10\n10\n\n\n", [("sound", MISSILE), ("pause", 1),
                                       ("text", pity(b"Wedel") + reveal(1, 4, 4, 2))],
             "-q missile.wav"),
        ]

        def run(case):
            game = Game(self, seed=1, trace=True)
            return game, game.play(case[0])

        for (keys, verdict, sound), (game, (status, out, err)) in play_all(cases, run):
            with self.subTest(sound=sound):
                self.assertEqual((status, err), (0, b""))
                # Each text is written out before the sound or pause that follows it.
                self.assertEqual(game.timeline(), entry + verdict)
                self.assertEqual(out, b"".join(text for kind, text in entry + verdict
                                               if kind == "text"))
                # The sound names are left to the player to find in the game's own
                # folder: an installed game's launcher moves to its sounds first.
                # (The players run side by side, so their log is in no set order.)
                folder, found = ((os.path.join(INSTALLED, DATADIR), "found") if INSTALLED
                                 else (game.folder, "missing"))
                self.assertCountEqual(
                    [(arguments, os.path.realpath(where), state)
                     for arguments, where, state in game.sounds()],
                    [("-q pumping-shotgun.wav", os.path.realpath(folder), found)] * 2
                    + [(sound, os.path.realpath(folder), found)])
                # The game and all it starts keep the clock to themselves.
                self.assertEqual(game.shared_memory(), [])

    def test_a_player_at_the_keyboard_sees_each_prompt_before_typing(self):
        # Standard output is a pipe here: every prompt must still arrive before the game reads.
        game = Game(self, seed=1)
        screen = Reader(self, game)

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
        self.assertEqual(game.wait(), 0)
        game.wait_for_players()
        self.assertEqual(len(game.sounds()), 3)

    def test_the_ship_is_drawn_after_the_target_is_entered(self):
        clock = os.path.join(scratch(self), "now")
        with open(clock, "w") as f:
            f.write("1700000054")
        game = Game(self, clock_file=clock)
        screen = Reader(self, game)
        screen.wait_for(ASK_NAME)
        screen.type(b"Wedel\n10\n")
        screen.wait_for(ASK_Y)
        with open(clock, "w") as f:
            f.write("1")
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
            # a decimal next to the halfway point between the edge and the float
            # beyond it is rounded once, and stays on its own side of that point
            (1700000860, b"6.0000002384185791015625", b"12", True),
            (1700000860, b"6.00000023841857910156250001", b"12", False),
            (1700000860, b"6.00000023841857910156249999", b"12", True),
            (1700000860, b"4.99999976158142089843749999", b"12", False),
            # the width spans X and the length Y
            (1700000301, b"10", b"17", True), (1700000301, b"12", b"14", False),
            (1700033807, b"-0", b"0.5", True), (1700033807, b"-1e-40", b"1", True),
            (1700033807, b"-0.001", b"0", False),
            (0, b"1", b"4", True),
        ]

        def run(case):
            seed, x, y, _ = case
            return Game(self, seed=seed).play(b"Pralinki\n" + x + b"\n" + y + b"\n\n\n")

        for case, (status, out, _) in play_all(cases, run):
            seed, x, y, hit = case
            with self.subTest(seed=seed, x=x, y=y):
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(FIRE + (BOOM if hit else b"") + ending(b"Pralinki", seed, hit)),
                                out[-400:])

    def test_a_clock_past_2038(self):
        # The seed is the clock's low 32 bits, on every build: a 32-bit time_t
        # would fail there and give every game the same ship.
        seconds = [2**31, 2240611200, 2**32 + 1]

        def run(second):
            return Game(self, seed=second).play(b"Wedel\n30\n30\n\n\n")

        for second, (status, out, _) in play_all(seconds, run):
            with self.subTest(second=second):
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(ending(b"Wedel", second, False)), out[-200:])

    def test_the_reveal_of_a_ship(self):
        status, out, _ = Game(self, seed=1700000301).play(b"Wedel\n0\n0\n\n\n")
        self.assertEqual(status, 0)
        self.assertTrue(out.endswith(
            "\n\n\033[1;90;40mPołożenie okrętu i jego wymiary:\nWspółrzędna X: 7;\n"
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

        for case, ((status, out, err), sounds) in play_all(cases, run):
            keys, shown, pumps, name, hit = case
            with self.subTest(keys=keys):
                self.assertEqual((status, err), (0, b""))
                self.assertEqual(out, BANNER + ASK_NAME + shown + FIRE + (BOOM if hit else b"")
                                 + ending(name, 1, hit))
                self.assertCountEqual([s[0] for s in sounds], ["-q pumping-shotgun.wav"] * pumps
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
                return game.wait()
            finally:
                process.stdin.close()

        for keys, status in play_all(cases, run):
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

        for case, ((status, out, err), sounds) in play_all(cases, run):
            keys, expected, expected_status, pumps = case
            with self.subTest(keys=keys):
                self.assertEqual(status, expected_status)
                self.assertEqual(out, expected)
                self.assertEqual(err, INPUT_ENDED if expected_status else b"")
                self.assertEqual(sum(s[0] == "-q pumping-shotgun.wav" for s in sounds), pumps)


    def test_the_end_of_input_message_starts_a_line_on_a_shared_screen(self):
        # On a terminal both streams show on one screen, in the order written.
        status, out, _ = Game(self, seed=1).play(b"Wedel\n3", one_stream=True)
        self.assertEqual((status, out), (1, BANNER + ASK_NAME + ASK_X + ASK_Y + b"\n" + INPUT_ENDED))


class Sounds(unittest.TestCase):
    def test_the_game_never_waits_for_a_slow_player(self):
        def run(keys):
            game = Game(self, seed=1, play_seconds=600)
            result = game.play(keys, players_end=False)
            game.wait_for_players(count=3)
            return result, game.finished_sounds()

        cases = [(b"Wedel\n3\n5\n\n\n", True), (b"Wedel\n10\n10\n\n\n", False)]
        for (keys, hit), ((status, out, _), finished) in play_all(cases, lambda c: run(c[0])):
            with self.subTest(hit=hit):
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(FIRE + (BOOM if hit else b"") + ending(b"Wedel", 1, hit)))
                self.assertEqual(finished, 0)


class Faults(unittest.TestCase):
    """Whatever goes wrong around it, the game's screen and status stay the same."""

    def assert_unchanged(self, result, hit=False, name=b"Wedel"):
        status, out, _ = result
        self.assertEqual(status, 0)
        self.assertEqual(out, BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE + (BOOM if hit else b"")
                         + ending(name, 1, hit))

    def test_no_player_on_the_path(self):
        game = Game(self, seed=1, path=commands(self, *LAUNCHER_NEEDS))
        result = game.play(b"Wedel\n3\n5\n\n\n")
        self.assert_unchanged(result, hit=True)
        self.assertEqual(result[2].count(b"play: not found"), 3)

    @needs_the_build("the installed game always finds its sounds")
    def test_no_sound_files(self):
        game = Game(self, seed=1, stand_in=False, home=home_with_asoundrc(self, NULL_SOUND_DEVICE))
        result = game.play(b"Wedel\n10\n10\n\n\n")
        self.assert_unchanged(result)
        self.assertEqual(result[2].count(b"can't open input file"), 3)

    def test_input_from_dev_null_or_closed(self):
        close_input = ["sh", "-c", 'exec "$@" <&-', "sh"]
        for wrapper, stdin in [((), subprocess.DEVNULL), (close_input, None)]:
            with self.subTest(closed=bool(wrapper)):
                game = Game(self, seed=1, wrapper=wrapper)
                status, out, err = game.play(None, stdin=stdin)
                self.assertEqual((status, out, err),
                                 (1, BANNER + ASK_NAME + ASK_X + b"\n", INPUT_ENDED))
                self.assertEqual(game.sounds(), [])

    def test_output_or_input_that_fails_is_no_success(self):
        played = BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE + BOOM + ending(b"Wedel", 1, True)
        cases = [
            # what fails, stdin, stdout, stderr, status, what the game writes, what it says, sounds
            ("output to a full disk", b"Wedel\n3\n5\n\n\n", "/dev/full", "file", 1, None,
             WRITE_FAILED + b"No space left on device\n", 0),
            ("output closed", b"Wedel\n3\n5\n\n\n", "closed", "file", 1, None,
             WRITE_FAILED + b"Bad file descriptor\n", 0),
            ("a folder as input", "/", "file", "file", 1, BANNER + ASK_NAME + ASK_X + b"\n",
             READ_FAILED + b"Is a directory\n", 0),
            # A terminal whose window has closed fails every read of its other end.
            ("the terminal gone before the name", ("tty", b""), "file", "file", 1,
             BANNER + ASK_NAME + ASK_X + b"\n", READ_FAILED + b"Input/output error\n", 0),
            ("the terminal gone at the firing wait", ("tty", b"Wedel\n3\n5\n"), "file", "file", 1,
             BANNER + ASK_NAME + ASK_X + ASK_Y + FIRE, READ_FAILED + b"Input/output error\n", 2),
            ("the terminal gone at the last wait", ("tty", b"Wedel\n3\n5\n\n"), "file", "file",
             1, played, READ_FAILED + b"Input/output error\n", 3),
            # Standard error is where failures are told; its own failure changes nothing.
            ("standard error full, a whole game", b"Wedel\n3\n5\n\n\n", "file", "/dev/full", 0,
             played, None, 3),
            ("standard error full, the input ended", b"Wedel\n", "file", "/dev/full", 1,
             BANNER + ASK_NAME + ASK_X + b"\n", None, 0),
        ]

        def terminal_with(keys):
            """The terminal's own end, as a terminal program reads it, once its other
            end has typed `keys` and closed."""
            ours, theirs = pty.openpty()
            tty.setraw(theirs)
            os.write(theirs, keys)
            os.close(theirs)
            return ours

        def run(case):
            _, keys, stdout, stderr, *_ = case
            game = Game(self, seed=1,
                        wrapper=["sh", "-c", 'exec "$@" >&-', "sh"] if stdout == "closed" else ())
            # What the game writes goes to a file of the test's, or to /dev/full;
            # a closed standard output is closed by the wrapper.
            streams = [open(os.path.join(game.folder, kind), "w+b") if where == "file"
                       else open("/dev/full", "wb") if where == "/dev/full" else None
                       for kind, where in (("out", stdout), ("err", stderr))]
            if isinstance(keys, tuple):
                stdin = terminal_with(keys[1])
            elif isinstance(keys, str):
                stdin = os.open(keys, os.O_RDONLY)
            else:
                stdin = subprocess.PIPE
            process = game.start(stdin=stdin, stdout=streams[0], stderr=streams[1])
            if stdin == subprocess.PIPE:
                process.communicate(keys, timeout=600)
            else:
                os.close(stdin)
                process.wait(timeout=600)
            game.wait_for_players()
            shown = []
            for stream, where in zip(streams, (stdout, stderr)):
                if where == "file":
                    stream.seek(0)
                shown.append(stream.read() if where == "file" else None)
                if stream is not None:
                    stream.close()
            return process.returncode, *shown, len(game.sounds())

        for case, (status, out, err, sounds) in play_all(cases, run):
            what, _, _, _, *expected = case
            with self.subTest(what):
                self.assertEqual([status, out, err, sounds], expected)

    def test_output_that_stops_anywhere(self):
        # A disk that fills up mid-game: the output file takes the first `cut`
        # bytes and refuses the rest. Each message is cut where it begins, one
        # byte into it and, for the last, one byte short of its end. A write
        # left to a flush inside a read would fail unseen there; the rest of a
        # cut message dropped, or left for the next, would go on to its sounds
        # and pauses, or end the game as a success.
        keys = b"Wedel\nabc\n3\n5\n\n\n"
        uncut = Game(self, seed=1, trace=True)
        self.assertEqual(uncut.play(keys)[0], 0)
        timeline = uncut.timeline(each_write=True)
        # Each cut, with the sounds started before the message that it stops.
        cuts, written, sounds = [], 0, []
        last = max(i for i, (kind, _) in enumerate(timeline) if kind == "text")
        for i, (kind, what) in enumerate(timeline):
            if kind == "text":
                into = {0, 1} | ({len(what) - 1} if i == last else set())
                cuts += [(written + n, list(sounds)) for n in sorted(into - {len(what)})]
                written += len(what)
            elif kind == "sound":
                sounds.append(what.split(" ", 1)[1].rstrip(" &"))
        whole = b"".join(what for kind, what in timeline if kind == "text")
        self.assertEqual(whole, BANNER + ASK_NAME + ASK_X + RETRY + ASK_Y + FIRE + BOOM
                         + ending(b"Wedel", 1, True))

        def run(cut):
            game = Game(self, seed=1, output_limit=cut[0], trace=True)
            # Standard error is a pipe, which the cap on files leaves alone.
            with open(os.path.join(game.folder, "out"), "w+b") as out:
                process = game.start(stdout=out, stderr=subprocess.PIPE)
                _, err = process.communicate(keys, timeout=600)
                out.seek(0)
                result = process.returncode, out.read(), err
            return (result, [arguments for arguments, *_ in game.sounds()],
                    game.timeline(after_a_short_write=True))

        for (cut, started), ((status, out, err), sounds, after) in play_all(cuts, run):
            with self.subTest(cut=cut, next_write=whole[cut:cut + 30]):
                self.assertEqual((status, out, err),
                                 (1, whole[:cut], WRITE_FAILED + b"File too large\n"))
                self.assertCountEqual(sounds, started)
                # At most the write of the rest, which fails: no sound, no pause, no read.
                self.assertEqual([kind for kind, _ in after], ["text"] * len(after))
                self.assertLessEqual(len(after), 1)


@needs_the_build("valgrind checks the game built here; the installed one is started by a shell")
class Memcheck(unittest.TestCase):
    def setUp(self):
        skip_unless_built_for_here(self, "valgrind")

    def test_whole_games_under_valgrind(self):
        valgrind = ["valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                    "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                    "--suppressions=" + os.path.join(HERE, "valgrind.supp")]
        cases = [
            (b"Wedel\n3\n5\n\n\n", 0, FIRE + BOOM + ending(b"Wedel", 1, True), b""),
            (b"A name long enough to live on the heap, not in the string itself\n3\n", 1,
             ASK_Y + b"\n", INPUT_ENDED),
        ]

        def run(case):
            return Game(self, seed=1, wrapper=valgrind).play(case[0])

        for (keys, expected_status, ending_, expected_err), (status, out, err) in play_all(
                cases, run):
            with self.subTest(status=expected_status):
                self.assertEqual((status, err), (expected_status, expected_err))
                self.assertTrue(out.endswith(ending_))


if __name__ == "__main__":
    unittest.main()
