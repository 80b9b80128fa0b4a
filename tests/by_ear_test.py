"""The game's page played by ear: whole games typed on a keyboard under a real
screen reader, Orca (tests/screenreader.py), in Chromium and Firefox ESR, and
what Orca spoke judged as a blind player would judge it. (Orca reads no live
region of WebKitGTK's: see doc/screen-reader.md.) Each new text of the game is
heard once, in order, soon after it shows; nothing is read again and the
player's own line is not read back; no announcement is a live region's name;
the end of the game is heard with the way to a new one; and each control met
by Tab says what it is and what it does."""

import os
import re
import time
import unittest

from screenreader import ScreenReader
from texts import ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, RETRY, bravo, pity, reveal
from web_test import SHOTS, Echo, Page, screen

# How soon a text must be heard once it shows, in seconds. Orca here takes
# a few tenths; the page that failed took minutes, or never.
PROMPTLY = 3
# How soon the story must be heard once the page begins to load.
LOADED = 10


def heard(text):
    """A text as a listener compares it: its words, whatever the spaces and
    the signs between them (a reader may drop a row of = or say it)."""
    return " ".join(re.findall(r"\w+", text))


def holds(utterance, line):
    """Whether the utterance says the whole line."""
    return f" {line} " in f" {heard(utterance)} "


def lines(*parts):
    """The lines worth hearing of the game's texts, as heard: those with a word."""
    return [heard(line) for part in parts for line in screen(part).split("\n") if heard(line)]


class ByEar:
    """What a blind player must hear in every engine; a subclass names it."""

    ENGINE = None

    def setUp(self):
        self.reader = ScreenReader(self)
        self.page = Page(self, self.ENGINE, screen=self.reader)
        print(f"{self.ENGINE} {self.page.browser.version()}", flush=True)
        # When the page began to load; its first text showed later.
        self.origin = self.page.js("return performance.timeOrigin") / 1000
        self.report = []
        self.addCleanup(self.tell)

    def tell(self):
        """What Orca spoke, condensed, and how soon: for whoever reads the
        test's output; its whole log is kept beside the screenshots."""
        os.makedirs(SHOTS, exist_ok=True)
        self.reader.keep_log(os.path.join(SHOTS, f"orca-{self.ENGINE}-{self._testMethodName}.log"))
        print(f"\n{self.ENGINE}: Orca spoke, seconds from the page's load:", flush=True)
        for u in self.reader.said()[self.reader.started:]:
            print(f"  {u.when - self.origin:7.2f} {heard(u)[:100]!r}", flush=True)
        print("\n".join(self.report), flush=True)

    def click_into_the_field(self):
        """As a player does after typing the page's address: a browser driven
        to a page may leave its keys in its address bar. A click, as a key,
        cuts short what the reader says."""
        x, y = self.page.js("""
            const r = document.getElementById('odpowiedz').getBoundingClientRect();
            return [screenX + (outerWidth - innerWidth) / 2 + r.left + r.width / 2,
                    screenY + outerHeight - innerHeight + r.top + r.height / 2].map(Math.round)""")
        self.reader.xdotool("mousemove", str(x), str(y), "click", "1")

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
        time.sleep(0.3)  # a typist's pause before Enter
        entered = self.reader.key("Return")
        self.expect(before, new, entered, f"Enter after {line!r}")
        # What came after Orca's own echo of Enter; before it, its echo of each key.
        said = self.reader.since(typed)
        enter = next(i for i, u in enumerate(said) if heard(u) == "return")
        if heard(line):
            for u in said[enter + 1:]:
                self.assertNotEqual(heard(u), heard(line), f"{line!r} was read back")

    def judge_game(self, began, ended, game):
        """Each line of the game's texts heard exactly once from `began` to
        `ended`, in the game's order; no announcement a live region's name,
        nor starting with it."""
        said = [u for u in self.reader.since(began) if u.when < ended]
        where = []
        for line in lines(*game):
            holding = [i for i, u in enumerate(said) if holds(u, line)]
            self.assertEqual(len(holding), 1, f"{line!r} was heard {len(holding)} times: "
                             f"{[said[i][:80] for i in holding]}")
            where.append(holding[0])
        self.assertEqual(where, sorted(where), "the game's texts were heard out of order")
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

    def test_two_whole_games_heard(self):
        reader, page = self.reader, self.page
        # The story, once, as the page loads, with the name's prompt.
        self.expect([], [BANNER, ASK_NAME], self.origin, "the page's load", loading=True)
        self.click_into_the_field()
        self.answer("Wedel", [BANNER, ASK_NAME, Echo("Wedel")], [ASK_X])

        # The controls met by Tab, and back to the field.
        tabbed = reader.key("Tab")
        self.focus_moves_to("koniec-wejscia")
        name, description = page.js("""const b = document.getElementById('koniec-wejscia');
            return [b.textContent, (b.getAttribute('aria-describedby') || '').split(' ')
              .filter(Boolean).map((id) => document.getElementById(id).textContent)
              .join(' ') || b.title]""")
        self.assertTrue(description, "the button that ends the input says nothing of what it does")
        self.heard_soon(tabbed, ["button", heard(name), heard(description)],
                        "Tab to the button")
        back = reader.key("shift+Tab")
        self.focus_moves_to("odpowiedz")
        self.heard_soon(back, ["Twoja odpowiedź", "entry"], "Shift+Tab to the field")

        before = [BANNER, ASK_NAME, Echo("Wedel"), ASK_X]
        self.answer("3", before + [Echo("3")], [ASK_Y])
        before += [Echo("3"), ASK_Y]
        self.answer("5", before + [Echo("5")], [FIRE])
        before += [Echo("5"), FIRE]
        # A hit: the explosion's line a second after the shot, the
        # congratulations and the reveal four seconds after that.
        self.answer("", before + [Echo("")], [BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)])
        self.judge_game(self.origin, time.time(),
                        [BANNER, ASK_NAME, ASK_X, ASK_Y, FIRE, BOOM, bravo(b"Wedel"),
                         reveal(1, 4, 4, 2)])
        ended = reader.key("Return")
        self.heard_soon(ended, ["Koniec gry", "Nowa gra", "button"], "the game's end")
        self.focus_moves_to("nowa-gra")

        # A new game, started from the button by Enter: a miss, with a retry.
        page.js("drevikTest.clock = arguments[0]", 1797019047)
        began = reader.key("Return")
        page.wait_for(screen(BANNER, ASK_NAME), timeout=30)
        self.focus_moves_to("odpowiedz")
        self.expect([], [BANNER, ASK_NAME], began, "Enter on 'Nowa gra'")
        self.answer("Wedel", [BANNER, ASK_NAME, Echo("Wedel")], [ASK_X])
        before = [BANNER, ASK_NAME, Echo("Wedel"), ASK_X]
        self.answer("abc", before + [Echo("abc")], [RETRY])
        before += [Echo("abc"), RETRY]
        self.answer("0", before + [Echo("0")], [ASK_Y])
        before += [Echo("0"), ASK_Y]
        self.answer("0", before + [Echo("0")], [FIRE])
        before += [Echo("0"), FIRE]
        self.answer("", before + [Echo("")], [pity(b"Wedel"), reveal(7, 12, 3, 5)])
        self.judge_game(began, time.time(), [BANNER, ASK_NAME, ASK_X, RETRY, ASK_Y, FIRE,
                                             pity(b"Wedel"), reveal(7, 12, 3, 5)])


class Chromium(ByEar, unittest.TestCase):
    ENGINE = "chromium"


class Firefox(ByEar, unittest.TestCase):
    ENGINE = "firefox"


if __name__ == "__main__":
    unittest.main()
