"""A desktop's sound server of the test's own, PipeWire or PulseAudio, with a
null sink for a speaker that is recorded, and what a listener would make of
the recording: which of the game's sounds it holds, when, and for how long.

The server runs in a session bus and a runtime folder of its own; the game
reaches it as a player's programs do, through ALSA's default device or SoX's
PulseAudio format (AUDIODRIVER). PulseAudio will not run as root, so as root
the server, the recorder and the game all run as nobody."""

import array
import os
import pwd
import shutil
import signal
import subprocess
import sys
import time

from gamekit import (ASK_NAME, ASK_Y, BOOM, CLOCK_LIB, FIRE, GAME, Game, Reader, bravo, pity,
                     reveal, scratch)
from hearing import decibels, heard, samples
from sessions import signal_session
from sounds_test import LENGTHS, SOUNDS

RATE = 22050  # the sound files' own rate; the recording is taken at it too
WINDOW = RATE // 100  # 10 ms
AUDIBLE = -50  # dB of full scale: a window above it is heard
LOUDEST = 32768
FIRST_HEARD = LOUDEST * 10 ** (AUDIBLE / 20)  # a sample above it starts or ends a sound
GAP = 0.3  # seconds of quiet that still belong to one sound (the pump's two clacks)
# A server short of a stream's data plays silence, then the rest of the
# stream: a run of digital silence this long or longer, right after a sample
# that is heard. The files' own silences are shorter, or fade in.
DROPOUT = RATE // 500  # 2 ms


def audible_stretches(values):
    """(first, end) sample of each stretch heard, quiet gaps under GAP inside
    one, to the sample."""
    stretches = []
    for start in range(0, len(values), WINDOW):
        window = values[start:start + WINDOW]
        if decibels(sum(v * v for v in window) / len(window)) <= AUDIBLE:
            continue
        end = min(start + WINDOW, len(values))
        if stretches and start - stretches[-1][1] < GAP * RATE:
            stretches[-1] = (stretches[-1][0], end)
        else:
            stretches.append((start, end))
    loud = [[i for i in range(first, end) if abs(values[i]) > FIRST_HEARD]
            for first, end in stretches]
    return [(samples_[0], samples_[-1] + 1) for samples_ in loud if samples_]


def without_dropouts(values):
    """The sound without the silences its server put in: runs of digital
    silence of DROPOUT or more, heard within the DROPOUT before them."""
    kept, zeros = array.array("h"), 0
    for value in values:
        zeros = zeros + 1 if value == 0 else 0
        kept.append(value)
        if zeros == DROPOUT:
            before = kept[-2 * DROPOUT:-DROPOUT]
            dropout = bool(before) and max(abs(v) for v in before) > FIRST_HEARD
            if dropout:
                del kept[-zeros:]
        elif zeros > DROPOUT and dropout:
            kept.pop()
    return kept


def _file_sounds():
    """Each sound file as it is heard alone, from its first audible sample to its last."""
    known = {}
    for name in LENGTHS:
        _, values = samples(os.path.join(SOUNDS, name))
        stretches = audible_stretches(values)
        known[name] = values[stretches[0][0]:stretches[-1][1]]
    return known


FILES = _file_sounds()


def sounds_like(values):
    """The sound file that `values` (from the first sample heard) sounds like,
    by the measures the sound files' own tests use, or None."""
    for name, sound in FILES.items():
        measured, expected = heard(values[:len(sound)], RATE), heard(sound, RATE)
        if (abs(measured["peak"] - expected["peak"]) <= 1
                and abs(measured["rms"] - expected["rms"]) <= 1
                and all(abs(a - b) <= 4 for a, b in zip(measured["envelope"], expected["envelope"]))
                and abs(measured["brightness"] / expected["brightness"] - 1) < 0.1):
            return name
    return None


def describe(values, name):
    """The measures of `values` beside those of the file `name`, for a message."""
    sound = FILES[name]
    measured, expected = heard(values[:len(sound)], RATE), heard(sound, RATE)
    return "; ".join(f"{k} {measured[k]:.1f} for {expected[k]:.1f}" if k != "envelope" else
                     "envelope " + " ".join(f"{a:.0f}/{b:.0f}" for a, b in
                                            zip(measured[k], expected[k]))
                     for k in expected)


def heard_sounds(values):
    """What the recording holds: (the sound file it sounds like or None, its
    first sample, how many samples of it were heard)."""
    found = []
    longest = max(len(sound) for sound in FILES.values())
    for first, end in audible_stretches(values):
        # Measured like the file, quiet end and all.
        sound = without_dropouts(values[first:first + longest + RATE // 10])
        found.append((sounds_like(sound), first, len(without_dropouts(values[first:end]))))
    return found


def write(folder, path, text):
    """A file of `text` at `path` in `folder`, with the folders it needs."""
    path = os.path.join(folder, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def sox_env(driver):
    """What makes SoX take one way to the server: AUDIODRIVER, or with
    "default", nothing, so that SoX picks its way itself, as for a player."""
    return {"AUDIODRIVER": driver} if driver != "default" else {}


class Server:
    """One sound server with its speaker, for one test; `env` and `as_user`
    are what a client of it needs."""

    SPEAKER = ()  # the null sink's own arguments

    def __init__(self, test, ample=True):
        """`ample`: the tests' generous buffering; without it, a desktop's own."""
        self.test = test
        self.user = pwd.getpwnam("nobody") if os.geteuid() == 0 else None
        self.as_user = (["setpriv", f"--reuid={self.user.pw_uid}", f"--regid={self.user.pw_gid}",
                         "--clear-groups", "--"] if self.user else [])
        self.copies = {}
        self.home = self.own_folder()
        runtime = self.own_folder()
        os.chmod(runtime, 0o700)
        config = self.own_folder()
        self.env = {"HOME": self.home, "XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": config,
                    "PATH": "/usr/local/bin:/usr/bin:/bin"}
        self.configure(config)
        # Its clients ask for more buffering than a desktop's, so that a loaded
        # machine does not starve the speaker; a tenth of a second is still far
        # within the second that the verdict's text waits for its sound.
        if ample:
            self.ample_buffering(config)
        self.process = subprocess.Popen(
            [*self.as_user, "dbus-run-session", "--", "bash", "-c", self.COMMAND],
            env=self.env, stdin=subprocess.DEVNULL, stdout=self.log(), stderr=subprocess.STDOUT,
            start_new_session=True)
        test.addCleanup(self.stop)
        self.until(lambda: self.pactl("info").returncode == 0, "the sound server did not come up")
        self.pactl("load-module", "module-null-sink", "sink_name=speaker", *self.SPEAKER,
                   check=True)
        # The new sink takes a moment to be known to the session manager.
        self.until(lambda: self.pactl("set-default-sink", "speaker").returncode == 0
                   and self.pactl("info").stdout.count("Default Sink: speaker\n"),
                   "the speaker did not become the default sink")

    def configure(self, config):
        """Writes the server's own settings into the folder `config`."""

    def ample_buffering(self, config):
        """Makes the server and its clients buffer generously."""

    def until(self, condition, what):
        deadline = time.monotonic() + 300
        while not condition():
            self.test.assertIsNone(self.process.poll(), "the sound server ended: " + self.said())
            self.test.assertLess(time.monotonic(), deadline, what + ": " + self.said())
            time.sleep(0.1)

    def own_folder(self):
        folder = scratch(self.test)
        if self.user:
            os.chown(folder, self.user.pw_uid, self.user.pw_gid)
        return folder

    def reachable(self, path):
        """`path` (a file or a folder), or, where the server's user may not
        read it (a checkout in a folder that only its owner may enter), a copy
        of it in a folder of that user's own, under the same name."""
        if path in self.copies:
            return self.copies[path]
        if not self.user or subprocess.run(
                [*self.as_user, "sh", "-c", 'test -r "$1" && { test -f "$1" || test -x "$1"; }',
                 "sh", path], env=self.env).returncode == 0:
            return path
        copy = os.path.join(self.own_folder(), os.path.basename(path))
        (shutil.copytree if os.path.isdir(path) else shutil.copy2)(path, copy)
        for folder, _, files in os.walk(copy):
            for name in [folder, *(os.path.join(folder, f) for f in files)]:
                os.chown(name, self.user.pw_uid, self.user.pw_gid)
        self.copies[path] = copy
        return copy

    def log(self):
        self.log_path = os.path.join(self.home, "server.log")
        log = open(self.log_path, "w")
        self.test.addCleanup(log.close)
        return log

    def said(self):
        with open(self.log_path) as f:
            return f.read()[-2000:]

    def pactl(self, *arguments, check=False):
        return subprocess.run([*self.as_user, "pactl", *arguments], env=self.env,
                              capture_output=True, text=True, check=check)

    def stop(self):
        signal_session(self.process, signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


class PipeWire(Server):
    """PipeWire with its session manager and its PulseAudio server, as GNOME has them."""
    # The session manager gives up at once if PipeWire is not there yet, which a
    # loaded machine shows (and then no sink ever becomes the default).
    # When one of the three ends, the server has ended.
    COMMAND = ('pipewire & until [ -S "$XDG_RUNTIME_DIR/pipewire-0" ]; do sleep 0.1; done;'
               " wireplumber & pipewire-pulse & wait -n")

    def configure(self, config):
        # No Bluetooth here. WirePlumber's Bluetooth monitor also wants
        # systemd-logind's files in /run, and without them (in a chroot, in a
        # container) WirePlumber quits and no sink becomes the default.
        write(config, "wireplumber/bluetooth.lua.d/80-no-bluetooth.lua",  # before 0.5
              "bluez_monitor.enabled = false\n")
        write(config, "wireplumber/wireplumber.conf.d/no-bluetooth.conf",
              "wireplumber.profiles = { main = { monitor.bluez = disabled } }\n")

    def ample_buffering(self, config):
        write(config, "pipewire/pipewire.conf.d/buffering.conf",
              "context.properties = { default.clock.max-quantum = 8192 }\n")
        self.env.update(PIPEWIRE_LATENCY="8192/48000", PULSE_LATENCY_MSEC="170")


class PulseAudio(Server):
    """PulseAudio as a desktop session starts it, but with no sound card to find."""
    COMMAND = "exec pulseaudio --daemonize=no --exit-idle-time=-1 --log-target=stderr"
    # With rewinds, this null sink takes back what it had rendered ahead of an
    # ending stream, and its monitor misses the last fifth of a second of every
    # sound, even of PulseAudio's own paplay. Without them, every sound is whole.
    SPEAKER = ("norewinds=1",)
    # No ample_buffering: its clients' default is ample already, two seconds.
    # PULSE_LATENCY_MSEC would lower it, and with it set, ALSA's PulseAudio
    # plugin never returns from draining the end of a sound.


class Recording:
    """The speaker's monitor, recorded from now on at RATE: its left channel,
    which a sound of one channel fills whole. The recorder's buffering is ample,
    so that a loaded machine loses nothing; what the file holds at a moment was
    heard before it."""

    def __init__(self, server, latency_msec=200):
        self.server = server
        self.path = os.path.join(server.own_folder(), "speaker.raw")
        self.process = subprocess.Popen(
            [*server.as_user, "parecord", "--device=speaker.monitor", "--raw", "--format=s16le",
             f"--rate={RATE}", "--channels=2", f"--latency-msec={latency_msec}", self.path],
            env=server.env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        server.test.addCleanup(self.stop)
        # The speaker wakes for the recording: half a second for it to settle.
        deadline = time.monotonic() + 300
        while self.so_far() < RATE // 2:
            if self.process.poll() is not None:
                server.test.fail("parecord ended: " + self.process.stderr.read().decode())
            server.test.assertLess(time.monotonic(), deadline, "parecord records nothing")
            time.sleep(0.01)

    def so_far(self):
        """How many samples are in the file: all were heard before now."""
        try:
            return os.path.getsize(self.path) // 4
        except OSError:
            return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            self.process.wait(timeout=60)
        self.process.stderr.close()
        values = array.array("h")
        with open(self.path, "rb") as f:
            values.frombytes(f.read())
        if sys.byteorder == "big":
            values.byteswap()
        return values[0::2]


class PlayedGame:
    """One whole game, typed at a player's pace with SoX's real player, and what
    the speaker heard meanwhile: `values`; `fired`, the moment of the firing
    ENTER, and `shown`, the moment the verdict's text appeared, by which time
    `heard_by_verdict` samples were recorded. `program`, `clock_lib` and
    `sounds` are the game, its clock and its sounds' folder, to be reached by
    the server's user."""

    def __init__(self, test, server, client_env, hit, latency_msec=200, program=GAME,
                 clock_lib=CLOCK_LIB, sounds=SOUNDS):
        recording = Recording(server, latency_msec)
        game = Game(test, seed=1, program=server.reachable(program),
                    clock_lib=server.reachable(clock_lib), cwd=server.reachable(sounds),
                    stand_in=False, home=server.home, wrapper=server.as_user,
                    more_env={**server.env, **client_env})
        screen = Reader(test, game)
        screen.wait_for(ASK_NAME)
        screen.type(b"Wedel\n3\n")
        screen.wait_for(ASK_Y)
        time.sleep(1)  # the pump action sounds whole before the next one
        screen.type(b"5\n" if hit else b"10\n")  # the ship lies at 1,4, 4x2
        screen.wait_for(FIRE)
        time.sleep(1)
        self.fired = time.monotonic()
        screen.type(b"\n")
        screen.wait_for(BOOM if hit else pity(b"Wedel"), anywhere=True)
        self.shown, self.heard_by_verdict = time.monotonic(), recording.so_far()
        screen.wait_for((bravo(b"Wedel") if hit else b"") + reveal(1, 4, 4, 2))
        screen.type(b"\n")  # the game ends at once, a miss's whoosh still playing
        test.assertEqual(game.wait(), 0)
        game.wait_for_players()
        time.sleep(0.5)
        self.values = recording.stop()
