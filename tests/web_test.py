"""The game in a web page, in real browsers of every engine (tests/browsers.py):
Chromium, Firefox ESR and WebKitGTK, against the site served on 127.0.0.1 by
a plain static file server, which notes what each load asks for. Lines are
typed key by key, as a player types them; on a phone's screen, also as phone
keyboards give them.

A script put into the page once it has loaded (WebKit's driver runs nothing
before) pins the clock, which the game reads only after Y, so that the ship
is known, and notes every sound started and every change of the game's text,
each with its time, the page's own errors, and a tick that a busy page would
hold up."""

import base64
import hashlib
import http.server
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave

from browsers import NoAnswer, open_browser
from hearing import assert_sounds_alike, samples
from picture import Picture
from texts import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, INPUT_ENDED, RETRY, bravo, pity,
                   plain, reveal)

SITE = os.environ["DREVIK_SITE"]
# What the build made for the site before it is made (tests make a new build
# of them and the page's own files).
SITE_SOURCES = os.environ.get("DREVIK_SITE_SOURCES")
SHOTS = os.environ["DREVIK_SHOTS"]
NODE_MODULES = os.environ.get("DREVIK_NODE_MODULES")
WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web")

# Clocks whose second gives these ships (corner X, corner Y, width, length)
# in the browser, whose C library draws other numbers than the terminal's.
SHIPS = {1797023322: (1, 4, 4, 2), 1797019047: (7, 12, 3, 5)}
HIT_AND_MISS_SHIP = 1797023322

# How long a wait lets the game sit ended, or waiting for keys, before it
# fails: what the game wrote shows well within it.
STUCK = 3

# The game's own sounds, which the page has as MP3. Each is known by its length.
WAVS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sounds")
SOUNDS = {}
for name in ("pumping-shotgun", "explosion", "missile"):
    with wave.open(os.path.join(WAVS, name + ".wav")) as w:
        SOUNDS[name] = w.getnframes() / w.getframerate()

WATCH = """
if (window.drevikTest) return;
const log = {clock: arguments[0], sounds: [], buffers: [], shown: [], errors: [], ticks: []};
window.drevikTest = log;
Date.now = () => log.clock * 1000;
const start = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function (...args) {
  log.sounds.push([performance.now(), this.buffer ? this.buffer.duration : null]);
  log.buffers.push(this.buffer);
  return start.apply(this, args);
};
const screen = document.getElementById('wyjscie');
log.shown.push([performance.now(), screen.textContent]);
// When the page wrote each piece, as it wrote it: an observer hears of it
// only once the task that wrote it ends, which on a busy machine may be
// after the pause that the game began next, making the pause look short.
const append = screen.appendChild;
screen.appendChild = function (node) {
  const appended = append.call(this, node);
  log.shown.push([performance.now(), screen.textContent]);
  return appended;
};
new MutationObserver(() => log.shown.push([performance.now(), screen.textContent]))
  .observe(screen, {childList: true, subtree: true, characterData: true});
addEventListener('error', (e) => log.errors.push('error: ' + e.message));
addEventListener('unhandledrejection', (e) => log.errors.push('unhandled: ' + e.reason));
document.addEventListener('securitypolicyviolation',
                          (e) => log.errors.push('blocked: ' + e.violatedDirective));
const error = console.error;
console.error = (...args) => { log.errors.push(args.join(' ')); error.apply(console, args); };
window.alert = (text) => log.errors.push('alert: ' + text);
setInterval(() => log.ticks.push(performance.now()), 50);
"""

# Before the page loads, where the engine allows it (Chromium, Firefox): the
# sounds' decoding held back, as on a slow phone, until drevikRelease().
HOLD_SOUNDS = """
const decode = BaseAudioContext.prototype.decodeAudioData, held = [];
window.drevikHeld = held;
window.drevikDecoded = 0;
window.drevikRelease = () => held.splice(0).forEach((go) => go());
BaseAudioContext.prototype.decodeAudioData = function (data, done, failed) {
  return new Promise((resolve, reject) => held.push(() => decode.call(this, data).then(
    (sound) => { if (done) done(sound); resolve(sound); window.drevikDecoded++; },
    (error) => { if (failed) failed(error); reject(error); })));
};
"""

# Before the page loads, where the engine allows it (Chromium, Firefox): what
# the game reads from its input.
READS = """
let factory;
Object.defineProperty(window, 'createDrevik', {
  configurable: true,
  get() { return factory; },
  set(made) {
    factory = (module) => {
      const input = module.wejscie, read = input.czytaj.bind(input);
      input.czytaj = (count) => {
        const bytes = read(count);
        (window.drevikReads = window.drevikReads || []).push(...bytes);
        return bytes;
      };
      return made(module);
    };
  },
});
"""


class Server(http.server.ThreadingHTTPServer):
    """A site, as any static host serves it. `asked` holds every request:
    (path, status, who asked: "page" or "worker"). `folder` is what it serves,
    and with `offline` set it answers nothing, as with the network gone.
    `held(path)`, where set, tells what waits to be sent until `release()`:
    a slow network's second request round, still on its way. `page_edit`,
    where set, changes the page as sent."""

    def __init__(self, folder=SITE):
        self.folder, self.offline, self.asked = folder, False, []
        self.wasm_type = None  # the type a careless host gives WebAssembly
        self.wasm_fault = None  # "missing" (404), or "broken": other bytes in its place
        self.held, self.released = None, threading.Event()
        self.page_edit = None
        outer = self

        class Noting(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def handle_one_request(self):
                if outer.offline:
                    self.close_connection = True
                    return
                super().handle_one_request()

            def send_head(self):
                if outer.held and outer.held(self.path):
                    outer.released.wait(60)
                if outer.page_edit and self.path in ("/", "/index.html"):
                    with open(os.path.join(outer.folder, "index.html"), "rb") as f:
                        return self.answer("text/html", outer.page_edit(f.read()))
                if outer.wasm_fault and self.path.endswith(".wasm"):
                    if outer.wasm_fault == "missing":
                        self.send_error(404)
                        return None
                    return self.answer("application/wasm", b"<html>Not a game</html>")
                return super().send_head()

            def answer(self, kind, content):
                """Content of the test's own in place of a file's."""
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(content)))
                self.end_headers()
                return io.BytesIO(content)

            def guess_type(self, path):
                if outer.wasm_type and path.endswith(".wasm"):
                    return outer.wasm_type
                return super().guess_type(path)

            def translate_path(self, path):
                self.directory = outer.folder
                return super().translate_path(path)

            def send_response(self, code, message=None):
                # A service worker's requests name it as their referrer.
                worker = self.headers.get("Service-Worker") == "script" or \
                    self.headers.get("Referer", "").endswith("/sw.js")
                who = "worker" if worker else "page"
                outer.asked.append((self.path, code, who))
                super().send_response(code, message)

        super().__init__(("127.0.0.1", 0), Noting)
        self.url = "http://127.0.0.1:%d/" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def release(self):
        self.released.set()

    def handle_error(self, request, client_address):
        # A browser closed before its answer, which a held request may meet.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)

    def close(self):
        self.release()
        self.shutdown()
        self.server_close()


class Echo(str):
    """A line that the player entered, as the page shows it."""


def screen(*parts):
    """The page's text: the game's output, without its colour sequences, and
    each line entered, where it was entered."""
    return "".join(part + "\n" if isinstance(part, Echo) else plain(part) for part in parts)


# The page's names for the game's colour sequences.
CLASSES = {"1": "ansi-bold", "34": "ansi-blue-fg", "90": "ansi-bright-black-fg",
           "31": "ansi-red-fg", "32": "ansi-green-fg", "40": "ansi-black-bg"}


def colours(*parts):
    """The colour of every character of the game's output and the lines
    entered, as the page's classes, but for line ends, which have none."""
    stretches, state = [], frozenset()
    for part in parts:
        if isinstance(part, Echo):
            stretches.append((frozenset(), part + "\n"))
            continue
        for sequence, text in re.findall(r"(\033\[[0-9;]*m)?([^\033]*)", part.decode()):
            if sequence:
                codes = sequence[2:-1].split(";")
                state = frozenset() if codes in (["0"], [""]) else \
                    state | {CLASSES[code] for code in codes}
            if text:
                stretches.append((state, text))
    return [(c, None if c == "\n" else classes) for classes, text in stretches for c in text]


class Stall:
    """Fails a wait once the game has sat ended, or waiting for keys, for a few
    seconds: long enough for what it wrote to show."""

    def __init__(self, test, what):
        self.test, self.what, self.state, self.since = test, what, None, 0

    def check(self, state, seen):
        if state != self.state:
            self.state, self.since = state, time.monotonic()
        elif state and time.monotonic() - self.since > STUCK:
            why = "the game has ended" if state == "over" else "the game waits for keys"
            self.test.fail(f"{self.what}, but {why}; the page showed last {seen[-300:]!r}")
        return False


class Page:
    """The game's page in a browser of the given engine."""

    def __init__(self, test, engine="chromium", width=1000, height=800, phone=False,
                 clock=HIT_AND_MISS_SHIP, site=None, screen=None, start="driven",
                 waits_for_load=True, before_load=()):
        """`start` is how the page is reached: "driven" to by the browser's
        driver; on a screen, "launched" with the browser, or "typed" into the
        address bar of a browser already open on its own start page. Without
        `waits_for_load`, the test goes on as soon as the page is there,
        loaded or not (Chromium). `before_load` are scripts that the page
        runs before its own (Chromium, Firefox), such as READS and
        HOLD_SOUNDS."""
        self.test, self.engine = test, engine
        # A server of its own: what another browser, still open, or its
        # service worker asks for is never counted as this one's.
        self.server = site
        if not site:
            self.server = Server()
            test.addCleanup(self.server.close)
        self.first_asked = len(self.server.asked)
        self.browser = open_browser(test, engine, width, height, phone, screen,
                                    self.server.url if start == "launched" else None,
                                    waits_for_load)
        for script in before_load:
            self.browser.before_load(script)
        if start == "typed":
            # As a player does: to the address bar (where a new window may
            # have put the focus already), and, once what the reader says
            # of it has been heard, the address.
            screen.settle(self.browser.START_PAGE_HEARD)
            screen.listen(screen.key("ctrl+l"))
            screen.type(self.server.url)
            screen.key("Return")
        if start == "driven":
            self.load(clock)
        else:
            self.loaded(clock)

    def load(self, clock=HIT_AND_MISS_SHIP):
        self.first_asked = len(self.server.asked)
        self.browser.open(self.server.url)
        self.loaded(clock)

    def loaded(self, clock):
        self.wait_until(lambda: self.js("return !!document.getElementById('wyjscie')"),
                        "the page did not load")
        self.js(WATCH, clock)

    def reload(self, press, clock=HIT_AND_MISS_SHIP):
        """The page loaded again by a player's key, which `press()` presses."""
        press()
        self.wait_until(lambda: self.js(
            "return !window.drevikTest && !!document.getElementById('wyjscie')"),
            "the page did not load again")
        self.js(WATCH, clock)

    def js(self, body, *arguments):
        return self.browser.js(body, *arguments)

    def wait_until(self, condition, what, timeout=40):
        def holds():
            try:
                return condition()
            except NoAnswer:  # lost as the page reloaded itself: ask again
                return False

        deadline = time.monotonic() + timeout
        while not holds():
            if time.monotonic() > deadline:
                self.test.fail(what() if callable(what) else what)
            time.sleep(0.05)

    def text(self):
        return self.js("return document.getElementById('wyjscie').textContent")

    def state(self):
        """The game's text, and "over" once the game has ended, "waiting" while
        it waits for a line, None while it runs or pauses."""
        return self.js("""
            const over = document.getElementById('koniec').classList.contains('widoczny');
            const waiting = document.getElementById('wiersz').hasAttribute('data-czeka');
            return [document.getElementById('wyjscie').textContent,
                    over ? 'over' : waiting ? 'waiting' : null];""")

    def wait_for(self, expected, timeout=40):
        """Waits until the game's text ends with `expected`; fails as soon as it
        cannot come: the game has ended, or waits for keys that the test has not
        typed."""
        seen, stall = "", Stall(self.test, f"waited for {expected!r}")

        def there():
            nonlocal seen
            seen, state = self.state()
            return seen.endswith(expected) or stall.check(state, seen)

        self.wait_until(there, lambda: f"waited for {expected!r}, saw {seen[-300:]!r}", timeout)

    def type(self, line, enter=True):
        """Types the line key by key into whatever has the focus; "\\b" is Backspace."""
        self.browser.keys(line + ("\n" if enter else ""))

    def enter(self, *lines):
        """Types each line and Enter after it."""
        for line in lines:
            self.type(line)

    def sounds(self):
        """Each sound started: (milliseconds, its name)."""
        started = []
        for when, length in self.js("return drevikTest.sounds"):
            name = min(SOUNDS, key=lambda s: abs(SOUNDS[s] - length))
            self.test.assertAlmostEqual(SOUNDS[name], length, delta=0.01)
            started.append((when, name))
        return started

    def shown(self, *parts):
        """When the page first held the text `parts` (from its start), in milliseconds."""
        text = screen(*parts)
        return next(when for when, shown in self.js("return drevikTest.shown")
                    if shown.startswith(text))

    def colours(self):
        """The colour of every character of the game's text as the page shows
        it, as its classes, but for line ends."""
        return [(c, None if c == "\n" else frozenset(classes.split()))
                for classes, text in self.js("""return Array.from(
                    document.getElementById('wyjscie').childNodes,
                    (node) => [node.className || '', node.textContent])""")
                for c in text]

    def over(self):
        return self.js("return document.getElementById('koniec').classList.contains('widoczny')")

    def wait_until_over(self):
        stall = Stall(self.test, "waited for the game's end")

        def over():
            seen, state = self.state()
            return state == "over" or stall.check(state, seen)

        self.wait_until(over, "the page never said that the game ended")

    def status(self):
        return self.js("return document.getElementById('koniec').getAttribute('data-status')")

    def focused(self):
        return self.js("return document.activeElement.id")

    def asked(self):
        """The paths that the page asked of the server since it was loaded,
        but for the browser's checks that its copy is still good (304): on a
        site deployed seconds ago its cache keeps a copy only as long, and
        Chromium asks for its icon twice, as the tab's icon and as the one it
        would install."""
        return [path for path, code, who in self.server.asked[self.first_asked:]
                if who == "page" and code != 304]

    def downloaded(self, by=("page", "worker")):
        """Each file whose content the server sent, to the page or to its
        service worker, by its path: a query that busts the browser's cache
        (a worker's "?__WB_REVISION__=…") asks for the same file again."""
        return [path.split("?")[0] for path, code, who in self.server.asked
                if code == 200 and who in by]

    def elsewhere(self):
        """What the page fetched from any other origin."""
        return [url for url in self.js(
            "return performance.getEntriesByType('resource').map((r) => r.name)")
            if not url.startswith(self.server.url)]

    def errors(self):
        return self.browser.errors() + self.js("return drevikTest.errors")

    def reads(self):
        """What the game has read from its input."""
        return bytes(self.js("return window.drevikReads || []"))

    def wait_for_worker(self):
        """Waits until the service worker keeps every file and serves the page."""
        self.wait_until(lambda: self.js("return !!navigator.serviceWorker.controller"),
                        "no service worker took the page")

    def run(self, script, *arguments):
        """The value of the promise that `script` returns, once it settles."""
        self.js("window.drevikRun = undefined; (function () {%s}).apply(null, arguments)"
                ".then((v) => { window.drevikRun = {value: v}; },"
                " (e) => { window.drevikRun = {error: String(e)}; });" % script, *arguments)
        self.wait_until(lambda: self.js("return window.drevikRun !== undefined"),
                        f"no end to {script!r}")
        result = self.js("return window.drevikRun")
        self.test.assertNotIn("error", result)
        return result["value"]

    def longest_stall(self, since, until):
        """The longest time, in milliseconds, between the page's ticks from `since` to `until`."""
        ticks = [t for t in self.js("return drevikTest.ticks") if since <= t <= until]
        return max(b - a for a, b in zip([since] + ticks, ticks + [until]))

    def now(self):
        return self.js("return performance.now()")

    def shot(self, name):
        """A screenshot, once two in a row are the same: an engine may draw a
        moment after its page has changed."""
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, f"{self.engine}-{name}.png")
        last = None
        for _ in range(50):
            self.browser.screenshot(path)
            with open(path, "rb") as f:
                now = f.read()
            if now == last:
                break
            last = now
            time.sleep(0.2)
        return Picture(path)

    def box(self, selector):
        return self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       " return [r.left, r.top, r.right, r.bottom];", selector)


def play(page, x, y, hit):
    """A whole game: Wedel, sent to x and y; returns when the shot fired, by
    the page's clock, and after its pauses."""
    page.wait_for(screen(BANNER, ASK_NAME))
    page.type("Wedel")
    page.wait_for(screen(ASK_X))
    page.type(x)
    page.wait_for(screen(ASK_Y))
    page.type(y)
    page.wait_for(screen(FIRE))
    fired = page.now()
    page.type("")
    # The pauses, with the page left alone.
    time.sleep((5 if hit else 1) + 0.5)
    page.wait_for(screen(reveal(1, 4, 4, 2)))
    return fired


class EveryEngine:
    """What every engine must do; a subclass names the engine."""

    ENGINE = None
    # Whether the service worker's requests find what the page downloaded in
    # the browser's cache.
    WORKER_SHARES_CACHE = True

    def page(self, **arguments):
        page = Page(self, self.ENGINE, **arguments)
        print(f"{self.ENGINE} {page.browser.version()}", flush=True)
        return page

    def assert_played_as_made(self, page, names):
        """What the page handed to Web Audio for each sound started: at the
        WAV's rate or above, as long as the WAV, and heard as the WAV is."""
        played = page.js("""return drevikTest.buffers.map((b) => [b.sampleRate,
            Array.from(b.getChannelData(0),
                       (v) => Math.round(Math.max(-1, Math.min(1, v)) * 32767))])""")
        self.assertEqual(len(played), len(names))
        for name, (rate, values) in zip(names, played):
            with self.subTest(played=name):
                form, like = samples(os.path.join(WAVS, name + ".wav"))
                self.assertGreaterEqual(rate, form[0])
                self.assertAlmostEqual(len(values) / rate, form[3] / form[0], delta=0.01)
                assert_sounds_alike(self, values, like, form[0], rate_of_values=rate)

    def assert_clean(self, page):
        """Nothing from another origin, every file of the site once, and no error."""
        self.assertEqual(page.elsewhere(), [])
        asked = page.asked()
        self.assertEqual(sorted(asked), sorted(set(asked)), "a file was fetched twice")
        downloaded = page.downloaded() if self.WORKER_SHARES_CACHE else page.downloaded(["page"])
        self.assertEqual(sorted(downloaded), sorted(set(downloaded)), "a file was downloaded twice")
        self.assertEqual(page.errors(), [])

    def test_a_hit_and_a_miss_as_on_a_terminal(self):
        for x, y, hit in [("3", "5", True), ("10", "10", False)]:
            with self.subTest(hit=hit):
                page = self.page()
                # Every sound decoded, as on any machine but a slow phone, so
                # that each starts as the game asks: the page offers itself
                # for offline use once they are (or where it cannot be).
                page.wait_until(lambda: page.run(
                    "return 'serviceWorker' in navigator ?"
                    " navigator.serviceWorker.getRegistration().then((r) => !!r)"
                    " : Promise.resolve(true)"),
                    "the page never offered itself offline, its sounds decoded")
                fired = play(page, x, y, hit)
                self.assertFalse(page.over())
                page.type("")
                verdict = [BOOM, bravo(b"Wedel")] if hit else [pity(b"Wedel")]
                whole = [BANNER, ASK_NAME, Echo("Wedel"), ASK_X, Echo(x), ASK_Y, Echo(y), FIRE,
                         Echo(""), *verdict, reveal(1, 4, 4, 2), Echo("")]
                page.wait_for(screen(*whole))
                # The terminal game's text, every character in its colours.
                self.assertEqual(page.text(), screen(*whole))
                self.assertEqual(page.colours(), colours(*whole))

                # A pump after each coordinate is entered, before the next prompt.
                sounds = page.sounds()
                self.assertEqual([name for _, name in sounds],
                                 ["pumping-shotgun", "pumping-shotgun",
                                  "explosion" if hit else "missile"])
                before_y = [BANNER, ASK_NAME, Echo("Wedel"), ASK_X, Echo(x)]
                self.assertLessEqual(page.shown(*before_y), sounds[0][0])
                self.assertLessEqual(sounds[0][0], page.shown(*before_y, ASK_Y))
                before_fire = [*before_y, ASK_Y, Echo(y)]
                self.assertLessEqual(page.shown(*before_fire), sounds[1][0])
                self.assertLessEqual(sounds[1][0], page.shown(*before_fire, FIRE))
                self.assert_played_as_made(page, [name for _, name in sounds])
                # The verdict's sound at the shot, its text a second later, and
                # on a hit the congratulations four seconds after that.
                shot = [*before_fire, FIRE, Echo("")]
                self.assertLessEqual(page.shown(*shot), sounds[2][0])
                # WebKit's clock counts whole milliseconds: two readings of it
                # may be a millisecond short of the time between them.
                shown = page.shown(*shot, verdict[0])
                self.assertGreaterEqual(shown - sounds[2][0], 1000 - 1)
                self.assertLess(shown - sounds[2][0], 3000)
                if hit:
                    bravo_shown = page.shown(*shot, *verdict)
                    self.assertGreaterEqual(bravo_shown - shown, 4000 - 1)
                    self.assertLess(bravo_shown - shown, 6000)
                # The page stayed idle through the pauses: a busy wait would
                # hold up its ticks for a whole pause.
                self.assertLess(page.longest_stall(fired, shown), 600)
                if hit:
                    self.assertLess(page.longest_stall(shown, bravo_shown), 600)

                # The game is over with its status, and the page offers another.
                page.wait_until_over()
                self.assertEqual(page.status(), "0")
                self.assertEqual(page.focused(), "nowa-gra")
                self.assert_clean(page)

    def test_the_number_prompt_backspace_and_tab_as_on_a_terminal(self):
        page = self.page()
        page.wait_for(screen(ASK_NAME))
        # Tab and Shift+Tab move the focus, as on any page; the game never gets them.
        page.type("Wex\bdel", enter=False)
        page.browser.chord("Tab")
        self.assertEqual(page.focused(), "koniec-wejscia")
        page.browser.chord("Shift", "Tab")
        self.assertEqual(page.focused(), "odpowiedz")
        page.type("")
        # Typed before its prompt, a line shows where the prompt would be, as
        # a terminal echoes keys typed ahead.
        page.wait_for(screen(ASK_X))
        # Letters retried, a comma ending a number (the rest of its line then
        # retried at Y), and an exponent.
        lines = ["abc", "2,5", ".5e1"]
        prompts = [screen(ASK_X, Echo("abc"), RETRY), screen(ASK_Y, RETRY), screen(FIRE)]
        for line, prompt in zip(lines, prompts):
            page.type(line)
            page.wait_for(prompt)
        page.type("")
        page.wait_for(screen(reveal(1, 4, 4, 2)), timeout=30)
        self.assertEqual(page.text(), screen(
            BANNER, ASK_NAME, Echo("Wedel"), ASK_X, Echo("abc"), RETRY, Echo("2,5"), ASK_Y,
            RETRY, Echo(".5e1"), FIRE, Echo(""), BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)))
        self.assertEqual([name for _, name in page.sounds()],
                         ["pumping-shotgun", "pumping-shotgun", "explosion"])
        self.assert_clean(page)

    def test_the_end_of_input_and_of_the_game(self):
        ended = screen(ASK_X, b"\n" + INPUT_ENDED)
        cases = [
            # how, what is typed before it, what the page shows after that,
            # the game's status
            ("ctrl-d", "Wedel\n", ended, "1"),
            ("button", "Wedel\n", ended, "1"),
            ("ctrl-c", "Wedel\n", screen(ASK_X) + "^C\n", None),
            # On part of a line, as on a terminal: the first hands the game
            # what there is, with no line end, and the second ends the input.
            ("ctrl-d", "Wed", ended, "1"),
            ("button", "Wed", ended, "1"),
        ]
        for how, typed, shown, status in cases:
            with self.subTest(how, typed=typed):
                page = self.page()
                page.wait_for(screen(ASK_NAME))

                def act():
                    if how == "button":  # a phone's way: no Ctrl key there
                        page.js("document.getElementById('koniec-wejscia').click()")
                    else:
                        page.browser.chord("Control", how[-1])

                page.type(typed, enter=False)
                if typed == "Wed":
                    act()
                    page.wait_until(lambda: page.state()[1] == "waiting",
                                    "the game went on without its line")
                    self.assertEqual(page.text(), screen(BANNER, ASK_NAME) + "Wed")
                else:
                    page.wait_for(screen(ASK_X))
                act()
                page.wait_for(screen(ASK_NAME) + typed + shown)
                page.wait_until_over()
                self.assertEqual(page.status(), status)
                self.assertEqual(page.focused(), "nowa-gra")
                # A finished game takes no more keys, even from a player who
                # taps its text, as for the keyboard.
                page.js("document.getElementById('wyjscie').click()")
                page.type("Wedel", enter=False)
                self.assertNotEqual(page.focused(), "odpowiedz")
                self.assertEqual(page.js("return document.getElementById('odpowiedz').value"), "")
                self.assert_clean(page)

    def test_keys_typed_before_the_game_runs_reach_it_in_order(self):
        # The page's first response shows the prompt and takes keys while the
        # wasm is still on its way: here held back until the keys are in.
        ended = screen(ASK_X, b"\n" + INPUT_ENDED)
        cases = [
            # the keys, each a line typed or a chord; what the page then
            # shows, once the game has run; the game's status once over
            (["Wex\bdel\n", "3\n"],
             screen(BANNER, ASK_NAME, Echo("Wedel"), Echo("3"), ASK_X, ASK_Y), None),
            (["Wed", "ctrl-d", "ctrl-d"], screen(BANNER, ASK_NAME) + "Wed" + ended, "1"),
            (["button"], screen(BANNER, ASK_NAME) + ended, "1"),
            (["Wedel\n", "ctrl-c"], screen(BANNER, ASK_NAME, Echo("Wedel")) + "^C\n", None),
        ]
        for keys, shown, status in cases:
            with self.subTest(keys=keys):
                site = Server()
                site.held = lambda path: path.endswith(".wasm")
                self.addCleanup(site.close)
                page = self.page(site=site)
                page.wait_for(screen(BANNER, ASK_NAME))
                self.assertEqual(page.focused(), "odpowiedz")
                for key in keys:
                    if key == "button":
                        page.js("document.getElementById('koniec-wejscia').click()")
                    elif key.startswith("ctrl-"):
                        page.browser.chord("Control", key[-1])
                    else:
                        page.type(key, enter=False)
                # The screen shown is taken over: nothing of it goes.
                page.js("""window.drevikRemoved = 0;
                    new MutationObserver((changes) => changes.forEach((change) => {
                      window.drevikRemoved += change.removedNodes.length; }))
                    .observe(document.getElementById('wyjscie'), {childList: true});""")
                site.release()
                if status is None and "ctrl-c" not in keys:
                    page.wait_for(shown)
                    # and the game got the name as the field held it
                    page.enter("5", "")
                    page.wait_for(screen(BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)), timeout=30)
                else:
                    page.wait_until_over()
                    self.assertEqual(page.status(), status)
                    self.assertEqual(page.text(), shown)
                self.assertTrue(page.text().startswith(shown), page.text())
                self.assertEqual(page.js("return window.drevikRemoved"), 0)
                self.assert_clean(page)

    def test_the_sounds_decode_to_what_the_game_plays(self):
        # The MP3s that the page fetched, decoded by this engine at the WAVs'
        # rate: as long as the game's own WAVs, and heard as they are.
        # They are asked for only once the wasm is in, whose download they
        # would slow.
        page = self.page()
        page.wait_for(screen(ASK_NAME))

        def fetched(kind):
            return [(url, start, end) for url, start, end in page.js(
                "return performance.getEntriesByType('resource')"
                ".map((r) => [r.name, r.startTime, r.responseEnd])")
                if url.split("?")[0].endswith(kind)]

        page.wait_until(lambda: len(fetched(".mp3")) == len(SOUNDS),
                        lambda: f"the page fetched {fetched('.mp3')}")
        [(_, _, wasm_in)] = fetched(".wasm")
        sounds = fetched(".mp3")
        for url, start, _ in sounds:
            self.assertGreaterEqual(start, wasm_in, url)
        # Each named by its content: "explosion-7LGZCOO7.mp3".
        names = {re.fullmatch(r"(.+)-[A-Z0-9]{8}\.mp3", url.rsplit("/", 1)[1])[1]: url
                 for url, _, _ in sounds}
        self.assertEqual(sorted(names), sorted(SOUNDS))
        for name, url in names.items():
            with self.subTest(name):
                decoded = page.run("""
                    return fetch(arguments[0]).then((r) => r.arrayBuffer()).then((data) =>
                      new Promise((done, failed) => new OfflineAudioContext(1, 1, 22050)
                        .decodeAudioData(data, done, failed)))
                    .then((sound) => Array.from(sound.getChannelData(0),
                      (v) => Math.round(Math.max(-1, Math.min(1, v)) * 32767)));""", url)
                form, values = samples(os.path.join(WAVS, name + ".wav"))
                self.assertEqual(len(decoded), len(values))
                assert_sounds_alike(self, decoded, values, form[0])

    def test_an_enter_typed_during_the_verdict_ends_the_game_after_the_reveal(self):
        # As on a terminal: keys typed ahead wait for the game's next read.
        page = self.page()
        page.wait_for(screen(BANNER, ASK_NAME))
        # Each answer after its prompt: a line typed ahead of its prompt is
        # echoed before it, as a terminal echoes it, and a busy machine may
        # be that slow.
        for line, prompt in (("Wedel", ASK_X), ("3", ASK_Y), ("5", FIRE)):
            page.type(line)
            page.wait_for(screen(prompt))
        page.enter("", "")
        page.wait_until_over()
        self.assertEqual(page.status(), "0")
        self.assertEqual(page.text(), screen(
            BANNER, ASK_NAME, Echo("Wedel"), ASK_X, Echo("3"), ASK_Y, Echo("5"), FIRE, Echo(""),
            Echo(""), BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)))

    def test_a_sound_decoded_too_late_for_its_game_is_not_heard(self):
        # A phone still decoding the pump's sound when Ctrl+C ends the game.
        if self.ENGINE == "webkit":
            self.skipTest("WebKit's driver runs nothing before the load")
        page = self.page(before_load=[HOLD_SOUNDS])
        page.wait_for(screen(ASK_NAME))
        page.enter("Wedel", "3")
        page.wait_for(screen(ASK_Y))
        page.browser.chord("Control", "c")
        page.wait_until_over()
        page.browser.click("#nowa-gra")
        page.wait_for(screen(BANNER, ASK_NAME))
        page.wait_until(lambda: page.js("return drevikHeld.length") == len(SOUNDS),
                        "the page never fetched its sounds")
        page.js("drevikRelease()")
        page.wait_until(lambda: page.js("return window.drevikDecoded") == len(SOUNDS),
                        "the sounds were never decoded")
        page.type("Wedel")
        page.wait_for(screen(ASK_X))
        self.assertEqual(page.sounds(), [])

    def test_a_host_that_sends_webassembly_as_another_type(self):
        # The page compiles the wasm from what it downloaded, once.
        site = Server()
        site.wasm_type = "application/octet-stream"
        self.addCleanup(site.close)
        page = self.page(site=site)
        page.wait_for(screen(ASK_NAME))
        page.enter("Wedel", "3", "5", "")
        page.wait_for(screen(BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)), timeout=30)
        self.assert_clean(page)

    def test_a_game_that_cannot_start_says_why_and_leads_to_a_new_game(self):
        cases = [
            # what the host does with the wasm, what the page then says
            ("missing", r"drevik-[A-Z0-9]{8}\.wasm: 404\b"),
            ("broken", r"CompileError\b"),
        ]
        for fault, says in cases:
            with self.subTest(fault):
                site = Server()
                site.wasm_fault = fault
                self.addCleanup(site.close)
                page = self.page(site=site)
                page.wait_until_over()
                self.assertRegex(page.text(), r"\nNie udało się uruchomić gry: .*" + says)
                self.assertEqual(page.focused(), "nowa-gra")
                self.assertIsNone(page.status())
                # A new game cannot start either, and says so on a screen of its own.
                page.browser.click("#nowa-gra")
                page.wait_until(lambda: page.over() and page.text().count("Nie") == 1,
                                lambda: f"the new game showed {page.text()!r}")
                self.assertRegex(page.text(), r"^\nNie udało się uruchomić gry: .*" + says)

    def test_after_one_visit_it_plays_offline(self):
        page = self.page()
        page.wait_for(screen(ASK_NAME))
        page.wait_for_worker()
        # The worker took what the page had downloaded from the browser's cache.
        self.assert_clean(page)
        page.server.offline = True
        page.load()
        page.wait_for(screen(ASK_NAME))
        page.enter("Wedel", "3", "5", "")
        page.wait_for(screen(BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)), timeout=30)
        self.assertEqual([name for _, name in page.sounds()],
                         ["pumping-shotgun", "pumping-shotgun", "explosion"])
        page.type("")
        page.wait_until_over()
        page.js("drevikTest.clock = arguments[0]", 1797019047)
        page.browser.click("#nowa-gra")
        page.wait_for(screen(BANNER, ASK_NAME), timeout=30)
        page.enter("Wedel", "0", "0", "")
        page.wait_for(screen(pity(b"Wedel"), reveal(7, 12, 3, 5)), timeout=30)
        self.assertEqual(page.errors(), [])

    def new_build(self):
        """A site of the first build, served, and a function that makes a
        second, in which the page's stylesheet has changed, and serves it."""
        builds = tempfile.mkdtemp(prefix="drevik-builds-")
        self.addCleanup(shutil.rmtree, builds)
        site = Server(shutil.copytree(SITE, os.path.join(builds, "1")))
        self.addCleanup(site.close)

        def second():
            page = shutil.copytree(WEB, os.path.join(builds, "page"))
            with open(os.path.join(page, "strona", "strona.css"), "a") as css:
                css.write(':root { --build: "2"; }\n')
            site.folder = os.path.join(builds, "2")
            subprocess.run([shutil.which("node"), os.path.join(page, "wydanie.js"), page,
                            SITE_SOURCES, site.folder],
                           env=dict(os.environ, NODE_PATH=NODE_MODULES), check=True)
        return site, second

    @staticmethod
    def build(page):
        """Which build's stylesheet the page uses."""
        build = page.js("return document.documentElement && getComputedStyle("
                        "document.documentElement).getPropertyValue('--build').trim()")
        return build if build is None else build or '"1"'

    def test_a_new_build_reaches_a_returning_player(self):
        site, second = self.new_build()
        page = self.page(site=site)
        page.wait_for(screen(ASK_NAME))
        page.wait_for_worker()
        second()

        # The player comes back: the page reloads once the new build is kept.
        page.load()
        page.wait_until(lambda: self.build(page) == '"2"',
                        "the page still uses the first build's stylesheet")
        page.js(WATCH, HIT_AND_MISS_SHIP)
        page.wait_for(screen(ASK_NAME))
        # Every file kept is the new build's, and every file of it is kept.
        kept = page.run("""
            const digest = (data) => crypto.subtle.digest('SHA-256', data).then((hash) =>
              Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, '0')).join(''));
            return caches.keys().then((names) => Promise.all(names.map((name) =>
              caches.open(name).then((cache) => cache.keys().then((requests) =>
                Promise.all(requests.map((request) => cache.match(request)
                  .then((response) => response.arrayBuffer()).then(digest)
                  .then((hash) => [new URL(request.url).pathname.slice(1), hash])))))))
            ).then((lists) => [].concat(...lists));""")
        built = {}
        for folder, _, files in os.walk(site.folder):
            for file in files:
                path = os.path.relpath(os.path.join(folder, file), site.folder)
                if path != "sw.js":
                    with open(os.path.join(folder, file), "rb") as content:
                        built[path] = hashlib.sha256(content.read()).hexdigest()
        self.assertEqual(sorted(map(tuple, kept)), sorted(built.items()))
        self.assertEqual(page.errors(), [])

    def test_a_new_build_waits_for_the_game_under_way_to_end(self):
        site, second = self.new_build()
        page = self.page(site=site)
        page.wait_for(screen(ASK_NAME))
        page.wait_for_worker()
        page.type("Wedel")
        page.wait_for(screen(ASK_X))
        # The browser finds the new build while the game is on.
        second()
        page.js("window.drevikWorker = navigator.serviceWorker.controller")
        page.run("return navigator.serviceWorker.getRegistration().then((r) => r.update())")
        page.wait_until(lambda: page.js(
            "return navigator.serviceWorker.controller !== window.drevikWorker"),
            "the new build's worker never took over")
        # The same page plays on, and its game ends as it would have.
        page.enter("3", "5", "")
        page.wait_for(screen(BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)), timeout=30)
        self.assertEqual(self.build(page), '"1"')
        page.type("")
        page.wait_until_over()
        self.assertEqual(page.errors(), [])
        # The next game is the new build's.
        page.browser.click("#nowa-gra")
        page.wait_until(lambda: self.build(page) == '"2"',
                        "the new game still uses the first build's stylesheet")
        page.js(WATCH, HIT_AND_MISS_SHIP)
        page.wait_for(screen(ASK_NAME))

    def test_a_new_game_loads_nothing_again(self):
        page = self.page()
        page.wait_for(screen(ASK_NAME))
        page.enter("Wedel", "10", "10", "")
        page.wait_for(screen(reveal(1, 4, 4, 2)), timeout=30)
        page.type("")
        page.wait_until_over()
        asked = list(page.asked())
        page.js("drevikTest.clock = arguments[0]", 1797019047)
        page.browser.click("#nowa-gra")
        page.wait_for(screen(BANNER, ASK_NAME), timeout=30)
        self.assertEqual(page.focused(), "odpowiedz")
        page.enter("Wedel", "0", "0", "")
        page.wait_for(screen(pity(b"Wedel"), reveal(7, 12, 3, 5)), timeout=30)
        self.assertEqual(page.asked(), asked)
        self.assert_clean(page)

    def test_what_the_player_types_is_text(self):
        long_name = " ".join(["Ptasie"] * 3) + " " + "mleczko" * 26
        for name in ["<img src=x onerror=alert(1)>", "<b>Wedel</b>", "&amp;", long_name]:
            with self.subTest(name=name[:30]):
                page = self.page(width=360, height=740)
                page.wait_for(screen(ASK_NAME))
                page.enter(name, "10", "10", "")
                page.wait_for(screen(pity(name.encode()), reveal(1, 4, 4, 2)), timeout=30)
                # Shown as typed: no element made of it, nothing run.
                self.assertEqual(page.js(
                    "return document.querySelectorAll('#wyjscie *:not(span)').length"), 0)
                self.assertLessEqual(page.js("return document.documentElement.scrollWidth"),
                                     page.js("return innerWidth"))
                self.assert_clean(page)

    def test_what_shows_at_a_desktops_width_and_at_a_phones(self):
        for name, width, height in [("desktop", 1000, 800), ("phone", 360, 740)]:
            with self.subTest(name):
                page = self.page(width=width, height=height)
                page.wait_for(screen(ASK_NAME))
                self.assert_whole(page, width)
                self.assert_legible(page, name + "-story")
                # Each line after its prompt: typed ahead, two prompts share a
                # line, as on a terminal, and a browser may break "(0-26)" at its
                # hyphen.
                for line, prompt in [("Wedel", ASK_X), ("3", ASK_Y), ("5", FIRE)]:
                    page.type(line)
                    page.wait_for(screen(prompt))
                page.type("")
                page.wait_for(screen(reveal(1, 4, 4, 2)), timeout=30)
                self.assert_whole(page, width)
                self.assert_legible(page, name + "-reveal")
                self.assert_clean(page)

    def assert_whole(self, page, width):
        """No word of the game's text broken across two lines, and nothing wider than the screen."""
        self.assertEqual(page.js("return innerWidth"), width)
        self.assertLessEqual(page.js("return document.documentElement.scrollWidth"), width)
        broken = page.js("""
            const broken = [], walker = document.createTreeWalker(
              document.getElementById('wyjscie'), NodeFilter.SHOW_TEXT);
            for (let node; (node = walker.nextNode());) {
              for (const word of node.data.matchAll(/\\S+/g)) {
                const range = document.createRange();
                range.setStart(node, word.index);
                range.setEnd(node, word.index + word[0].length);
                const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0);
                if (new Set(rects.map((r) => Math.round(r.top))).size > 1) {
                  broken.push([word[0], rects.map((r) => [r.left, r.top, r.width, r.height]),
                               node.data.substr(Math.max(0, word.index - 40), 80)]);
                }
              }
            }
            return broken;""")
        if broken:
            page.shot("broken")
            self.fail("words broken across lines (word, its rects, the text around it) at %s: %r" % (
                page.js("const m = document.querySelector('main').getBoundingClientRect();"
                        "return [innerWidth, m.width, getComputedStyle(document.body).fontFamily,"
                        " document.fonts.status]"), broken))

    def assert_legible(self, page, name):
        """Every stretch of the game's text in view, of every colour, stands
        out from its background by at least WCAG AA's 4.5:1, on a screenshot."""
        picture = page.shot(name)
        # The first word of each line of each stretch, in view.
        boxes = page.js("""
            const boxes = [];
            for (const span of document.querySelectorAll('#wyjscie span')) {
              const node = span.firstChild, lines = new Set();
              for (const word of node.data.matchAll(/\\S{2,}/g)) {
                const range = document.createRange();
                range.setStart(node, word.index);
                range.setEnd(node, word.index + word[0].length);
                const r = Array.from(range.getClientRects()).find((r) => r.width > 0);
                if (r && !lines.has(r.top) && r.top >= 0 && r.bottom <= innerHeight) {
                  lines.add(r.top);
                  boxes.push([span.className, word[0], r.left, r.top, r.right, r.bottom]);
                }
              }
            }
            return boxes;""")
        scale = page.js("return devicePixelRatio")
        measured = set()
        for classes, text, left, top, right, bottom in boxes:
            if not text.strip("="):
                continue  # a row of = is too thin to measure
            colour, background, ratio = picture.measure(
                int(left * scale), int(right * scale), int(top * scale), int(bottom * scale))
            measured.add(classes)
            with self.subTest(colour=classes, text=text):
                self.assertEqual(background, (0, 0, 0))
                self.assertGreaterEqual(ratio, 4.5, f"{text!r}: {colour} on {background}")
        self.assertTrue(measured)


class Chromium(EveryEngine, unittest.TestCase):
    ENGINE = "chromium"


class Firefox(EveryEngine, unittest.TestCase):
    ENGINE = "firefox"


class WebKit(EveryEngine, unittest.TestCase):
    ENGINE = "webkit"
    # Its driver's session is ephemeral, with no disk cache: the worker
    # downloads every file again.
    WORKER_SHARES_CACHE = False


def cdp_steps(steps):
    """The DevTools commands that give the page each step of a keyboard's sequence."""
    key = {"windowsVirtualKeyCode": 229, "key": "Unidentified"}
    for step, *text in steps:
        if step == "insert":  # text committed: typed, or a composition finished
            yield "Input.insertText", {"text": text[0]}
        elif step == "compose":  # the word being composed, underlined
            yield "Input.imeSetComposition", {"text": text[0], "selectionStart": len(text[0]),
                                              "selectionEnd": len(text[0])}
        elif step == "reopen":  # Backspace into a committed word, which is composed again
            word, start, end = text
            yield "Input.imeSetComposition", {"text": word, "selectionStart": len(word),
                                              "selectionEnd": len(word),
                                              "replacementStart": start, "replacementEnd": end}
        elif step == "229":  # a key that a keyboard names only "being composed"
            yield "Input.dispatchKeyEvent", {"type": "rawKeyDown", **key}
        elif step == "229-delete":
            yield "Input.dispatchKeyEvent", {"type": "rawKeyDown", **key,
                                             "commands": ["deleteBackward"]}
        elif step == "229-up":
            yield "Input.dispatchKeyEvent", {"type": "keyUp", **key}
        elif step in ("Backspace", "Enter"):
            code = {"Backspace": 8, "Enter": 13}[step]
            named = {"windowsVirtualKeyCode": code, "key": step, "code": step}
            yield "Input.dispatchKeyEvent", {"type": "rawKeyDown", **named}
            if step == "Enter":
                yield "Input.dispatchKeyEvent", {"type": "char", "text": "\r", **named}
            yield "Input.dispatchKeyEvent", {"type": "keyUp", **named}


# What phone keyboards send for a line, and the line the game must get.
KEYBOARDS = [
    ("text alone", [("insert", "Wedel"), ("Enter",)], "Wedel"),
    ("text between keys being composed", [("229",), ("insert", "Wedel"), ("229-up",), ("Enter",)],
     "Wedel"),
    ("a composition that grows, then is committed",
     [("compose", "W"), ("compose", "We"), ("compose", "Wede"), ("compose", "Wedel"),
      ("insert", "Wedel"), ("Enter",)], "Wedel"),
    ("two words, the space between committed with keys being composed",
     [("compose", "Ptasie"), ("insert", "Ptasie"), ("229",), ("insert", " "), ("229-up",),
      ("compose", "mle"), ("compose", "mleczko"), ("insert", "mleczko"), ("Enter",)],
     "Ptasie mleczko"),
    ("two Polish words", [("compose", "Śliwka"), ("insert", "Śliwka"), ("229",), ("insert", " "),
                          ("229-up",), ("compose", "Łódź"), ("insert", "Łódź"), ("Enter",)],
     "Śliwka Łódź"),
    ("a deletion in a key being composed",
     [("insert", "Wedelx"), ("229",), ("229-delete",), ("229-up",), ("Enter",)], "Wedel"),
    ("a Backspace key", [("insert", "Wedelx"), ("Backspace",), ("Enter",)], "Wedel"),
    ("Backspace inside a composition",
     [("compose", "Wedelx"), ("compose", "Wedel"), ("insert", "Wedel"), ("Enter",)], "Wedel"),
    ("Backspace reopening a committed word",
     [("compose", "Wedelx"), ("insert", "Wedelx"), ("reopen", "Wedel", 0, 6), ("insert", "Wedel"),
      ("Enter",)], "Wedel"),
    ("Backspace reopening a committed number",
     [("compose", "309"), ("insert", "309"), ("reopen", "30", 0, 3), ("insert", "30"),
      ("Enter",)], "30"),
    ("Enter as a line break typed", [("insert", "Wedel"), ("insert", "\n")], "Wedel"),
    ("Enter as a line break typed in a composition",
     [("compose", "Wedel"), ("insert", "Wedel"), ("229",), ("insert", "\n"), ("229-up",)],
     "Wedel"),
]


class Phone(unittest.TestCase):
    """Chromium with a phone's screen and touch, and its keyboards."""

    def test_every_keyboard_gives_the_game_the_line_typed(self):
        page = Page(self, width=360, height=740, phone=True, before_load=[READS])
        for paced in (True, False):
            for name, steps, line in KEYBOARDS:
                with self.subTest(name, paced=paced):
                    page.load()
                    page.wait_for(screen(ASK_NAME))
                    for command, arguments in cdp_steps(steps):
                        page.browser.cdp(command, **arguments)
                        if paced:  # the page answers each event before the next
                            page.js("return 0")
                            time.sleep(0.05)
                    page.wait_until(lambda: page.reads().endswith(b"\n"),
                                    lambda: f"the game got {page.reads()!r}")
                    self.assertEqual(page.reads(), line.encode() + b"\n")
                    self.assertEqual(page.text(), screen(BANNER, ASK_NAME, Echo(line), ASK_X))
                    self.assertEqual(page.errors(), [])

    def test_a_tap_brings_up_the_keyboard_and_the_prompt_stays_above_it(self):
        page = Page(self, width=360, height=740, phone=True)
        page.wait_for(screen(ASK_NAME))
        page.type("Wedel")
        page.wait_for(screen(ASK_X))
        page.js("document.activeElement.blur()")
        left, top, right, bottom = page.box("#wyjscie")
        page.browser.tap((left + right) / 2, (top + bottom) / 2)
        page.wait_until(lambda: page.focused() == "odpowiedz", "the tap gave no keys")
        # The keyboard opens: the page's visible height drops to 440 px.
        page.browser.cdp("Emulation.setDeviceMetricsOverride", width=360, height=440,
                         deviceScaleFactor=1, mobile=True)
        page.type("3")
        page.wait_for(screen(ASK_Y))
        last_line = page.js("""
            const range = document.createRange(), screen = document.getElementById('wyjscie');
            range.selectNodeContents(screen.lastChild);
            const rects = range.getClientRects();
            const r = rects[rects.length - 1];
            return [r.top, r.bottom];""")
        field = page.box("#odpowiedz")
        for what, top, bottom in [("the prompt", *last_line), ("its input", field[1], field[3])]:
            with self.subTest(what):
                self.assertGreaterEqual(top, 0)
                self.assertLessEqual(bottom, 440)


class ThePage(unittest.TestCase):
    """What a player, and a screen reader, finds on the page; in Chromium."""

    def test_what_a_player_finds_on_loading_it(self):
        page = Page(self)
        page.wait_for(screen(ASK_NAME))
        self.assertEqual(page.js("return document.documentElement.lang"), "pl")
        self.assertTrue(page.js("return document.title"))
        self.assertTrue(page.js("return document.querySelector('noscript').textContent.trim()"))
        self.assertEqual(page.focused(), "odpowiedz")

    def test_its_first_response_alone_shows_the_story_and_takes_the_name(self):
        # Nothing but the page is sent until the test lets the rest go, as on
        # a slow network before the second request round is in.
        site = Server()
        site.held = lambda path: path not in ("/", "/index.html")
        self.addCleanup(site.close)
        page = Page(self, site=site, waits_for_load=False)
        page.wait_for(screen(BANNER, ASK_NAME))
        self.assertEqual(page.asked(), ["/"])
        self.assertEqual(page.text(), screen(BANNER, ASK_NAME))
        self.assertEqual(page.colours(), colours(BANNER, ASK_NAME))
        # In the page's own style: the banner's blue, on black.
        self.assertEqual(page.js("""return ['#wyjscie span', 'html'].map((s) =>
            getComputedStyle(document.querySelector(s)))
            .map((style, i) => i ? style.backgroundColor : style.color)"""),
            ["rgb(124, 157, 255)", "rgb(0, 0, 0)"])
        self.assertEqual(page.focused(), "odpowiedz")
        page.type("Wedel", enter=False)
        self.assertEqual(page.js("return document.getElementById('odpowiedz').value"), "Wedel")
        page.type("")
        page.type("3")
        site.release()
        shown = [BANNER, ASK_NAME, Echo("Wedel"), Echo("3"), ASK_X, ASK_Y]
        page.wait_for(screen(*shown))
        self.assertEqual(page.text(), screen(*shown))
        # Every sound heard, the pump for the X typed before the page's
        # module ran too.
        page.enter("5", "")
        page.wait_for(screen(BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)), timeout=30)
        self.assertEqual([name for _, name in page.sounds()],
                         ["pumping-shotgun", "pumping-shotgun", "explosion"])
        self.assertEqual(page.errors(), [])

    def test_the_games_own_first_screen_wins_over_the_one_shown(self):
        # A page whose first screen is not what the game writes (another
        # build's, say): the game's own shows once the game is running.
        game = screen(BANNER, ASK_NAME)
        cases = [
            # what is changed in the page as sent, the text it then shows
            (b"GRA W DREVIK", b"GRA W COS", game.replace("DREVIK", "COS")),
            (b"</div><form", b"Jeszcze</div><form", game + "Jeszcze"),
            (ASK_NAME.rstrip(), b"", game[:-len(ASK_NAME.decode())] + " "),
        ]
        for old, new, before in cases:
            with self.subTest(new.decode()):
                site = Server()
                site.page_edit = lambda page: page.replace(old, new)
                site.held = lambda path: path.endswith(".wasm")
                self.addCleanup(site.close)
                page = Page(self, site=site)
                self.assertEqual(page.text(), before)
                site.release()
                page.wait_until(lambda: page.state()[1] == "waiting", "the game never read")
                self.assertEqual(page.text(), game)
                page.type("Wedel")
                page.wait_for(screen(BANNER, ASK_NAME, Echo("Wedel"), ASK_X))
                self.assertEqual(page.text(), screen(BANNER, ASK_NAME, Echo("Wedel"), ASK_X))

    def test_a_clock_past_2038_draws_as_any_other_second(self):
        # The seed is the clock's low 32 bits, as on the terminal: wasm32's
        # time_t may be 32 bits wide, and the second past it is no failure.
        page = Page(self, clock=2**32 + HIT_AND_MISS_SHIP)
        page.wait_for(screen(ASK_NAME))
        page.enter("Wedel", "10", "10", "")
        page.wait_for(screen(pity(b"Wedel"), reveal(*SHIPS[HIT_AND_MISS_SHIP])), timeout=30)

    def test_chromium_finds_it_installable(self):
        page = Page(self)
        page.wait_for(screen(ASK_NAME))
        page.wait_for_worker()
        self.assertEqual(page.browser.cdp("Page.getInstallabilityErrors"),
                         {"installabilityErrors": []})
        manifest = page.browser.cdp("Page.getAppManifest")
        self.assertEqual(manifest["errors"], [])
        # Installed, it opens the game's page.
        self.assertEqual(manifest["manifest"]["startUrl"], page.server.url)

    def test_a_screen_reader_finds_a_heading_a_labelled_input_and_the_text_as_it_comes(self):
        page = Page(self)
        page.wait_for(screen(ASK_NAME))

        def tree():
            return [(node.get("role", {}).get("value"), node.get("name", {}).get("value"))
                    for node in page.browser.cdp("Accessibility.getFullAXTree")["nodes"]
                    if not node.get("ignored")]

        nodes = tree()
        self.assertIn("heading", [role for role, _ in nodes])
        self.assertIn(("textbox", "Twoja odpowiedź"), nodes)
        # What the game says is told apart from its transcript, in a live
        # region of its own with no name to be read before each text; the
        # transcript, with the player's lines, is in the tree as it shows.
        live = page.js("""return Array.from(document.querySelectorAll('[aria-live], [role=log],'
            + ' [role=status]'), (e) => [e.id, e.getAttribute('aria-live'),
            e.getAttribute('aria-label'), e.getAttribute('aria-labelledby')])""")
        self.assertEqual(live, [["ogloszenia", "polite", None, None]])
        page.type("Wedel")
        page.wait_for(screen(ASK_X))
        # Told a moment after it shows: at the earliest two seconds after the load.
        page.wait_until(lambda: page.js(
            "const p = document.getElementById('ogloszenia').lastElementChild;"
            " return p && p.textContent") == ASK_X.decode().strip(),
            lambda: "the live region holds %r" % page.js(
                "return document.getElementById('ogloszenia').textContent"), timeout=10)
        texts = " ".join(str(name) for role, name in tree() if role == "StaticText")
        self.assertIn(ASK_X.decode().strip(), texts)
        self.assertIn("Wedel", texts)
        # Once told, it leaves the live region: a player who reads the page
        # back with the reader's own keys meets each text once, in the
        # transcript.
        page.wait_until(lambda: page.js(
            "return document.getElementById('ogloszenia').childElementCount") == 0,
            lambda: "the live region still holds %r" % page.js(
                "return document.getElementById('ogloszenia').textContent"), timeout=20)
        texts = " ".join(str(name) for role, name in tree() if role == "StaticText")
        self.assertEqual(texts.count(ASK_X.decode().strip()), 1, texts)

    def test_a_new_games_first_text_is_told_well_after_the_field_takes_the_focus(self):
        # Told of both at once, a screen reader may take the text first, and
        # cut it off as it moves to the field (Orca 51 in Firefox).
        page = Page(self)
        page.wait_for(screen(ASK_NAME))
        # Once the first game's story has been told, two seconds after the load.
        page.wait_until(lambda: page.js("return document.getElementById('ogloszenia').textContent"),
                        "the first game's story was never told", timeout=10)
        page.browser.chord("Control", "c")
        page.wait_until_over()
        page.js("""const told = drevikTest.told = [];
            document.getElementById('odpowiedz').addEventListener('focus',
              () => told.push(['focus', performance.now()]));
            const region = document.getElementById('ogloszenia');
            new MutationObserver(() => region.textContent && told.push(['text', performance.now()]))
              .observe(region, {childList: true, subtree: true, characterData: true});""")
        page.type("")  # Enter on "Nowa gra"
        page.wait_until(lambda: "text" in dict(page.js("return drevikTest.told")),
                        "the new game's story was never told", timeout=10)
        told = dict(reversed(page.js("return drevikTest.told")))
        self.assertIn("focus", told, "the field never took the focus")
        self.assertGreaterEqual(told["text"] - told["focus"], 400,
                                "the story was told as the field took the focus")

    def test_axe_core_finds_nothing_to_mend_nor_to_review_for_contrast(self):
        if not NODE_MODULES:
            self.skipTest("needs axe-core from npm (DREVIK_NODE_MODULES)")
        with open(os.path.join(NODE_MODULES, "axe-core", "axe.min.js")) as f:
            axe = f.read()
        for name, width, phone in [("desktop", 1000, False), ("phone", 360, True)]:
            with self.subTest(name):
                page = Page(self, width=width, height=740, phone=phone)
                page.wait_for(screen(ASK_NAME))
                page.enter("Wedel", "3", "5", "")
                page.wait_for(screen(reveal(1, 4, 4, 2)), timeout=30)
                # Put in by the driver, which the page's own policy does not stop.
                page.browser.driver.execute_script(axe)
                result = page.browser.driver.execute_async_script(
                    "const done = arguments[arguments.length - 1];"
                    " axe.run(document, {runOnly: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa',"
                    " 'wcag22aa', 'best-practice']}).then((r) => done("
                    " {violations: r.violations.map((v) => [v.id, v.nodes.length]),"
                    "  incomplete: r.incomplete.map((v) => [v.id, v.nodes.length])}));")
                self.assertEqual(result["violations"], [])
                self.assertEqual([i for i in result["incomplete"] if i[0] == "color-contrast"], [])

    def test_its_policy_lets_in_only_its_own_scripts(self):
        page = Page(self)
        page.wait_for(screen(ASK_NAME))
        policy = page.js("""return document.querySelector(
            'meta[http-equiv="Content-Security-Policy"]').getAttribute('content')""")
        self.assertIn("default-src 'self'", policy)
        # Its own files' scripts, and the one in the page itself, by its hash.
        [inline] = page.js("""return Array.from(document.scripts).filter((s) => !s.src)
            .map((s) => s.textContent)""")
        digest = base64.b64encode(hashlib.sha256(inline.encode()).digest()).decode()
        self.assertIn(f"script-src 'self' 'sha256-{digest}' 'wasm-unsafe-eval';", policy)
        # A script written into the page does not run.
        page.js("""const script = document.createElement('script');
                   script.textContent = 'window.ran = true';
                   document.body.appendChild(script);""")
        page.wait_until(lambda: page.js("return drevikTest.errors.length"), "nothing was blocked")
        self.assertIsNone(page.js("return window.ran"))


if __name__ == "__main__":
    unittest.main()
