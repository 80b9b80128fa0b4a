"""The installed game played by ear in a terminal, as a blind player plays it:
keys alone, each once what came before has been spoken. Under Orca in
gnome-terminal (tests/screenreader.py), started from the menu entry as a
desktop's menu starts it, and typed into a terminal already open; and under
fenrir, the console's screen reader, in its PTY mode. What was spoken is
judged as for the page (tests/by_ear_test.py): each line of the game heard
once, in order, soon after it shows, and the player's own line not read back."""

import os
import subprocess
import tempfile
import time
import unittest

from gamekit import (BINDIR, CLOCK_LIB, SHIPS, STAND_IN_DIR, install, needs_the_build,
                     scratch)
from screenreader import Fenrir as FenrirReader
from screenreader import (WORDS_A_SECOND, ScreenReader, heard, holds, judge, lines,
                          orca_version)
from texts import ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, RETRY, bravo, pity, reveal

# How soon a text must be heard once it shows, in seconds.
PROMPTLY = 3
# How soon the story must be heard once the game is started.
STARTED = 10

# Two games: a hit, with the clock at 1 (the ship at 1,4 sized 4x2), and a miss
# with a retry (the ship at 7,12 sized 3x5). Each answer, with what the game
# shows after its Enter and how many seconds after it.
HIT = (1, [("Wedel", [(ASK_X, 0)]), ("3", [(ASK_Y, 0)]), ("5", [(FIRE, 0)]),
           ("", [(BOOM, 1), (bravo(b"Wedel"), 5), (reveal(1, 4, 4, 2), 5)])])
MISS = (1700000301, [("Wedel", [(ASK_X, 0)]), ("abc", [(RETRY, 0)]), ("0", [(ASK_Y, 0)]),
                     ("0", [(FIRE, 0)]), ("", [(pity(b"Wedel"), 1), (reveal(7, 12, 3, 5), 1)])])
# The miss with the clock of the hit: a terminal's program already running
# gives the games it opens its own environment (xfce4-terminal's does), clock
# and all.
MISS_AT_HITS_CLOCK = (HIT[0], MISS[1][:-1] + [("", [(pity(b"Wedel"), 1),
                                                    (reveal(*SHIPS[HIT[0]]), 1)])])


def texts(game):
    """Everything the game writes in `game`, in order."""
    return [BANNER, ASK_NAME] + [text for _, shown in game[1] for text, _ in shown]


class Player:
    """What a player does and hears, with the screen reader behind `reader`
    (its `said()`, `since()`, `listen()` and keys); `test` judges."""

    def __init__(self, test, reader):
        self.test, self.reader, self.report = test, reader, []

    def heard_within(self, since, parts, limit, cause):
        """Each line of `parts`, each part with the seconds after `since` at
        which it shows, is heard from `since` on within `limit` of showing,
        or of the reader's end of saying the lines of `parts` before it."""
        expected = [line for part, _ in parts for line in lines(part)]
        for part, after in parts:
            for line in lines(part):
                said = self.reader.wait_for(
                    lambda said: any(holds(u, line) for u in said if u.when >= since),
                    f"after {cause}, {line!r} was never heard", timeout=after + limit + 30)
                when = next(u.when for u in said if u.when >= since and holds(u, line))
                # A reader given the game's texts in two reads (fenrir, on a
                # busy machine) says the second once it has said the first:
                # the player hears one text after the other, and no wait.
                busy = max((u.when + u.words / WORDS_A_SECOND for u in said
                            if since <= u.when < when and any(holds(u, e) for e in expected)),
                           default=0)
                ready = max(since + after, busy)
                self.report.append(f"{cause}: {line[:40]!r} heard {when - since:.2f} s after it"
                                   + (f", {when - busy:.2f} s after the text before it"
                                      if busy > since + after else ""))
                self.test.assertLessEqual(when - ready, limit, f"{line!r} heard late")

    def answer(self, line, shown):
        """Types a line and Enter once what came before has been heard, and
        expects the game's answer heard; the line is not read back."""
        self.reader.listen(self.last)
        typed = self.reader.type(line)
        time.sleep(0.3)  # a typist's pause before Enter
        entered = self.reader.key("Return")
        self.heard_within(entered, shown, PROMPTLY, f"Enter after {line!r}")
        self.last = entered
        said = self.reader.since(typed)
        enter = next((i for i, u in enumerate(said) if heard(u).lower() == "return"), 0)
        for u in said[enter + 1:]:
            if heard(line):
                self.test.assertNotEqual(heard(u), heard(line), f"{line!r} was read back")

    def play(self, started, game, cause):
        """A whole game from its start at `started`, to its last prompt."""
        self.heard_within(started, [(BANNER, 0), (ASK_NAME, 0)], STARTED, cause)
        self.last = started
        for line, shown in game[1]:
            self.answer(line, shown)
        self.reader.listen(self.last)

    def tell(self, origin):
        print("\nspoken, seconds from the first game's start:", flush=True)
        for u in self.reader.said():
            if u.when >= origin:
                print(f"  {u.when - origin:7.2f} {heard(u)[:100]!r}", flush=True)
        print("\n".join(self.report), flush=True)


class UnderOrca:
    """Orca and a terminal on a display of their own, with the desktop's
    switch for its screen reader on, as its player turns it on; a subclass
    names the terminal, its windows' class, and how a menu starts it."""

    TERMINAL = None

    def menu_start(self, entry):
        """The command that a menu's start of the entry runs: GLib's own."""
        return [self.TERMINAL, "-x", "drevik"]

    def setUp(self):
        self.reader = ScreenReader(self)
        subprocess.run(["gsettings", "set", "org.gnome.desktop.a11y.applications",
                        "screen-reader-enabled", "true"],
                       env=self.reader.env, check=True, capture_output=True)
        self.prefix = install(scratch(self))
        self.entry = os.path.join(self.prefix, "share/applications/drevik.desktop")
        self.player = Player(self, self.reader)
        self.origin = time.time()
        self.addCleanup(self.tell)

    def tell(self):
        folder = os.environ.get("DREVIK_BY_EAR_LOGS", tempfile.gettempdir())
        os.makedirs(folder, exist_ok=True)
        self.reader.keep_log(os.path.join(
            folder, f"orca-{type(self).__name__}-{self._testMethodName}.log"))
        self.player.tell(self.origin)

    def env(self, clock):
        return {"PATH": f"{os.path.join(self.prefix, BINDIR)}:{STAND_IN_DIR}:/usr/bin:/bin",
                "XDG_DATA_DIRS": os.path.join(self.prefix, "share") + ":/usr/share",
                "LD_PRELOAD": CLOCK_LIB, "DREVIK_TEST_CLOCK": str(clock),
                "DREVIK_TEST_PLAY_LOG": os.path.join(self.reader.home, "play.log")}

    def windows(self):
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                               self.TERMINAL], env=self.reader.env, capture_output=True,
                              text=True).stdout.split()

    def wait_until_closed(self, others):
        """Waits until only the `others` windows of the terminal are left."""
        deadline = time.monotonic() + 30
        while set(self.windows()) - others:
            self.assertLess(time.monotonic(), deadline, "the terminal stayed open after the end")
            time.sleep(0.2)

    def from_the_menu(self, game):
        others = set(self.windows())
        started = time.time()
        self.reader.start(self.menu_start(self.entry), env=self.env(game[0]))
        self.player.play(started, game, "the start from the menu")
        ended = self.reader.key("Return")
        self.wait_until_closed(others)
        judge(self, [u for u in self.reader.since(started)], texts(game))
        # What Orca says of the window left, heard out before the next key.
        self.reader.listen(ended)

    def test_two_games_from_the_menu(self):
        if orca_version() == 48:
            # Now and then it takes the window of a terminal's program just
            # started for what is left of one that ended, and reads nothing
            # of it: the next test plays what its players are told.
            self.skipTest("Orca 48 may read nothing of a new terminal program's window")
        self.from_the_menu(HIT)
        self.from_the_menu(MISS)

    def test_two_games_from_the_menu_with_a_terminal_open(self):
        """With a window of the terminal kept open, in whose program the
        menu's games open, as doc/screen-reader.md tells Orca 48's players."""
        if orca_version() != 48:
            self.skipTest("only Orca 48's players are told to keep a terminal open")
        self.open_a_terminal(HIT[0])
        self.from_the_menu(HIT)
        self.from_the_menu(MISS_AT_HITS_CLOCK)

    def open_a_terminal(self, clock):
        """A terminal window with a shell, as a player opens one, once Orca
        has read it."""
        opened = time.time()
        self.reader.start([self.TERMINAL], env=self.env(clock))
        # The window's shell prompt (a user's ends in $, root's in #), which
        # Orca 43 and 48 say after "Terminal", and Orca 51 after the title.
        prompt = ["$", "#"]
        self.reader.wait_for(lambda said: said[self.reader.started:],
                             "Orca said nothing of the new window", timeout=60)
        deadline = time.monotonic() + PROMPTLY
        while not any(p in u for u in self.reader.since(opened) for p in prompt):
            if time.monotonic() > deadline:
                # On a busy machine the shell may write its prompt before the
                # window has the focus, and Orca 43 drops it. The player, who
                # heard the window but no prompt, reads the current line:
                # KP_8 on Orca's desktop layout (KP_Up with Num Lock off), as
                # doc/screen-reader.md says.
                self.player.report.append("no prompt heard with the window: KP_8 pressed")
                self.reader.key("KP_Up")
                break
            time.sleep(0.1)
        self.reader.settle(prompt)
        self.reader.listen(opened)

    def test_typed_into_an_open_terminal(self):
        self.open_a_terminal(HIT[0])
        self.reader.type("drevik")
        started = self.reader.key("Return")
        self.player.play(started, HIT, "Enter after 'drevik'")
        ended = self.reader.key("Return")
        judge(self, [u for u in self.reader.since(started) if u.when < ended], texts(HIT))


@needs_the_build("installs the game, with its menu entry, into a folder of its own")
class GnomeTerminal(UnderOrca, unittest.TestCase):
    TERMINAL = "gnome-terminal"

    def menu_start(self, entry):
        # The installed entry itself, as GNOME's menu starts it.
        return ["gio", "launch", entry]


# The other terminals that Orca reads: tools/try-by-ear plays them.
@needs_the_build("installs the game, with its menu entry, into a folder of its own")
class MateTerminal(UnderOrca, unittest.TestCase):
    TERMINAL = "mate-terminal"


@needs_the_build("installs the game, with its menu entry, into a folder of its own")
class XfceTerminal(UnderOrca, unittest.TestCase):
    TERMINAL = "xfce4-terminal"


@needs_the_build("installs the game into a folder of its own")
class Fenrir(unittest.TestCase):
    """fenrir, the console's screen reader, in its PTY mode, as a console
    player has it; its speech noted by a stand-in synthesizer."""

    def test_a_game_typed_at_the_console(self):
        prefix = install(scratch(self))
        reader = FenrirReader(self, {
            "PATH": f"{os.path.join(prefix, BINDIR)}:{STAND_IN_DIR}:/usr/bin:/bin",
            "LD_PRELOAD": CLOCK_LIB, "DREVIK_TEST_CLOCK": str(MISS[0]),
            "DREVIK_TEST_PLAY_LOG": os.path.join(scratch(self), "play.log")})
        player = Player(self, reader)
        opened = time.time()
        self.addCleanup(player.tell, opened)
        reader.wait_for(lambda said: said, "fenrir never spoke", timeout=60)
        reader.listen(opened)
        reader.type("drevik")
        started = reader.key("Return")
        player.play(started, MISS, "Enter after 'drevik'")
        ended = reader.key("Return")
        judge(self, [u for u in reader.since(started) if u.when < ended], texts(MISS))


if __name__ == "__main__":
    unittest.main()
