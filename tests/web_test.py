"""The game in a web page, in a real browser: headless Chromium driven by
Selenium, against the site served on 127.0.0.1 by a plain static file server.
Keys are typed one by one, as a player types them.

A script that the test puts into the page before it loads pins the clock (so
the ship is known), and notes every write to the terminal and every sound
started, each with its time."""

import functools
import http.server
import json
import os
import re
import tempfile
import threading
import time
import unittest
import wave

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.keys import Keys

from picture import Picture
from texts import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, FIRE, INPUT_ENDED, RETRY, bravo, pity,
                   reveal)

SITE = os.environ["DREVIK_SITE"]
SHOTS = os.environ["DREVIK_SHOTS"]
HERE = os.path.dirname(os.path.abspath(__file__))

# Clocks whose second gives these ships (corner X, corner Y, width, length)
# in the browser, whose C library draws other numbers than the terminal's.
SHIPS = {1797023322: (1, 4, 4, 2), 1797019047: (7, 12, 3, 5)}
HIT_AND_MISS_SHIP = 1797023322

# Each sound is known by its length.
SOUNDS = {}
for name in ("pumping-shotgun", "explosion", "missile"):
    with wave.open(os.path.join(SITE, name + ".wav")) as w:
        SOUNDS[name] = w.getnframes() / w.getframerate()

WATCH = """
(() => {
  const log = {writes: [], sounds: [], statuses: [], clock: %d};
  window.drevikTest = log;
  Date.now = () => log.clock * 1000;
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    log.sounds.push([performance.now(), this.buffer ? this.buffer.duration : null]);
    return start.apply(this, args);
  };
  let factory;
  Object.defineProperty(window, 'createDrevik', {
    configurable: true,
    get() { return factory; },
    set(made) {
      factory = (module) => made({...module, onExit(status) {
        log.statuses.push(status);
        module.onExit(status);
      }});
    },
  });
  let terminal;
  Object.defineProperty(window, 'Terminal', {
    configurable: true,
    get() { return terminal; },
    set(made) {
      terminal = made;
      const write = made.prototype.write;
      made.prototype.write = function (data, done) {
        const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
        log.writes.push([performance.now(), Array.from(bytes)]);
        return write.call(this, data, done);
      };
      const open = made.prototype.open;
      made.prototype.open = function (where) {
        log.terminal = this;
        return open.call(this, where);
      };
    },
  });
})();
"""


class Server(http.server.ThreadingHTTPServer):
    """The site, as any static host serves it."""

    def __init__(self):
        class Quiet(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *_):
                pass

        super().__init__(("127.0.0.1", 0), functools.partial(Quiet, directory=SITE))
        self.url = "http://127.0.0.1:%d/" % self.server_address[1]
        threading.Thread(target=self.serve_forever, daemon=True).start()


server = None


def setUpModule():
    global server
    server = Server()


def tearDownModule():
    server.shutdown()
    server.server_close()


class Echo(bytes):
    """What the terminal shows of what the player typed."""


def on_screen(*parts):
    """What a terminal receives: the game's output, each line feed as a line end,
    and what the player types, echoed."""
    return b"".join(text if isinstance(text, Echo) else text.replace(b"\n", b"\r\n")
                    for text in parts)


def typed(keys):
    """The echo of keys typed and entered; Backspace erases a character."""
    echo = b""
    for key in keys:
        echo += b"\b \b" if key == "\b" else key.encode()
    return Echo(echo + b"\r\n")


class Page:
    """The game's page in a browser of its own."""

    def __init__(self, test, clock=HIT_AND_MISS_SHIP, width=1000, height=800, phone=False):
        self.test = test
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        profile = tempfile.TemporaryDirectory(prefix="drevik-chromium-")
        test.addCleanup(profile.cleanup)
        for argument in ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                         "--disable-background-networking", "--disable-component-update",
                         "--disable-sync", "--user-data-dir=" + profile.name,
                         "--window-size=%d,%d" % (width, height)]:
            options.add_argument(argument)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        test.addCleanup(self.driver.quit)
        if phone:
            self.cdp("Emulation.setDeviceMetricsOverride",
                     width=width, height=height, deviceScaleFactor=1, mobile=True)
            self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
        self.cdp("Page.addScriptToEvaluateOnNewDocument", source=WATCH % clock)
        self.cdp("Performance.enable")
        self.driver.get(server.url)
        self.requests = []

    def cdp(self, command, **arguments):
        return self.driver.execute_cdp_cmd(command, arguments)

    def js(self, script, *arguments):
        return self.driver.execute_script(script, *arguments)

    def writes(self):
        """Each write to the terminal: (milliseconds, bytes)."""
        return [(when, bytes(data)) for when, data in self.js("return drevikTest.writes")]

    def screen(self):
        return b"".join(data for _, data in self.writes())

    def sounds(self):
        """Each sound started: (milliseconds, its name)."""
        started = []
        for when, length in self.js("return drevikTest.sounds"):
            name = min(SOUNDS, key=lambda s: abs(SOUNDS[s] - length))
            self.test.assertAlmostEqual(SOUNDS[name], length, delta=0.01)
            started.append((when, name))
        return started

    def wait_for(self, expected, timeout=60, anywhere=False):
        deadline = time.monotonic() + timeout
        while True:
            seen = self.screen()
            if expected in seen if anywhere else seen.endswith(expected):
                return
            self.test.assertLess(time.monotonic(), deadline,
                                 f"waited for {expected!r}, saw {seen[-300:]!r}")
            time.sleep(0.05)

    def over(self):
        return self.js("return document.getElementById('koniec').classList.contains('widoczny')")

    def wait_until_over(self, timeout=30):
        """Waits until the page says that the game is over."""
        deadline = time.monotonic() + timeout
        while not self.over():
            self.test.assertLess(time.monotonic(), deadline, "the page never said the game ended")
            time.sleep(0.05)

    def type(self, keys, enter=True):
        """Types the keys one by one into whatever has the focus."""
        keys = keys.replace("\b", Keys.BACKSPACE) + (Keys.ENTER if enter else "")
        self.driver.switch_to.active_element.send_keys(keys)

    def time_in_tasks(self):
        """Seconds the page's main thread has spent running anything."""
        metrics = self.cdp("Performance.getMetrics")["metrics"]
        return next(m["value"] for m in metrics if m["name"] == "TaskDuration")

    def requested(self):
        """Every address the page has asked for so far."""
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            # What our page asks for, not the browser's own pages.
            if message["method"] == "Network.requestWillBeSent" \
                    and message["params"]["documentURL"].startswith(server.url):
                self.requests.append(message["params"]["request"]["url"])
        return self.requests

    def row_box(self, text):
        """The box (left, top, right, bottom) of the terminal row on screen that
        starts with `text`, in the screenshot's pixels."""
        return self.js("""
            const terminal = drevikTest.terminal, buffer = terminal.buffer.active;
            const screen = document.querySelector('.xterm-screen').getBoundingClientRect();
            const pitch = screen.height / terminal.rows;
            for (let row = 0; row < terminal.rows; row++) {
              const line = buffer.getLine(buffer.viewportY + row);
              if (line && line.translateToString(true).startsWith(arguments[0])) {
                return [screen.left, screen.top + row * pitch,
                        screen.left + screen.width, screen.top + (row + 1) * pitch];
              }
            }
            return null;""", text)

    def lines(self):
        """The terminal's whole text, its wrapped rows joined into lines."""
        return self.js("""
            const buffer = drevikTest.terminal.buffer.active, lines = [];
            for (let i = 0; i < buffer.length; i++) {
              const line = buffer.getLine(i), text = line.translateToString(true);
              if (line.isWrapped) lines[lines.length - 1] += text; else lines.push(text);
            }
            return lines;""")

    def shot(self, name):
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")
        self.driver.save_screenshot(path)
        return Picture(path)


def plain(text):
    """A text as the screen shows it: no colour sequences, one string a line."""
    return re.sub(r"\033\[[0-9;]*m", "", text.decode()).split("\n")


class WholeGames(unittest.TestCase):
    def play(self, x, y, hit):
        page = Page(self)
        page.wait_for(on_screen(BANNER, ASK_NAME))
        page.type("Wedel")
        page.wait_for(on_screen(ASK_X))
        page.type(x)
        page.wait_for(ASK_Y)
        page.type(y)
        page.wait_for(on_screen(FIRE))
        # The shot, and its pauses (one second, and four more on a hit) with
        # the page idle: it is left alone meanwhile, not even asked for its
        # screen. A page that waited busily would spend all of the pauses in
        # its tasks; an idle one a small part of a second on the game and screen.
        pauses = 5 if hit else 1
        busy = page.time_in_tasks()
        page.type("")
        time.sleep(pauses + 0.5)
        busy = page.time_in_tasks() - busy
        self.assertLess(busy, pauses - 0.4, "the page was busy while the game paused")
        page.wait_for(on_screen(reveal(1, 4, 4, 2)))
        self.assertFalse(page.over())
        page.type("")
        page.wait_for(on_screen(reveal(1, 4, 4, 2), typed("")))
        return page

    def test_a_hit_and_a_miss_as_on_a_terminal(self):
        for x, y, hit in [("3", "5", True), ("10", "10", False)]:
            with self.subTest(hit=hit):
                page = self.play(x, y, hit)
                writes, sounds = page.writes(), page.sounds()
                screen = b"".join(data for _, data in writes)
                # Byte for byte what the terminal game writes, with the player's echo.
                self.assertEqual(screen, on_screen(
                    BANNER, ASK_NAME, typed("Wedel"), ASK_X, typed(x), ASK_Y, typed(y), FIRE,
                    typed(""), BOOM if hit else b"",
                    bravo(b"Wedel") if hit else pity(b"Wedel"), reveal(1, 4, 4, 2), typed("")))

                def shown(*parts):
                    """When the screen first held `parts`."""
                    text = on_screen(*parts)
                    end = screen.index(text) + len(text)
                    total = 0
                    for when, data in writes:
                        total += len(data)
                        if total >= end:
                            return when

                # A pump after each coordinate is entered, before the next prompt.
                self.assertEqual([name for _, name in sounds],
                                 ["pumping-shotgun", "pumping-shotgun",
                                  "explosion" if hit else "missile"])
                self.assertLessEqual(shown(ASK_X, typed(x)), sounds[0][0])
                self.assertLessEqual(sounds[0][0], shown(ASK_X, typed(x), ASK_Y))
                self.assertLessEqual(shown(ASK_Y, typed(y)), sounds[1][0])
                self.assertLessEqual(sounds[1][0], shown(ASK_Y, typed(y), FIRE))
                # The verdict's sound at the shot, its text a second later, and
                # on a hit the congratulations four seconds after that.
                self.assertLessEqual(shown(FIRE, typed("")), sounds[2][0])
                verdict = shown(FIRE, typed(""), BOOM if hit else pity(b"Wedel"))
                self.assertGreaterEqual(verdict - sounds[2][0], 1000)
                self.assertLess(verdict - sounds[2][0], 3000)
                if hit:
                    bravo_shown = shown(BOOM, bravo(b"Wedel"))
                    self.assertGreaterEqual(bravo_shown - verdict, 4000)
                    self.assertLess(bravo_shown - verdict, 6000)
                # The game is over with its status, and the page offers another.
                page.wait_until_over()
                self.assertEqual(page.js("return drevikTest.statuses"), [0])
                self.assertEqual(page.js("return document.activeElement.id"), "nowa-gra")
                # Everything came from the page's own origin.
                self.assertEqual([url for url in page.requested()
                                  if not url.startswith(server.url)
                                  and not url.startswith(("data:", "blob:"))], [])


class Typing(unittest.TestCase):
    def test_the_number_prompt_and_backspace_as_on_a_terminal(self):
        page = Page(self)
        page.wait_for(ASK_NAME)
        # A typo mended, letters retried, a comma ending a number (the rest of
        # its line then retried at Y), and an exponent.
        lines = ["Wex\bdel", "abc", "2,5", ".5e1"]
        prompts = [on_screen(ASK_X), on_screen(ASK_X, typed("abc"), RETRY), on_screen(ASK_Y, RETRY),
                   on_screen(FIRE)]
        for line, prompt in zip(lines, prompts):
            page.type(line)
            page.wait_for(prompt)
        page.type("")
        page.wait_for(on_screen(reveal(1, 4, 4, 2)))
        self.assertEqual(page.screen(), on_screen(
            BANNER, ASK_NAME, typed("Wex\bdel"), ASK_X, typed("abc"), RETRY, typed("2,5"), ASK_Y,
            RETRY, typed(".5e1"), FIRE, typed(""), BOOM, bravo(b"Wedel"), reveal(1, 4, 4, 2)))
        self.assertEqual([name for _, name in page.sounds()],
                         ["pumping-shotgun", "pumping-shotgun", "explosion"])

    def test_ctrl_d_ends_the_input_and_ctrl_c_the_game(self):
        cases = [
            # key, what the terminal shows after the X prompt, the game's status
            ("d", on_screen(b"\n" + INPUT_ENDED), [1]),
            ("c", b"^C\r\n", []),
        ]
        for key, shown, statuses in cases:
            with self.subTest(key=key):
                page = Page(self)
                page.wait_for(ASK_NAME)
                page.type("Wedel")
                page.wait_for(on_screen(ASK_X))
                page.type(Keys.CONTROL + key + Keys.NULL, enter=False)
                page.wait_for(on_screen(ASK_X) + shown)
                page.wait_until_over()
                self.assertEqual(page.js("return drevikTest.statuses"), statuses)


class ThePage(unittest.TestCase):
    def test_what_a_player_finds_on_loading_it(self):
        page = Page(self)
        page.wait_for(ASK_NAME)
        self.assertEqual(page.js("return document.documentElement.lang"), "pl")
        self.assertTrue(page.js("return document.title"))
        self.assertTrue(page.js("return document.querySelector('noscript').textContent.trim()"))
        self.assertEqual(page.js("return document.activeElement.className"),
                         "xterm-helper-textarea")
        # A screen reader finds the game's text in the page's accessibility tree.
        # (The terminal updates that tree a moment after it draws.)
        deadline = time.monotonic() + 30
        while True:
            names = " ".join(str(node.get("name", {}).get("value", ""))
                             for node in page.cdp("Accessibility.getFullAXTree")["nodes"])
            if "GRA W DREVIK" in names and "Podaj nazwę wysyłanej bombonierki" in names:
                break
            self.assertLess(time.monotonic(), deadline, names[:2000])
            time.sleep(0.2)

    def test_a_new_game_after_the_last_enter_loads_nothing_again(self):
        page = Page(self)
        page.wait_for(ASK_NAME)
        page.type("Wedel")
        page.type("10")
        page.type("10")
        page.type("")
        page.wait_for(on_screen(reveal(1, 4, 4, 2)), timeout=30)
        page.type("")
        page.wait_until_over()
        before = list(page.requested())
        page.js("drevikTest.clock = arguments[0]", 1797019047)
        page.type("", enter=True)  # the focus is on the new game's button
        page.wait_for(on_screen(BANNER, ASK_NAME), timeout=30)
        page.type("Wedel")
        page.type("0")
        page.type("0")
        page.type("")
        page.wait_for(on_screen(pity(b"Wedel"), reveal(7, 12, 3, 5)), timeout=30)
        self.assertEqual(page.requested(), before)

    def test_what_shows_at_a_desktops_width_and_at_a_phones(self):
        for name, width, height, phone in [("desktop", 1000, 800, False),
                                           ("phone", 360, 740, True)]:
            with self.subTest(name):
                page = Page(self, width=width, height=height, phone=phone)
                page.wait_for(ASK_NAME)
                self.assert_legible(page, name + "-story", ["O nie!", "aby zaprowadzić",
                                                            "Jak zareagujesz", "Przywitajmy",
                                                            "======="])
                page.type("Wedel")
                page.type("10")
                page.type("10")
                page.type("")
                page.wait_for(on_screen(reveal(1, 4, 4, 2)), timeout=30)
                self.assert_legible(page, name + "-reveal", ["Położenie", "Współrzędna X",
                                                             "Współrzędna Y", "Jego wymiary"])
                # Nothing cut off: no page wider than the screen, and every line
                # of the game whole in the terminal, wrapped where it must be.
                # (A phone's browser would zoom out to a wider page: the
                # screen's own width is the measure.)
                self.assertLessEqual(page.js("return document.documentElement.scrollWidth"), width)
                self.assertLessEqual(page.js(
                    "return document.querySelector('.xterm-screen').getBoundingClientRect().right"),
                    width)
                shown = page.lines()
                for line in plain(BANNER + ASK_NAME) + plain(pity(b"Wedel") + reveal(1, 4, 4, 2)):
                    if line:
                        self.assertTrue(any(line.rstrip() in s for s in shown), line)
                if phone:
                    # A tap on the terminal gives it the keys: the on-screen keyboard.
                    page.js("document.activeElement.blur()")
                    left, top, right, bottom = page.js(
                        "const r = document.querySelector('.xterm-screen')"
                        ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]")
                    point = {"x": (left + right) / 2, "y": (top + bottom) / 2}
                    page.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=[point])
                    page.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])
                    deadline = time.monotonic() + 10
                    while page.js("return document.activeElement.className") \
                            != "xterm-helper-textarea":
                        self.assertLess(time.monotonic(), deadline, "the tap gave no keys")
                        time.sleep(0.1)

    def assert_legible(self, page, name, starts):
        """The rows that start with `starts`, in the game's bright black on its
        black, stand out as the terminal check requires, on pure black."""
        picture = page.shot(name)
        for start in starts:
            box = page.row_box(start)
            self.assertIsNotNone(box, f"{start!r} is not on the screen")
            left, top, right, bottom = box
            cell = (right - left) / page.js("return drevikTest.terminal.cols")
            text, background, ratio = picture.measure(
                int(left), int(left + len(start) * cell), int(top), int(bottom))
            with self.subTest(row=start):
                self.assertEqual(background, (0, 0, 0))
                self.assertGreaterEqual(ratio, 1.5, f"{text} on {background}")


if __name__ == "__main__":
    unittest.main()
