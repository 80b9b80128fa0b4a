"""The game's page played by ear: whole games typed on a keyboard under a real
screen reader, Orca (tests/screenreader.py), in Chromium and Firefox ESR, and
what Orca spoke judged as a blind player would judge it. (Orca reads no live
region of WebKitGTK's: see doc/screen-reader.md.) Each new text of the game is
heard once, in order, soon after it shows; nothing is read again and the
player's own line is not read back; no announcement is a live region's name;
the end of the game is heard with the way to a new one; and each control met
by Tab says what it is and what it does."""

import os
import time
import unittest

from screenreader import ScreenReader, heard, holds, judge, lines
from texts import ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, RETRY, bravo, pity, reveal
from web_test import SHOTS, Echo, Page, screen

# How soon a text must be heard once it shows, in seconds. Orca here takes
# a few tenths; the page that failed took minutes, or never.
PROMPTLY = 3
# How soon the story must be heard once the page begins to load.
LOADED = 10
# Orca's words for its two modes in a page, as it names them ("Focus mode",
# "Focus mode is sticky."): in the first the keys go to the field, in the
# second letters are its commands.
MODES = ("focus mode", "browse mode")


def mode(utterance):
    """The mode that Orca names in the utterance, if it names one."""
    return next((m for m in MODES if heard(utterance).lower().startswith(m)), None)


class ByEar:
    """What a blind player must hear in every engine; a subclass names it."""

    ENGINE = None
    # Whether Orca may be in browse mode on the field, having said no "Focus
    # mode" or left it without a word, for a player to leave by Orca+A; and
    # whether it may drop the story as the page opens, for a player to load
    # the page again (doc/screen-reader.md).
    BROWSE_MODE_AT_TIMES = False
    STORY_DROPPED_AT_TIMES = False

    def setUp(self):
        self.reader = ScreenReader(self)
        self.report = []
        self.addCleanup(self.tell)

    def open(self, start):
        """The page, reached as a player reaches it: "launched" with the
        browser, or "typed" into the address bar of one already open."""
        self.page = Page(self, self.ENGINE, screen=self.reader, start=start)
        print(f"{self.ENGINE} {self.page.browser.version()}, the page {start}", flush=True)
        # When the page began to load; its first text showed later.
        self.origin = self.page.js("return performance.timeOrigin") / 1000

    def tell(self):
        """What Orca spoke, condensed, and how soon: for whoever reads the
        test's output; its whole log is kept beside the screenshots."""
        os.makedirs(SHOTS, exist_ok=True)
        self.reader.keep_log(os.path.join(SHOTS, f"orca-{self.ENGINE}-{self._testMethodName}.log"))
        origin = getattr(self, "origin", self.reader.said()[self.reader.started - 1].when)
        print(f"\n{self.ENGINE}: Orca spoke, seconds from the page's load:", flush=True)
        for u in self.reader.said()[self.reader.started:]:
            print(f"  {u.when - origin:7.2f} {heard(u)[:100]!r}", flush=True)
        print("\n".join(self.report), flush=True)

    def shown_at(self, since, *parts):
        """When the page first held the text `parts` from `since` on, in
        seconds since the epoch."""
        text = screen(*parts)
        return next(self.origin + when / 1000 for when, shown in self.page.js(
            "return drevikTest.shown") if self.origin + when / 1000 >= since - 0.05
            and shown.startswith(text))

    def names_of_live_regions(self):
        return self.page.js("""return Array.from(document.querySelectorAll(
            '[aria-live], [role=log], [role=status], [role=alert], [role=timer], [role=marquee]'),
            (region) => (region.getAttribute('aria-labelledby') || '').split(/\\s+/)
              .map((id) => document.getElementById(id)).filter(Boolean)
              .map((label) => label.textContent).join(' ') || region.getAttribute('aria-label')
              || '').filter(Boolean)""")

    def expect(self, before, new, since, caused_by, loading=False):
        """The lines of `new`, shown after the texts `before`, are each heard
        soon after they show; `since` is when what caused them began. While
        the page loads, the page cannot note when its text showed: the load
        is timed from its start."""
        self.page.wait_for(screen(*before, *new), timeout=30)
        for part in range(len(new)):
            # A text shown after a pause shows after its own time.
            shown = since if loading else self.shown_at(since, *before, *new[:part + 1])
            for line in lines(new[part]):
                said = self.reader.wait_for(
                    lambda said: any(holds(u, line) for u in said if u.when >= since),
                    f"after {caused_by}, {line!r} was never heard", timeout=30)
                when = next(u.when for u in said if u.when >= since and holds(u, line))
                self.report.append(f"{caused_by}: {line[:40]!r} heard {when - since:.2f} s after"
                                   f" it, {when - shown:.2f} s after it showed")
                self.assertLessEqual(when - shown, LOADED if loading else PROMPTLY,
                                     f"{line!r} heard late")

    def answer(self, line, before, new):
        """Types a line and Enter, as a player does, and expects the game's
        answer heard; the line itself is not read back after its Enter."""
        typed = self.reader.type(line)
        if not self.field_holds(line):
            typed = self.type_again(line, typed)
        time.sleep(0.3)  # a typist's pause before Enter
        entered = self.reader.key("Return")
        self.expect(before, new, entered, f"Enter after {line!r}")
        # What came after Orca's own echo of Enter; before it, its echo of each key.
        said = self.reader.since(typed)
        enter = next(i for i, u in enumerate(said) if heard(u) == "return")
        if heard(line):
            for u in said[enter + 1:]:
                self.assertNotEqual(heard(u), heard(line), f"{line!r} was read back")

    def field_holds(self, line):
        """Whether the field has got the keys typed: it holds `line` within
        a second."""
        deadline = time.monotonic() + 1
        while self.page.js("return document.getElementById('odpowiedz').value") != line:
            if time.monotonic() > deadline:
                return False
            time.sleep(0.1)
        return True

    def type_again(self, line, typed):
        """Orca took letters of `line` for its commands: it had left focus
        mode without a word. (Orca 43 does that when Firefox ESR, just
        started, renames itself from "firefox-esr" to "Firefox" and Orca,
        taking it for another program, starts afresh in browse mode.) The
        player, hearing "Wrapping to top" and the like, presses Orca+A until
        Orca says "Focus mode", empties the field and types the line again.
        Returns when it was typed again."""
        got = self.page.js("return document.getElementById('odpowiedz').value")
        self.assertTrue(self.BROWSE_MODE_AT_TIMES,
                        f"the field got {got!r} of {line!r}: Orca took the rest for commands")
        self.report.append(f"typed {line!r} again: the field got {got!r} of it")
        self.reader.listen(typed)
        self.ready_to_type(self.reader.key("Insert+a"))
        self.reader.key("ctrl+a")
        self.reader.key("BackSpace")
        self.assertTrue(self.field_holds(""), "the field was not emptied")
        typed = self.reader.type(line)
        self.assertTrue(self.field_holds(line), f"{line!r} typed again did not reach the field")
        return typed

    def judge_game(self, began, ended, game):
        """Each line of the game's texts heard exactly once from `began` to
        `ended`, in the game's order; no announcement a live region's name,
        nor starting with it."""
        said = [u for u in self.reader.since(began) if u.when < ended]
        judge(self, said, game)
        names = [heard(name) for name in self.names_of_live_regions()]
        for u in said:
            for name in names:
                self.assertFalse(heard(u) == name or heard(u).startswith(name + " "),
                                 f"{u!r} starts with the live region's name")

    def focus_moves_to(self, control):
        self.page.wait_until(lambda: self.page.focused() == control,
                             lambda: f"the focus is on {self.page.focused()!r}, not {control!r}",
                             timeout=10)

    def heard_soon(self, since, expected, what):
        for text in expected:
            self.reader.wait_for(
                lambda said: any(holds(u, heard(text)) for u in said if u.when >= since),
                f"{what}: {text!r} never heard", timeout=PROMPTLY)

    def play(self, before, moves):
        """Answers each line of `moves` in turn, after the texts `before`,
        and expects what it names heard."""
        for line, new in moves:
            self.answer(line, before + [Echo(line)], new)
            before = before + [Echo(line), *new]

    def story(self):
        """The story and the name's prompt, heard as the page loads. Where
        Orca may drop them, a player who has heard no story by LOADED seconds
        after the load began presses F5, as doc/screen-reader.md tells
        players to, and the game starts anew; the reload is reported."""
        first = lines(BANNER)[0]
        if self.STORY_DROPPED_AT_TIMES:
            self.page.wait_for(screen(BANNER, ASK_NAME), timeout=30)
            while time.time() < self.origin + LOADED and not any(
                    holds(u, first) for u in self.reader.since(self.origin)):
                time.sleep(0.1)
            if not any(holds(u, first) for u in self.reader.since(self.origin)):
                self.report.append(f"no story heard {LOADED} s after the load began: F5")
                self.page.reload(lambda: self.reader.key("F5"))
                self.origin = self.page.js("return performance.timeOrigin") / 1000
        self.expect([], [BANNER, ASK_NAME], self.origin, "the page's load", loading=True)

    def hit(self):
        """A game to a hit, from the story on, heard to its end first."""
        self.story()
        self.listen()
        self.ready_to_type(self.origin)
        self.play([BANNER, ASK_NAME], [
            ("Wedel", [ASK_X]), ("3", [ASK_Y]), ("5", [FIRE]),
            # The explosion's line a second after the shot, the
            # congratulations and the reveal four seconds after that.
            ("", [BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)])])
        self.judge_game(self.origin, time.time(), [BANNER, ASK_NAME, ASK_X, ASK_Y, FIRE, BOOM,
                                                   bravo(b"Wedel"), reveal(1, 4, 4, 2)])

    def listen(self):
        """Waits, as a player waits before the first key on a new page and
        before the last Enter, until what Orca has said would have been
        heard to its end. (Keys typed at once as the page loads may meet
        a browser still busy: Firefox loads its New Tab page in the
        background, and Orca 43, told of that load, goes into browse mode
        and takes the letters for its commands.)"""
        self.reader.listen(self.origin)

    def ready_to_type(self, since):
        """The keys go to the field: the focus is on it, and Orca, which last
        said "Focus mode", passes the keys on. A player who has heard no
        mode since `since`, or last heard "Browse mode", presses Orca+A
        (Insert+A) until Orca says "Focus mode", as doc/screen-reader.md
        tells players to; where Orca may need that, the press is reported."""
        self.focus_moves_to("odpowiedz")

        def modes():
            return [m for m in map(mode, self.reader.since(since)) if m]

        for _ in range(2):
            if modes()[-1:] == [MODES[0]]:
                return
            # Heard out first: Orca takes two presses in quick succession for
            # another command.
            self.reader.listen(since)
            if modes()[-1:] == [MODES[0]]:
                return
            self.assertTrue(self.BROWSE_MODE_AT_TIMES,
                            f"Orca did not go into focus mode on the field: {modes()}")
            self.report.append(f"Orca+A pressed, the modes heard before: {modes()}")
            since = self.reader.key("Insert+a")
            self.reader.wait_for(lambda said: modes(), "Orca+A: Orca said no mode",
                                 timeout=PROMPTLY)
        self.assertEqual(modes()[-1:], [MODES[0]], "Orca+A did not bring focus mode")

    def end_and_anew(self):
        """The last Enter, once the reveal has been heard: the end is heard,
        with what Enter does now; Enter then starts a new game whose story
        is heard. Returns when it began."""
        self.listen()
        ended = self.reader.key("Return")
        self.heard_soon(ended, ["Koniec gry", "Nowa gra", "button"], "the game's end")
        self.focus_moves_to("nowa-gra")
        self.page.js("drevikTest.clock = arguments[0]", 1797019047)
        began = self.reader.key("Return")
        self.page.wait_for(screen(BANNER, ASK_NAME), timeout=30)
        self.focus_moves_to("odpowiedz")
        self.heard_soon(began, ["Twoja odpowiedź", "entry"], "Enter on 'Nowa gra'")
        self.expect([], [BANNER, ASK_NAME], began, "Enter on 'Nowa gra'")
        return began

    def test_two_whole_games_heard(self):
        """Keys alone, the browser started on the page: a hit, the end, and a
        miss with a retry, started by Enter."""
        self.open("launched")
        self.hit()
        began = self.end_and_anew()
        self.ready_to_type(began)
        self.play([BANNER, ASK_NAME], [
            ("Wedel", [ASK_X]), ("abc", [RETRY]), ("0", [ASK_Y]), ("0", [FIRE]),
            ("", [pity(b"Wedel"), reveal(7, 12, 3, 5)])])
        self.judge_game(began, time.time(), [BANNER, ASK_NAME, ASK_X, RETRY, ASK_Y, FIRE,
                                             pity(b"Wedel"), reveal(7, 12, 3, 5)])
        self.end_and_anew()

    def test_address_typed_into_a_running_browser(self):
        """Keys alone, the page's address typed into the address bar of a
        browser that has settled on its own start page."""
        self.open("typed")
        self.hit()
        self.end_and_anew()

    def test_controls_met_by_tab(self):
        """Tab from the field reaches the button that ends the input, which
        says what it is and what it does; Shift+Tab goes back."""
        self.open("launched")
        self.story()
        self.listen()
        tabbed = self.reader.key("Tab")
        self.focus_moves_to("koniec-wejscia")
        name, description = self.page.js("""const b = document.getElementById('koniec-wejscia');
            return [b.textContent, (b.getAttribute('aria-describedby') || '').split(' ')
              .filter(Boolean).map((id) => document.getElementById(id).textContent)
              .join(' ') || b.title]""")
        self.assertTrue(description, "the button that ends the input says nothing of what it does")
        self.heard_soon(tabbed, ["button", heard(name), heard(description)], "Tab to the button")
        back = self.reader.key("shift+Tab")
        self.focus_moves_to("odpowiedz")
        self.heard_soon(back, ["Twoja odpowiedź", "entry"], "Shift+Tab to the field")
        self.ready_to_type(self.origin)
        # And the game goes on from the field.
        self.answer("Wedel", [BANNER, ASK_NAME, Echo("Wedel")], [ASK_X])


class Chromium(ByEar, unittest.TestCase):
    ENGINE = "chromium"


class Firefox(ByEar, unittest.TestCase):
    ENGINE = "firefox"
    BROWSE_MODE_AT_TIMES = True
    STORY_DROPPED_AT_TIMES = True


if __name__ == "__main__":
    unittest.main()
