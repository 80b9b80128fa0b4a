"""GNOME's screen reader, Orca, headless: a virtual display with GNOME's
window manager of old, Metacity, a session bus of its own, the accessibility
bus on it, and Orca, which writes everything that
it would speak to its debug log. Keys are typed on the display by xdotool, as
a keyboard types them, so that Orca hears them too.

Orca hands what it speaks to speech-dispatcher, which would start a
synthesizer and play it on a sound device; here it is told not to start, so
that no machine speaks aloud, and Orca, left without speech, still logs every
utterance as it would have spoken it."""

import ast
import datetime
import functools
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import threading
import time
import tty

import xdisplay
from texts import plain

# How fast a reader speaks, at Orca's usual rate: what a player hears out
# before a key takes this long.
WORDS_A_SECOND = 3


def heard(text):
    """A text as a listener compares it: its words, whatever the spaces and
    the signs between them (a reader may drop a row of = or say it)."""
    return " ".join(re.findall(r"\w+", text))


def holds(utterance, line):
    """Whether the utterance says the whole line."""
    return f" {line} " in f" {heard(utterance)} "


def lines(*parts):
    """The lines worth hearing of the game's texts (bytes as the game writes
    them, or text), as heard: those with a word, colour sequences dropped."""
    return [heard(line) for part in parts
            for line in (plain(part) if isinstance(part, bytes) else part).split("\n")
            if heard(line)]


def judge(test, said, game):
    """Each line of the game's texts `game` is held by exactly one of the
    utterances `said`, and they come in the game's order."""
    where = []
    for line in lines(*game):
        holding = [i for i, u in enumerate(said) if holds(u, line)]
        test.assertEqual(len(holding), 1, f"{line!r} was heard {len(holding)} times: "
                         f"{[said[i][:80] for i in holding]}")
        where.append(holding[0])
    test.assertEqual(where, sorted(where), "the game's texts were heard out of order")

# An entry of Orca's log starts with its time; what it speaks is quoted, and
# its lines after the first are indented to the entry's text. The voice
# follows it, alone ({...}) or in a list ([{...}], as for a terminal's text).
ENTRY = re.compile(r"^(\d\d:\d\d:\d\d\.\d+) - ", re.M)
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)' ?(?:\[?\{|$)", re.S)


class Utterance(str):
    """What a reader spoke at once, with `when` it spoke it (seconds since the
    epoch) and how many `words` it took to say: a sign may be said as a word."""

    def __new__(cls, text, when, words=None):
        said = super().__new__(cls, text)
        said.when = when
        said.words = len(re.findall(r"\w+", text)) if words is None else words
        return said


def _epoch(stamp, near):
    """Orca's local time of day as seconds since the epoch, on the day that
    puts it nearest to `near`."""
    day = datetime.datetime.fromtimestamp(near).date()
    moment = datetime.datetime.combine(day, datetime.time.fromisoformat(stamp)).timestamp()
    return min((moment + shift for shift in (-86400, 0, 86400)), key=lambda t: abs(t - near))


def utterances(log, near):
    """Everything spoken in `log`, Orca's debug log, in order."""
    said = []
    starts = list(ENTRY.finditer(log))
    for entry, after in zip(starts, starts[1:] + [None]):
        body = log[entry.end():after.start() if after else len(log)]
        spoken = SPOKEN.match(body)
        if spoken:
            indent = r"\n {%d}" % (entry.end() - entry.start())
            text = re.sub(indent, "\n", spoken.group(1))
            said.append(Utterance(text, _epoch(entry.group(1), near)))
    return said


class Listener:
    """What a player hears of a screen reader, from its `said()`, which a
    subclass gives: what it has spoken, since when, and the wait of a
    player who hears it out before a key."""

    test = None

    def since(self, moment):
        """What has been spoken from `moment` (seconds since the epoch) on."""
        return [u for u in self.said() if u.when >= moment]

    def ended(self):
        return False

    def wait_for(self, condition, what, timeout=30):
        """Waits until `condition` holds of what has been spoken; returns that."""
        deadline = time.monotonic() + timeout
        while True:
            said = self.said()
            if condition(said):
                return said
            if self.ended():
                self.test.fail(f"{what}: the screen reader ended{self.state()}")
            if time.monotonic() > deadline:
                self.test.fail(f"{what}; the screen reader said: {said[-20:]!r}{self.state()}")
            time.sleep(0.1)

    def state(self):
        """What else tells of a failure, for its message."""
        return ""

    def listen(self, since, quiet=1):
        """Waits, as a player waits before a key, until what was said from
        `since` on would have been heard to its end, and nothing more has
        been said for `quiet` seconds."""
        while True:
            said = self.since(since)
            heard_out = max((u.when + u.words / WORDS_A_SECOND for u in said), default=0)
            last = max((u.when for u in said), default=since)
            now = time.time()
            if now >= heard_out and now - last >= quiet:
                return
            time.sleep(max(0.1, min(heard_out - now, 1)))


@functools.cache
def orca_version():
    """Orca's major version, as `orca --version` tells it ("43.1", "Orca
    version 48.1, ...")."""
    told = subprocess.run(["orca", "--version"], capture_output=True, text=True).stdout
    return int(re.search(r"(\d+)\.\d", told).group(1))


class ScreenReader(Listener):
    """Orca on a display of its own, for one test; `env` is what a program
    started on that display needs to be read."""

    def __init__(self, test, width=1280, height=1024):
        self.test = test
        # Orca leaves at once when its user runs another.
        running = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                                 capture_output=True, text=True).stdout.split()
        if running:
            test.fail(f"Orca runs for this user already (process {', '.join(running)}),"
                      " and a second one would leave at once: run the test through alone.py")
        display = xdisplay.Display(width, height)
        test.addCleanup(display.close)
        self.home = tempfile.mkdtemp(prefix="drevik-orca-")
        test.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        runtime = os.path.join(self.home, "run")
        os.mkdir(runtime, 0o700)
        self.env = {
            **os.environ, "DISPLAY": display.name, "HOME": self.home,
            "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            # Orca's own words in English, whatever the machine's language.
            "LANG": "C.UTF-8", "LANGUAGE": "", "LC_ALL": "C.UTF-8",
            # Toolkits and browsers give the accessibility bus their tree.
            "GNOME_ACCESSIBILITY": "1", "ACCESSIBILITY_ENABLED": "1", "NO_AT_BRIDGE": "0",
        }
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        speechd = os.path.join(self.env["XDG_CONFIG_HOME"], "speech-dispatcher")
        os.makedirs(speechd)
        with open(os.path.join(speechd, "speechd.conf"), "w") as conf:
            conf.write("DisableAutoSpawn\n")
        self.bus = self.start(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().decode().strip()
        self.start([self._libexec("at-spi-bus-launcher"), "--launch-immediately"])
        # A window manager, as on a player's desktop: it tells the browser's
        # window that it is the active one, and Orca which window that is.
        # Without one, Orca 48 may take the page for another tab's and leave
        # its live region unread.
        window_manager = self.start(["metacity", "--sm-disable"])
        deadline = time.monotonic() + 60
        while subprocess.run(["xdotool", "get_num_desktops"], env=self.env,
                             capture_output=True).returncode != 0:
            if window_manager.poll() is not None or time.monotonic() > deadline:
                window_manager.output.seek(0)
                test.fail(f"the window manager did not start ({window_manager.poll()}): "
                          f"{window_manager.output.read().decode(errors='replace')[-2000:]}; "
                          f"Xvfb on {display.name} said: {display.said()}")
            time.sleep(0.1)
        # Orca writes its log through a buffer, which it empties only when
        # full, but line by line to a terminal: the log goes to one.
        self.log, self.lock = [], threading.Lock()
        reading, writing = os.openpty()
        tty.setraw(writing)  # each byte as it was written
        threading.Thread(target=self._read, args=(reading,), daemon=True).start()
        self.test.addCleanup(os.close, reading)
        self.test.addCleanup(os.close, writing)
        self.orca = self.start(["orca", "--debug-file", os.ttyname(writing)])
        self.wait_for(lambda said: any(u.startswith("Screen reader on") for u in said),
                      "Orca never said it was on", timeout=120)
        self.started = len(self.said())

    def _libexec(self, name):
        for folder in ("/usr/libexec", "/usr/lib/at-spi2-core"):
            if os.path.exists(os.path.join(folder, name)):
                return os.path.join(folder, name)
        raise RuntimeError(f"no {name}")

    def start(self, command, stdout=subprocess.DEVNULL, env=None):
        """A program on the display, ended when the test ends, with `env`
        added to what it is given; what it writes, but for a piped standard
        output, is kept in its `output`."""
        output = tempfile.TemporaryFile()
        self.test.addCleanup(output.close)
        process = subprocess.Popen(command, env={**self.env, **(env or {})},
                                   stdin=subprocess.DEVNULL,
                                   stdout=stdout if stdout != subprocess.DEVNULL else output,
                                   stderr=output, start_new_session=True)
        process.output = output

        def stop():
            if process.poll() is None:
                os.killpg(process.pid, 15)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, 9)
                    process.wait()
            if process.stdout:
                process.stdout.close()
        self.test.addCleanup(stop)
        return process

    def _read(self, terminal):
        while True:
            try:
                data = os.read(terminal, 1 << 16)
            except OSError:  # closed
                return
            with self.lock:
                self.log.append(data)

    def keep_log(self, path):
        """Orca's whole log, kept for whoever looks into a failure."""
        with self.lock, open(path, "wb") as f:
            f.write(b"".join(self.log))

    def said(self):
        """Everything Orca has spoken since it started."""
        with self.lock:
            log = b"".join(self.log).decode("utf-8", errors="replace")
        return utterances(log, time.time())

    def settle(self, phrases, quiet=1.5, timeout=60):
        """Waits until Orca has said one of the `phrases` of a window opened
        after it, and then nothing for `quiet` seconds: a browser that has
        settled."""
        self.wait_for(lambda said: any(p in u for u in said[self.started:] for p in phrases),
                      f"Orca never said any of {phrases!r} of the window", timeout)
        deadline = time.monotonic() + timeout
        while time.time() - self.said()[-1].when < quiet:
            if time.monotonic() > deadline:
                self.test.fail(f"Orca never fell quiet; it said: {self.said()[-20:]!r}")
            time.sleep(0.1)

    def ended(self):
        return hasattr(self, "orca") and self.orca.poll() is not None

    def xdotool(self, *arguments):
        subprocess.run(["xdotool", *arguments], env=self.env, check=True)

    def type(self, text):
        """Types `text` key by key, at a typist's pace; returns when it began."""
        began = time.time()
        if text:
            self.xdotool("type", "--delay", "80", text)
        return began

    def key(self, name):
        """Presses a key (xdotool's names: Return, Tab, shift+Tab); returns
        when it was pressed."""
        pressed = time.time()
        self.xdotool("key", name)
        return pressed


class Fenrir(Listener):
    """fenrir, the console's screen reader, in its PTY mode, in an 80x24
    window of a tmux of its own, as on a console; its shell is given `env`.
    Its speech goes to the stand-in synthesizer (tests/stand-in/speak),
    which notes each text as it begins and whether it was cut off; a text
    cut off was heard only as far as it had been spoken."""

    def __init__(self, test, env):
        self.test = test
        folder = tempfile.mkdtemp(prefix="drevik-fenrir-")
        test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.log = os.path.join(folder, "speech.log")
        self.debug = os.path.join(folder, "fenrir.log")
        open(self.log, "w").close()
        speak = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stand-in", "speak")
        usage = subprocess.run(["fenrir", "--help"], capture_output=True, text=True).stdout
        # Up to 1.9 (Debian 12) the PTY mode has settings of its own; later it
        # runs as a daemon unless told not to.
        settings = "/etc/fenrirscreenreader/settings/settings-pty.conf"
        if not os.path.exists(settings):
            settings = "/etc/fenrirscreenreader/settings/settings.conf"
        with open(settings) as f:
            known = f.read()
        snake_case = "generic_speech_command" in known
        if snake_case:
            # fenrir 2026 (testing) names its settings anew, and its PTY mode
            # takes its commands from an X keyboard: the terminal's own keys
            # still reach the shell, which is all a game needs.
            mode = ["screen#driver=ptyDriver", "keyboard#driver=dummyDriver",
                    f"speech#generic_speech_command={speak} fenrir_text",
                    f"general#debug_file={self.debug}"]
        else:
            mode = [f"speech#genericSpeechCommand={speak} fenrirText",
                    f"general#debugFile={self.debug}"]
        if "charEchoMode" in known:
            # fenrir 2025 (Debian 13) takes a prompt that shows after Enter for
            # the echo of keys typed, and spells it out, unless it echoes no
            # keys: the setting that doc/screen-reader.md gives its players.
            mode.append("keyboard#charEchoMode=0")
        # Its remote control listens on a socket named by its process id in
        # /tmp, which another fenrir in a PID namespace of its own may have
        # too: the second removes the first's, or cannot bind its own. Its
        # dummy driver listens nowhere.
        options = ";".join(["speech#driver=genericDriver", "sound#enabled=False",
                            "remote#driver=dummyDriver",
                            "general#shell=/bin/sh", *mode])
        command = " ".join(shlex.quote(word) for word in [
            "env", f"DREVIK_TEST_SPEECH_LOG={self.log}", *(f"{k}={v}" for k, v in env.items()),
            "fenrir", *(["-f"] if "--foreground" in usage else []),
            *(["-e"] if "--emulated-pty" in usage else []), "-s", settings, "-o", options])
        # Named by its folder, which no other test has: a process id may
        # be another namespace's too.
        self.tmux = ["tmux", "-L", os.path.basename(folder)]
        subprocess.run([*self.tmux, "-f", "/dev/null", "new-session", "-d", "-x", "80", "-y",
                        "24", "-c", folder, command], check=True)
        test.addCleanup(subprocess.run, [*self.tmux, "kill-server"], capture_output=True)

    def said(self):
        with open(self.log, encoding="utf-8") as f:
            entries = f.read().splitlines()
        cut = {}
        for entry in entries:
            if entry.startswith("end ") and entry.endswith(" cut"):
                _, began, ended, _ = entry.split()
                cut[began] = float(ended)
        said = []
        for entry in entries:
            if entry.startswith("start "):
                _, began, text = entry.split(" ", 2)
                text = ast.literal_eval(text)
                if began in cut:
                    spoken = int((cut[began] - float(began)) * WORDS_A_SECOND)
                    text = " ".join(re.findall(r"\w+", text)[:spoken])
                # fenrir names a dash, as in "(0-26)": the sign, as heard,
                # which takes a word's time to say.
                said.append(Utterance(re.sub(r"(?<=\s)dash(?=\s)", "-", text), float(began),
                                      len(re.findall(r"\w+", text))))
        return said

    def ended(self):
        return subprocess.run([*self.tmux, "has-session"], capture_output=True).returncode != 0

    def state(self):
        shown = subprocess.run([*self.tmux, "capture-pane", "-p"], capture_output=True,
                               text=True).stdout.strip()
        try:
            with open(self.debug, errors="replace") as f:
                told = f.read()[-3000:]
        except OSError:
            told = "nothing"
        return f"\nits window shows:\n{shown}\nits own log ends:\n{told}"

    def type(self, text):
        """Types `text` key by key, at a typist's pace; returns when it began."""
        began = time.time()
        for key in text:
            subprocess.run([*self.tmux, "send-keys", "-l", key], check=True)
            time.sleep(0.08)
        return began

    def key(self, name):
        """Presses a key (tmux's names: Enter, Tab); returns when it was pressed."""
        pressed = time.time()
        subprocess.run([*self.tmux, "send-keys", {"Return": "Enter"}.get(name, name)], check=True)
        return pressed
