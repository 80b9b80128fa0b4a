"""Real browsers of three engines, each driven the way that works for it on
Debian, behind one small interface for the web page's tests: Chromium by
Selenium and ChromeDriver (with Chrome's DevTools protocol for what only it
offers: a phone's screen and keyboard, the page's time in tasks), Firefox ESR
by WebDriver BiDi over its own WebSocket, and WebKitGTK's MiniBrowser by
WebKitWebDriver on a virtual display.

Given a `screen` (a display, a session bus and what a screen reader needs,
as tests/screenreader.py makes them), Chromium and Firefox run on that
display, not headless, with their accessibility on, and WebKitGTK runs there
too.

Every method runs in the page's main world. `js(body, *arguments)` runs a
function body and returns what it returns, as JSON."""

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import warnings

# What a key is called in WebDriver's actions.
KEYS = {"\n": "\ue007", "\b": "\ue003", "Tab": "\ue004", "Shift": "\ue008", "Control": "\ue009"}


class NoAnswer(RuntimeError):
    """The browser never answered a command."""


def _as_json(body):
    """A function that runs `body` with its arguments and returns its result as JSON."""
    return ("const result = (function () {%s}).apply(null, arguments);"
            " return JSON.stringify(result === undefined ? null : result);" % body)


class Browser:
    """One browser with one page, for one test; closed by the test's cleanup."""

    def __init__(self, test):
        self.test = test
        self.profile = tempfile.mkdtemp(prefix=f"drevik-{self.ENGINE}-")
        test.addCleanup(shutil.rmtree, self.profile, ignore_errors=True)

    def version(self):
        raise NotImplementedError

    def open(self, url):
        raise NotImplementedError

    def js(self, body, *arguments):
        raise NotImplementedError

    def keys(self, text):
        """Types `text` on a hardware keyboard, key by key: "\\n" is Enter,
        "\\b" Backspace."""
        raise NotImplementedError

    def chord(self, *keys):
        """Presses the keys together (names of KEYS, or characters), then lets go."""
        raise NotImplementedError

    def screenshot(self, path):
        raise NotImplementedError

    def errors(self):
        """What the browser's console has said at the level of errors so far."""
        raise NotImplementedError


class Selenium(Browser):
    """What a browser driven by Selenium does the same in either engine."""

    def version(self):
        return self.driver.capabilities["browserVersion"]

    def js(self, body, *arguments):
        return json.loads(self.driver.execute_script(_as_json(body), *arguments))

    def keys(self, text):
        # To whatever has the focus, in a frame too.
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(self.driver).send_keys(
            text.replace("\n", Keys.ENTER).replace("\b", Keys.BACKSPACE)).perform()

    def chord(self, *keys):
        from selenium.webdriver.common.action_chains import ActionChains
        actions = ActionChains(self.driver)
        for key in keys:
            actions.key_down(KEYS.get(key, key))
        for key in reversed(keys):
            actions.key_up(KEYS.get(key, key))
        actions.perform()

    def click(self, selector):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.CSS_SELECTOR, selector).click()

    def screenshot(self, path):
        self.driver.save_screenshot(path)


class Chromium(Selenium):
    ENGINE = "chromium"
    # What Orca says once the start page is there, any of these: its
    # summary of the New Tab page as it loads, which Chromium 156 on Debian
    # 12 focuses up to 3 s after its address bar (keys pressed in between
    # may go to either), or the load's end, where the page leaves the focus
    # in the bar (Chromium 150, Debian 12 without its security updates).
    START_PAGE_HEARD = ("Page has", "Finished loading")

    def __init__(self, test, width, height, phone=False, screen=None, start=None,
                 waits_for_load=True):
        super().__init__(test)
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        flags = ["--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + self.profile,
                 "--window-size=%d,%d" % (width, height)]
        options = webdriver.ChromeOptions()
        if screen:
            # Started as a player starts it, on the page or on its own start
            # page, and driven once it is up: ChromeDriver's own start leaves
            # the keys in the address bar.
            options.debugger_address = self._launch(screen, [
                *flags, "--force-renderer-accessibility", "--window-position=0,0",
                "--remote-debugging-port=0", *(["--no-sandbox"] if os.geteuid() == 0 else []),
                *([start] if start else [])])
        else:
            options.binary_location = "/usr/bin/chromium"
            for argument in ["--headless=new", *flags]:
                options.add_argument(argument)
            if os.geteuid() == 0:
                options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        if not waits_for_load:
            # Driven while the page still loads: no command waits for the load.
            options.page_load_strategy = "none"
        service = Service("/usr/bin/chromedriver", env=screen.env if screen else None)
        self.driver = webdriver.Chrome(service=service, options=options)
        test.addCleanup(self.driver.quit)
        if not screen:
            self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height,
                     deviceScaleFactor=1, mobile=phone)
        if phone:
            self.cdp("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
        self.cdp("Performance.enable")
        self.said = []

    def _launch(self, screen, flags):
        """Chromium started on the screen; returns where its DevTools listen."""
        process = screen.start(["/usr/bin/chromium", *flags])
        port = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 300
        while True:  # its port's number, once the file holds its line
            try:
                with open(port) as f:
                    written = f.read()
                if "\n" in written:
                    return "127.0.0.1:" + written.split("\n")[0]
            except FileNotFoundError:
                pass
            if process.poll() is not None or time.monotonic() > deadline:
                process.output.seek(0)
                raise RuntimeError(
                    f"Chromium opened no DevTools port: {process.output.read()[-2000:]!r}")
            time.sleep(0.1)

    def cdp(self, command, **arguments):
        return self.driver.execute_cdp_cmd(command, arguments)

    def before_load(self, script):
        self.cdp("Page.addScriptToEvaluateOnNewDocument", source=script)

    def open(self, url):
        self.driver.get(url)

    def tap(self, x, y):
        self.cdp("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        self.cdp("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def errors(self):
        self.said += [entry["message"] for entry in self.driver.get_log("browser")
                      if entry["level"] == "SEVERE"]
        return self.said

    def time_in_tasks(self):
        """Seconds the page's main thread has spent running anything."""
        metrics = self.cdp("Performance.getMetrics")["metrics"]
        return next(m["value"] for m in metrics if m["name"] == "TaskDuration")


class BiDi:
    """A WebDriver BiDi session over a WebSocket: commands and their answers,
    and the events it is subscribed to."""

    def __init__(self, address):
        import websocket
        self.socket = websocket.create_connection(address, timeout=300,
                                                  suppress_origin=True)
        self.answers, self.events, self.next_id = {}, [], 0
        self.arrived = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                message = json.loads(self.socket.recv())
            except Exception:  # the socket closed: nothing more comes
                with self.arrived:
                    self.answers[None] = None
                    self.arrived.notify_all()
                return
            with self.arrived:
                if "id" in message:
                    self.answers[message["id"]] = message
                else:
                    self.events.append(message)
                self.arrived.notify_all()

    def __call__(self, method, answer_within=300, **params):
        with self.arrived:
            self.next_id += 1
            number = self.next_id
        self.socket.send(json.dumps({"id": number, "method": method, "params": params}))
        with self.arrived:
            if not self.arrived.wait_for(lambda: number in self.answers or None in self.answers,
                                         timeout=answer_within):
                raise NoAnswer(f"{method}: no answer")
            answer = self.answers.pop(number, None)
        if answer is None:
            raise RuntimeError(f"{method}: the browser closed its connection")
        if answer.get("type") == "error":
            raise RuntimeError(f"{method}: {answer.get('error')}: {answer.get('message')}")
        return answer["result"]

    def close(self):
        try:
            self.socket.close()  # says goodbye, if the browser is still there
        finally:
            self.socket.shutdown()  # and lets go of the socket, whatever it said


class Firefox(Browser):
    """Debian's Firefox ESR, which speaks WebDriver BiDi itself: no driver needed."""
    ENGINE = "firefox"

    # Nothing of its own on the network, which this machine does not reach anyway.
    PREFERENCES = {
        "app.update.disabledForTesting": True,
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "datareporting.policy.dataSubmissionEnabled": False,
        "network.captive-portal-service.enabled": False,
        "network.connectivity-service.enabled": False,
        "browser.safebrowsing.update.enabled": False,
        "extensions.update.enabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "remote.prefs.recommended": True,
        "media.autoplay.default": 0,
        "media.autoplay.block-webaudio": False,
    }

    # A player's own start page, where WebDriver's would be blank; but no
    # New Tab page loaded unseen for later, whose load Orca 43 takes for
    # the page's own now and then, going into browse mode (screen-reader.md).
    START_PAGE = {
        "browser.startup.page": 1,
        "browser.startup.homepage": "about:home",
        "browser.newtabpage.enabled": True,
        "browser.newtab.preload": False,
    }

    # The address bar, which has the focus on the start page.
    START_PAGE_HEARD = ("Search or enter address",)

    def __init__(self, test, width, height, screen=None, start=None):
        super().__init__(test)
        preferences = {**self.PREFERENCES, **(self.START_PAGE if screen else {})}
        with open(os.path.join(self.profile, "user.js"), "w") as prefs:
            for name, value in preferences.items():
                prefs.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.log = tempfile.TemporaryFile()
        test.addCleanup(self.log.close)
        self.process = subprocess.Popen(
            ["/usr/bin/firefox-esr", *([] if screen else ["--headless"]), "--no-remote",
             "--profile", self.profile, "--remote-debugging-port=0",
             "--remote-allow-hosts=127.0.0.1",
             "--width", str(width), "--height", str(height),
             *([start] if start else [] if screen else ["about:blank"])],
            env=screen.env if screen else None,
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, start_new_session=True)
        test.addCleanup(self.stop)
        address = self._address()
        self.bidi = BiDi(address + "/session")
        self.session = self.bidi("session.new", capabilities={})
        self.bidi("session.subscribe", events=["log.entryAdded"])
        self.context = self.bidi("browsingContext.getTree")["contexts"][0]["context"]
        if not screen:  # on a screen, the window's own
            self.bidi("browsingContext.setViewport", context=self.context,
                      viewport={"width": width, "height": height}, devicePixelRatio=1)

    def _address(self):
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            self.log.seek(0)
            said = self.log.read().decode(errors="replace")
            found = re.search(r"WebDriver BiDi listening on (ws://\S+)", said)
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                raise RuntimeError(f"Firefox ended: {said[-2000:]}")
            time.sleep(0.1)
        raise RuntimeError("Firefox did not open its WebDriver BiDi port")

    def stop(self):
        if self.process.poll() is None and hasattr(self, "bidi"):
            try:
                self.bidi("browser.close")
            except RuntimeError:
                pass  # it went already
        if hasattr(self, "bidi"):
            self.bidi.close()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()

    def version(self):
        return self.session["capabilities"]["browserVersion"]

    def before_load(self, script):
        self.bidi("script.addPreloadScript", functionDeclaration="() => {%s}" % script)

    def open(self, url):
        self.bidi("browsingContext.navigate", context=self.context, url=url, wait="complete")

    def js(self, body, *arguments):
        # A call made while the page reloads itself may never be answered
        # (seen in Firefox ESR 153.5); a caller that polls asks again.
        result = self.bidi(
            "script.callFunction", answer_within=30,
            functionDeclaration="function (given) { return (function () {%s}).apply(null,"
                                " JSON.parse(given)); }" % _as_json(body),
            arguments=[{"type": "string", "value": json.dumps(arguments)}],
            target={"context": self.context}, awaitPromise=True)
        if result["type"] == "exception":
            raise RuntimeError(result["exceptionDetails"]["text"])
        return json.loads(result["result"]["value"])

    def _keys(self, presses):
        self.bidi("input.performActions", context=self.context,
                  actions=[{"type": "key", "id": "keyboard", "actions": presses}])

    def keys(self, text):
        presses = []
        for key in text:
            key = KEYS.get(key, key)
            presses += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self._keys(presses)

    def chord(self, *keys):
        keys = [KEYS.get(key, key) for key in keys]
        self._keys([{"type": "keyDown", "value": key} for key in keys]
                   + [{"type": "keyUp", "value": key} for key in reversed(keys)])
        self.bidi("input.releaseActions", context=self.context)

    def click(self, selector):
        x, y = self.js("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                       " return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
                       selector)
        self.bidi("input.performActions", context=self.context, actions=[{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "x": x, "y": y}, {"type": "pointerDown", "button": 0},
                        {"type": "pointerUp", "button": 0}]}])

    def screenshot(self, path):
        data = self.bidi("browsingContext.captureScreenshot", context=self.context)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def errors(self):
        with self.bidi.arrived:
            events = list(self.bidi.events)
        return [event["params"].get("text") for event in events
                if event.get("method") == "log.entryAdded"
                and event["params"].get("level") == "error"]


class WebKit(Selenium):
    """WebKitGTK's MiniBrowser, driven by WebKitWebDriver, on a virtual
    display of its own. WebDriver classic: no script before the page loads,
    and no console to read, so the page's errors are caught by the page."""
    ENGINE = "webkit"

    def __init__(self, test, width, height, screen=None):
        super().__init__(test)
        import xdisplay
        from selenium import webdriver
        if screen:
            env = screen.env
        else:
            display = xdisplay.Display(max(width, 1024), max(height, 768) + 200)
            test.addCleanup(display.close)
            env = {**os.environ, "DISPLAY": display.name}
        # Started here, not by Selenium, whose ways to start it differ between
        # Debian's releases.
        with socket.socket() as free:
            free.bind(("127.0.0.1", 0))
            port = free.getsockname()[1]
        self.log = tempfile.TemporaryFile()
        test.addCleanup(self.log.close)
        driver = subprocess.Popen(["/usr/bin/WebKitWebDriver", f"--port={port}"],
                                  env=env,
                                  stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        test.addCleanup(driver.wait)
        test.addCleanup(driver.terminate)
        options = webdriver.WebKitGTKOptions()
        options.binary_location = minibrowser()
        options.add_argument("--automation")
        deadline = time.monotonic() + 300
        while True:
            try:
                with warnings.catch_warnings():
                    # Debian 12's Selenium warns of the capabilities its own options make.
                    warnings.simplefilter("ignore", DeprecationWarning)
                    self.driver = webdriver.Remote(f"http://127.0.0.1:{port}", options=options)
                break
            except Exception as error:  # not listening yet
                if driver.poll() is not None or time.monotonic() > deadline:
                    self.log.seek(0)
                    raise RuntimeError(f"WebKitWebDriver: {error}: {self.log.read()!r}")
                time.sleep(0.2)
        test.addCleanup(self.driver.quit)
        # The window's frame and toolbar take their share: the page gets what
        # was asked, or, narrower than the toolbar allows, a frame of that size.
        self.driver.set_window_size(width, height)
        inner = self.js("return [innerWidth, innerHeight]")
        self.driver.set_window_size(2 * width - inner[0], 2 * height - inner[1])
        self.framed = self.js("return innerWidth") > width
        self.width, self.height = width, height

    def open(self, url):
        self.driver.switch_to.default_content()
        if not self.framed:
            self.driver.get(url)
            return
        self.driver.get("data:text/html,<body style='margin:0'><iframe style='border:0;"
                        f"display:block' width={self.width} height={self.height}"
                        f" src='{url}'></iframe>")
        from selenium.webdriver.common.by import By
        self.driver.switch_to.frame(self.driver.find_element(By.TAG_NAME, "iframe"))
        # A frame gets the keys once it has the focus: a phone's player taps the field.
        deadline = time.monotonic() + 300
        while not self.driver.find_elements(By.TAG_NAME, "input"):
            if time.monotonic() > deadline:
                raise RuntimeError("the page in the frame has no field to type into")
            time.sleep(0.1)
        self.driver.find_element(By.TAG_NAME, "input").click()

    def screenshot(self, path):
        super().screenshot(path)
        if self.framed:  # the frame alone, at the top left
            subprocess.run(["convert", path, "-crop", f"{self.width}x{self.height}+0+0",
                            "+repage", path], check=True)

    def errors(self):
        return []  # the page catches its own, for every engine


def minibrowser():
    """WebKitGTK's MiniBrowser, in the folder of this machine's architecture."""
    found = subprocess.run(["dpkg", "-L", "libwebkit2gtk-4.1-0"], capture_output=True,
                           text=True).stdout.split()
    return next(path for path in found if path.endswith("/MiniBrowser"))


def open_browser(test, engine, width=1000, height=800, phone=False, screen=None, start=None,
                 waits_for_load=True):
    """A browser of the engine. On a `screen`, Chromium and Firefox start as
    a player starts them: on the page `start`, or, with none, on their own
    start page, where the test may type an address. Chromium's driver can
    also leave a page loading (`waits_for_load`)."""
    if engine == "chromium":
        return Chromium(test, width, height, phone, screen, start, waits_for_load)
    if engine == "firefox":
        return Firefox(test, width, height, screen, start)
    return WebKit(test, width, height, screen)
