"""How a test ends the sessions it started (tests/sessions.py), with the
process ids of a PID namespace of its own given out again on purpose, as a
busy machine gives them out by chance (run through alone.py)."""

import os
import signal
import subprocess
import time
import unittest

from sessions import members, signal_session

NEXT_ID = "/proc/sys/kernel/ns_last_pid"


class Sessions(unittest.TestCase):
    def setUp(self):
        # Only in a namespace of our own: elsewhere the ids are the machine's.
        if os.getpid() > 10 or not os.access(NEXT_ID, os.W_OK):
            self.skipTest("needs a PID namespace of its own whose next id it may set")

    def start(self, *command):
        process = subprocess.Popen(command, start_new_session=True)
        self.addCleanup(process.wait)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process

    def test_a_session_whose_id_leads_another_now_is_left_alone(self):
        ended = self.start("true")
        ended.wait()
        with open(NEXT_ID, "w") as f:
            f.write(str(ended.pid - 1))
        other = self.start("sleep", "60")
        self.assertEqual(other.pid, ended.pid, "the id was not given out again")
        signal_session(ended, signal.SIGKILL)
        # Whichever signal it was sent first ends it: a SIGKILL is never overtaken.
        other.terminate()
        self.assertEqual(other.wait(), -signal.SIGTERM, "another test's session was ended")

    def test_what_is_left_of_a_session_whose_leader_was_reaped_is_ended(self):
        # The shell leaves its sleep behind, in its session, and ends.
        leader = self.start("sh", "-c", "sleep 600 & exit 0")
        leader.wait()
        left = members(leader.pid, zombies=False)
        self.assertTrue(left, "nothing was left of the session")
        signal_session(leader, signal.SIGKILL)
        # Orphans go to the namespace's first process, which reaps them; the
        # limit only ends a wait for a signal that was never sent.
        deadline = time.monotonic() + 30
        while members(leader.pid, zombies=False) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(members(leader.pid, zombies=False), [],
                         "what was left of the session still runs")


if __name__ == "__main__":
    unittest.main()
