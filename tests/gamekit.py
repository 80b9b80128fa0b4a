"""What the end-to-end tests share: the game's texts, its known ships, and a
way to play it as a player would, bytes in, bytes out.

The game's clock is pinned (tests/pinned_clock.c, preloaded into the game
alone) so that the ship is known, and a stand-in `play` on PATH records every
sound the game starts.
"""

import concurrent.futures
import fcntl
import os
import re
import select
import shlex
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest

from sessions import members, signal_session
from texts import (ASK_NAME, ASK_X, ASK_Y, BANNER, BOOM, EXPLOSION, FIRE, INPUT_ENDED,  # noqa: F401
                   MISSILE, PUMP, READ_FAILED, RETRY, WRITE_FAILED, bravo, pity, reveal)

# The folders the game installs into, under the prefix.
BINDIR = os.environ["DREVIK_INSTALL_BINDIR"]
DATADIR = os.environ["DREVIK_INSTALL_DATADIR"]
# With DREVIK_INSTALLED set to an installed game's prefix (/usr), the tests play
# that game, through its launcher, and read its installed files: no build tree.
INSTALLED = os.environ.get("DREVIK_INSTALLED")
GAME = os.path.join(INSTALLED, BINDIR, "drevik") if INSTALLED else os.environ["DREVIK_BIN"]
BUILD = os.environ.get("DREVIK_BUILD_DIR")
# What runs a game built for another architecture (qemu-user, whose -E sets the
# emulated program's environment alone), if it was.
EMULATOR = shlex.split(os.environ.get("DREVIK_EMULATOR", ""))
HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN_DIR = os.path.join(HERE, "stand-in")
CLOCK_LIB = os.environ["DREVIK_CLOCK_LIB"]

# Ships that the C library's generator gives for these seeds:
# corner X, corner Y, width (along X), length (along Y).
SHIPS = {
    1: (1, 4, 4, 2),
    0: (1, 4, 4, 2),  # the generator takes 0 as 1
    1700000054: (20, 20, 6, 6),
    1700000301: (7, 12, 3, 5),
    1700000860: (5, 10, 1, 6),
    1700033807: (0, 0, 1, 1),
    # Past 2038, beyond a 32-bit time_t: the first such second, 2041, and 2106,
    # which the seed's 32 bits take as 1.
    2**31: (10, 9, 3, 6),
    2240611200: (1, 10, 6, 3),
    2**32 + 1: (1, 4, 4, 2),
}


def scratch(test):
    """A folder of the test's own, removed when it ends."""
    folder = tempfile.mkdtemp(prefix="drevik-")
    test.addCleanup(subprocess.run, ["rm", "-rf", folder])
    return folder


# What the installed launcher runs, besides the game.
LAUNCHER_NEEDS = ("/usr/bin/dirname", "/usr/bin/readlink")


def commands(test, *paths):
    """A folder for PATH that holds the given commands alone, as links."""
    folder = scratch(test)
    for path in paths:
        os.symlink(path, os.path.join(folder, os.path.basename(path)))
    return folder


def needs_the_build(why):
    """Skips a test of the build tree's own, when an installed game is tested."""
    return unittest.skipIf(INSTALLED, f"needs the build tree: {why}")


def skip_unless_built_for_here(test, package):
    """Skips `test` on an architecture that the package's line of
    packaging/build-depends leaves out, where Debian has no such package."""
    here = subprocess.run([os.path.join(HERE, "..", "tools", "build-depends-here")],
                          check=True, capture_output=True, text=True).stdout.split()
    if package not in here:
        test.skipTest(f"needs {package}, which Debian does not build for this architecture")


def install(root, prefix="/usr/local"):
    """The plain install, as a user without a package does it, into `root`
    (DESTDIR); returns where the prefix landed. An installed game is already
    there: its prefix."""
    if INSTALLED:
        return INSTALLED
    subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix],
                   check=True, capture_output=True, env={**os.environ, "DESTDIR": root})
    return os.path.join(root, prefix.lstrip("/"))


def home_with_asoundrc(test, config):
    """A home folder whose ALSA configuration is `config`."""
    home = scratch(test)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(config)
    return home


NULL_SOUND_DEVICE = "pcm.!default { type null }\n"


def ending(name, seed, hit):
    return (bravo(name) if hit else pity(name)) + reveal(*SHIPS[seed])


def keep_priority():
    """In a process that has just started a session of its own: the kernel's
    scheduler weighs each session as a group, which starts at the usual
    priority; this one keeps its parent's, so that a game of a step that
    runs at the lowest (tools/test) does not take processors from the
    tests that are timed."""
    # Nothing here may stop the game from starting: a kernel without these
    # groups has no such file, and a process in the root group (a container's
    # first session) reads an empty one.
    try:
        with open(f"/proc/{os.getppid()}/autogroup") as f:
            nice = int(f.read().split()[-1])
        with open("/proc/self/autogroup", "w") as f:
            f.write(str(nice))
    except (OSError, ValueError, IndexError):
        pass


class Game:
    """One run of the game, with a scratch folder of its own for what the test keeps.

    By default the game runs in that folder with the stand-in `play` and a clock
    frozen at `seed`; `program`, `cwd`, `stand_in`, `path`, `home`, `wrapper` (a
    command that runs the game), `clock` ("SECONDS xSPEED", a clock that runs fast)
    and `clock_file` (a file holding the seconds, read at each call) change that.
    `output_limit` caps the size of the files the game may write, in bytes,
    `more_env` adds to its environment or overrides it, and `clock_lib` is the
    library that pins the clock, for a game run as another user."""

    def __init__(self, test, seed=1, args=(), play_seconds=None, clock_file=None, trace=False,
                 program=GAME, cwd=None, stand_in=True, home=None, wrapper=(), clock=None,
                 path=None, output_limit=None, more_env=None, clock_lib=CLOCK_LIB):
        self.test = test
        self.folder = scratch(test)
        test.addCleanup(self.cleanup)  # runs first: the players go before their folder
        self.cwd = cwd or self.folder
        self.log = os.path.join(self.folder, "play.log")
        self.trace_file = os.path.join(self.folder, "trace") if trace else None
        env = {
            "PATH": path or (STAND_IN_DIR + ":" if stand_in else "") + "/usr/bin:/bin",
            "HOME": home or self.folder,
            "TZ": "UTC",
            "LD_PRELOAD": clock_lib,
            "DREVIK_TEST_PLAY_LOG": self.log,
        }
        env.update(more_env or {})
        # A sanitized build keeps its options; under ptrace LeakSanitizer cannot work.
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")})
        if trace and "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] += ":detect_leaks=0"
        if clock_file:
            env["DREVIK_TEST_CLOCK_FILE"] = clock_file
        else:
            env["DREVIK_TEST_CLOCK"] = clock or str(seed)
        if play_seconds:
            env["DREVIK_TEST_PLAY_SECONDS"] = str(play_seconds)
        # The clock into the emulated game alone: the host's programs before it cannot load it.
        emulator = [*EMULATOR, "-E", f"LD_PRELOAD={env.pop('LD_PRELOAD')}"] if EMULATOR else []
        command = [*wrapper, *emulator, program, *args]
        if output_limit is not None:
            # As on a full disk: past the soft limit a write fails, and kills nobody
            # (SIGXFSZ is ignored at the start). The stand-in player lifts it for its log;
            # set here rather than on strace, whose own trace it would cut short.
            command = ["prlimit", f"--fsize={output_limit}:unlimited", *command]
        if trace:
            command = ["strace", "-f", "-qq", "-xx", "-s", "65536", "-o", self.trace_file,
                       "-e", "trace=write,read,execve,nanosleep,clock_nanosleep,openat"] + command
        self.process = None
        self.command, self.env, self.output_limit = command, env, output_limit
        self.clock_lib = clock_lib
        # What the game and its players say on standard error, unless a test takes it.
        self.said_path = os.path.join(self.folder, "said")

    def start(self, stdout=subprocess.PIPE, stderr=None, stdin=subprocess.PIPE):
        """Starts the game; its standard error goes to a file of its own
        (`said`) unless `stderr` says otherwise."""
        def limit_output():
            if self.output_limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            keep_priority()

        if stderr is None:
            stderr = open(self.said_path, "wb")
            self.test.addCleanup(stderr.close)
        # A session of its own, so that the players it leaves behind can be ended with it.
        self.process = subprocess.Popen(
            self.command, cwd=self.cwd, env=self.env, stdin=stdin, stdout=stdout,
            stderr=stderr, start_new_session=True, preexec_fn=limit_output)
        return self.process

    def said(self):
        """The end of what the game and its players wrote to standard error, if kept."""
        try:
            with open(self.said_path, "rb") as f:
                return f.read()[-2000:]
        except OSError:
            return b""

    def clock_fault(self):
        """Why the running game's clock is not pinned, or None when it is, or
        cannot be told: the game runs under a program that loads it another way
        (valgrind), or has not yet been started by what starts it (a launcher)."""
        if self.env.get("LD_PRELOAD") != self.clock_lib:
            return None
        pid = self.process.pid
        try:
            game = os.path.basename(os.readlink(f"/proc/{pid}/exe")) == "drevik"
            with open(f"/proc/{pid}/maps") as f:
                loaded = os.path.realpath(self.clock_lib) in f.read()
        except OSError:
            return None  # it has ended, which the caller sees for itself
        if not game or loaded:
            return None
        return (f"the game's clock is not pinned: {self.clock_lib} is not loaded into it; "
                f"its standard error: {self.said()!r}")

    def waiting_for_keys(self):
        """Whether the game sits in a read of its input, with every key typed so
        far taken: nothing but more keys would move it on. False whenever that
        cannot be told (the game runs under another program, or as a user whose
        process this one may not look into)."""
        pid, stdin = self.process.pid, self.process.stdin
        if stdin is None or stdin.closed:
            return False

        def reading_input():
            """The count of the game's sleeps, while it sleeps in a read of
            standard input (a pipe), else None."""
            try:
                with open(f"/proc/{pid}/wchan") as f:
                    waits_in = f.read()
                with open(f"/proc/{pid}/syscall") as f:
                    call = f.read().split()
                with open(f"/proc/{pid}/status") as f:
                    sleeps = re.search(r"^voluntary_ctxt_switches:\s*(\d+)", f.read(), re.M)
            except OSError:
                return None
            if not waits_in.endswith("pipe_read") or len(call) < 2 or int(call[1], 16) != 0:
                return None
            return sleeps and sleeps.group(1)

        before = reading_input()
        if before is None:
            return False
        unread = struct.unpack("i", fcntl.ioctl(stdin.fileno(), termios.FIONREAD, b"\0" * 4))[0]
        # The same sleep still: it has not woken since, to take keys or to write.
        return unread == 0 and reading_input() == before

    def wait(self):
        """Waits for the game to end, and returns its status; fails at once if
        it waits for keys instead."""
        while self.process.poll() is None:
            if self.waiting_for_keys():
                self.test.fail("the game waits for more keys instead of ending; its standard "
                               f"error: {self.said()!r}")
            time.sleep(0.1)
        return self.process.returncode

    def play(self, keys, players_end=True, stdin=subprocess.PIPE, timeout=600, one_stream=False):
        """Types `keys` and closes the input; returns (status, stdout, stderr).

        With `players_end`, it also waits for the sound players to finish, so
        that their log is whole. The outputs go to files: a player left running
        in the background would keep a pipe open long after the game has ended.
        With `one_stream`, standard error goes where standard output goes, as on
        a terminal."""
        with open(os.path.join(self.folder, "out"), "w+b") as out, \
                open(os.path.join(self.folder, "err"), "w+b") as err:
            self.start(stdout=out, stderr=out if one_stream else err, stdin=stdin)
            self.process.communicate(keys, timeout=timeout)
            if players_end:
                self.wait_for_players()
            out.seek(0)
            err.seek(0)
            return self.process.returncode, out.read(), err.read()

    def running_players(self):
        """How many processes of the game's session still run. Zombies count as ended:
        orphans here may wait a while for the init process to reap them."""
        return len(members(self.process.pid, zombies=False))

    def wait_for_players(self, count=None):
        """Waits until the players the game started have all ended, or until `count` have started."""
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            if count is None and self.running_players() == 0:
                return
            if count is not None and len(self.sounds()) >= count:
                return
            if count is not None and self.process.poll() is not None and not self.running_players():
                raise AssertionError(f"the game has ended, having started {len(self.sounds())}"
                                     f" sounds of {count}")
            time.sleep(0.02)
        raise AssertionError("the sound players did not get going or did not end")

    def sounds(self):
        """The stand-in's calls: (arguments, working folder, 'found' or 'missing')."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return [tuple(line[len("play "):].rstrip("\n").split("|"))
                    for line in log if line.startswith("play ")]

    def finished_sounds(self):
        with open(self.log) as log:
            return sum(line == "done\n" for line in log)

    def _trace(self):
        """The traced calls: (pid, call, its strings decoded), unfinished calls joined up."""
        with open(self.trace_file) as trace:
            lines = trace.read().splitlines()
        unfinished, calls = {}, []
        for line in lines:
            pid, call = line.split(None, 1)
            if call.endswith("<unfinished ...>"):
                unfinished[pid] = call[: -len("<unfinished ...>")]
                continue
            resumed = re.match(r"<\.\.\. \w+ resumed>", call)
            if resumed:
                call = unfinished.pop(pid, "") + call[resumed.end():]
            strings = [bytes.fromhex(s.replace("\\x", ""))
                       for s in re.findall(r'"((?:\\x[0-9a-f]{2})*)"', call)]
            calls.append((pid, call, strings))
        return calls

    def timeline(self, each_write=False, after_a_short_write=False):
        """What the game did, in order: ('text', bytes), ('sound', command), ('pause', seconds).
        Texts written one after another are joined, unless `each_write`. With
        `after_a_short_write`, only what came after the first write to standard
        output that did not take all it was given, each write apart, and each
        read of standard input too: ('read', bytes)."""
        calls = self._trace()
        game_pid = calls[0][0]
        events, cut = [], False
        each_write = each_write or after_a_short_write
        for pid, call, strings in calls:
            if pid == game_pid and call.startswith("write(1, "):
                # Every string is in hex escapes: the last ")  = N" is the result.
                written = int(re.findall(r"\) *= (-?\d+)", call)[-1])
                if after_a_short_write and not cut and written < len(strings[0]):
                    cut, events = True, []
                elif events and events[-1][0] == "text" and not each_write:
                    events[-1] = ("text", events[-1][1] + strings[0])
                else:
                    events.append(("text", strings[0]))
            elif cut and pid == game_pid and call.startswith("read(0, "):
                events.append(("read", strings[0] if strings else b""))
            elif call.startswith("execve(") and strings[1:3] == [b"sh", b"-c"]:
                # Newer C libraries end the shell's options with "--".
                command = strings[4] if strings[3] == b"--" else strings[3]
                events.append(("sound", command.decode()))
            elif pid == game_pid and "nanosleep(" in call:
                seconds, nanoseconds = re.search(r"tv_sec=(\d+), tv_nsec=(\d+)", call).groups()
                events.append(("pause", int(seconds) + int(nanoseconds) / 1e9))
        if after_a_short_write and not cut:
            raise AssertionError("no write to standard output was cut short")
        return events

    def opened_sounds(self):
        """Each sound file that any process tried to open: (name, whether it opened)."""
        return [(strings[0].decode(), not re.search(r"= -1 ", call))
                for _, call, strings in self._trace()
                if call.startswith("openat(") and strings and strings[0].endswith(b".wav")]

    def shared_memory(self):
        """What any traced process opened in /dev/shm."""
        return [strings[0].decode() for _, call, strings in self._trace()
                if call.startswith("openat(") and strings and strings[0].startswith(b"/dev/shm/")]

    def cleanup(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            signal_session(self.process, signal.SIGKILL)
            self.process.wait()
            for pipe in (self.process.stdin, self.process.stdout, self.process.stderr):
                if pipe:
                    pipe.close()


def play_all(cases, run):
    """Runs `run(case)` for every case at once: most of a game is spent asleep."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
        results = list(pool.map(run, cases))
    for case, result in zip(cases, results):
        yield case, result


class Reader:
    """Starts a game and reads its standard output as a player watching the
    screen would. A wait for a text that can no longer come fails at once: the
    game has ended, waits for keys, or has a clock that is not pinned."""

    def __init__(self, test, game):
        self.test, self.game, self.process, self.seen = test, game, game.start(), b""
        self.clock_checked = False

    def wait_for(self, expected, timeout=300, anywhere=False):
        """Reads until the screen ends with `expected`, or holds it `anywhere`."""
        deadline = time.monotonic() + timeout
        while not (expected in self.seen if anywhere else self.seen.endswith(expected)):
            left = deadline - time.monotonic()
            self.test.assertGreater(left, 0, f"waited for {expected!r}, saw {self.seen[-200:]!r}")
            # Whether it has ended or waits for keys is known before its last
            # words are read: nothing more can come after them.
            ended = self.process.poll() is not None
            waiting = not ended and self.game.waiting_for_keys()
            ready, _, _ = select.select([self.process.stdout], [], [], 0 if ended or waiting
                                        else min(left, 0.2))
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                self.test.assertTrue(chunk, f"output ended while waiting for {expected!r}, "
                                     f"after {self.seen[-400:]!r}; standard error: "
                                     f"{self.game.said()!r}")
                self.seen += chunk
                if not self.clock_checked:
                    # Once the game writes, whatever it preloads is in.
                    self.clock_checked = True
                    fault = self.game.clock_fault()
                    if fault:
                        self.test.fail(fault)
            elif ended or waiting:
                state = (f"has ended with status {self.process.returncode}" if ended
                         else "waits for keys")
                self.test.fail(f"the game {state} without writing {expected!r}; it wrote "
                               f"{self.seen[-400:]!r}; its standard error: {self.game.said()!r}")

    def quiet_for(self, seconds):
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        self.test.assertFalse(ready, "the game went on without waiting for the player")

    def type(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.flush()
