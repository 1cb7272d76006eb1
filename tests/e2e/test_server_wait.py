"""test_server_wait.py — the window and tabletool while a server call waits: a commit held up
by a synchronous standby that is not there, and a write held up by another connection's lock.
The window shows "Waiting for the server…" within 2 s; its Cancel (Esc) asks the server to
cancel. A commit the server made locally all the same is reported as saved and shown; a
cancelled write leaves the record in edit state with the typed values. tabletool cancels the
same way on Ctrl+C.
"""

import csv
import io
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop  # noqa: E402
from pgserver import PgServer, write_engine_conf  # noqa: E402

TABLE = desktop.TABLE
SCHEMA = "ID long required key\nName alpha(20) required\n"
ROWS = [["1", "Anna"], ["2", "Bert"]]
SAVED = "The change was saved: the server had stored it before the cancel reached it."
CANCELLED = "The operation was cancelled; nothing of it was saved."


class ServerWaitTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = desktop.Desktop()
        cls.server = PgServer()
        # The test server commits without waiting; browse_user's sessions wait for the
        # synchronous standbys when some are named.
        cls.server.psql("ALTER ROLE browse_user SET synchronous_commit = on")
        cls.schemas = 0

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.desk.close()

    def setUp(self):
        type(self).schemas += 1
        self.schema = f"wait{self.schemas}"
        self.server.psql(f"CREATE SCHEMA {self.schema} AUTHORIZATION browse_user")
        self.person = desktop.Program(self.desk)
        write_engine_conf(os.path.join(self.person.home, "config"), "C:\\TEMP", self.server.tcp, self.schema)
        self.person.make_table(SCHEMA, ["ID", "Name"], ROWS)
        self.holder = None

    def tearDown(self):
        self.release()
        self.standbys("")
        self.person.close()

    def standbys(self, names):
        """The synchronous standbys a commit waits for ("": none)."""
        self.server.psql(f"ALTER SYSTEM SET synchronous_standby_names = '{names}'")
        self.server.psql("SELECT pg_reload_conf()")
        time.sleep(0.3)   # the server's processes take it up in their own time

    def hold_table(self):
        """Another connection locks the records' table until release()."""
        psql = os.path.join(self.server._bindir(), "psql")
        self.holder = subprocess.Popen([psql, "-X", "-q", "-d", self.server.admin], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True)
        self.holder.stdin.write(f'BEGIN; LOCK TABLE {self.schema}."DATA" IN ACCESS EXCLUSIVE MODE; SELECT 1;\n')
        self.holder.stdin.flush()
        self.holder.stdout.readline()   # locked

    def release(self):
        if self.holder:
            self.holder.stdin.close()   # psql ends, its transaction with it
            self.holder.wait(10)
            self.holder.stdout.close()
            self.holder = None

    def export(self):
        out = self.person.tool("export", TABLE).stdout
        return list(csv.reader(io.StringIO(out)))[1:]

    def box(self, proc, timeout=60):
        win = self.desk.wait_window("browse", pid=proc.pid, timeout=timeout, proc=proc)
        return win, self.desk.text_of(win)

    def post_and_wait(self, proc, win):
        """Posts the edited record; the wait box within 2 s. Returns the box."""
        self.desk.key(win, "Down", delay=0)
        start = time.monotonic()
        box = self.desk.wait_window("browse", pid=proc.pid, timeout=5, proc=proc)
        self.assertLess(time.monotonic() - start, 2.0)
        self.desk.screenshot(os.path.join(desktop.BUILD, "e2e-server-wait.png"), box)
        self.desk.screenshot(os.path.join(desktop.BUILD, "e2e-server-wait-screen.png"))
        self.assertIn("Waiting for the server\u2026", self.desk.text_of(box))
        return box

    def test_commit_waiting_for_a_missing_standby_is_saved_when_cancelled(self):
        proc = self.person.start()
        win = self.person.main_window(proc)
        self.desk.key(win, "Right")
        self.desk.type(win, "Dora")
        self.standbys("absent")
        box = self.post_and_wait(proc, win)
        # The window takes no input meanwhile: a key sent to it does nothing.
        self.desk.run("xdotool", "key", "--window", str(win), "Up")
        self.desk.key(box, "Escape")
        self.desk.wait_gone(box, timeout=10)
        notice, text = self.box(proc, timeout=10)
        self.assertIn(SAVED, text)
        self.desk.key(notice, "Return")
        self.desk.wait_gone(notice)
        self.standbys("")
        self.assertEqual(self.export(), [["1", "Dora"], ["2", "Bert"]])
        # The window shows the stored record: Esc cancels nothing, a new edit goes on from it.
        self.desk.key(win, "Escape", "Up", "Right")
        self.desk.type(win, "Emma")
        self.desk.key(win, "Down")
        self.desk.close_window(win)
        self.assertEqual(proc.wait(15), 0)
        self.assertEqual(self.export(), [["1", "Emma"], ["2", "Bert"]])

    def test_cancelled_write_leaves_the_record_in_edit_state(self):
        proc = self.person.start()
        win = self.person.main_window(proc)
        self.desk.key(win, "Right")
        self.desk.type(win, "Dora")
        self.hold_table()
        box = self.post_and_wait(proc, win)
        self.desk.key(box, "Escape")
        self.desk.wait_gone(box, timeout=10)
        error, text = self.box(proc, timeout=10)
        self.assertIn(CANCELLED, text)
        self.desk.key(error, "Return")
        self.desk.wait_gone(error)
        self.release()
        self.assertEqual(self.export(), [["1", "Anna"], ["2", "Bert"]])
        # Still in edit state with the typed text: posting again writes it.
        self.desk.key(win, "Down")
        self.assertEqual(self.export(), [["1", "Dora"], ["2", "Bert"]])
        self.desk.close_window(win)
        self.assertEqual(proc.wait(15), 0)

    def test_tabletool_ctrl_c_cancels_a_waiting_write(self):
        cases = [
            # (what holds the write up, exit status, message, the record afterwards)
            ("standby", 0, "cancelled too late: the server had already saved the change", "Dora"),
            ("lock", 1, CANCELLED, "Anna"),
        ]
        for hold, status, message, stored in cases:
            with self.subTest(hold=hold):
                self.person.tool("set", TABLE, "1", "Name=Anna")
                self.standbys("absent") if hold == "standby" else self.hold_table()
                proc = subprocess.Popen([os.path.join(desktop.BIN, "tabletool"), "set", TABLE, "1", "Name=Dora"],
                                        env=self.person.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
                time.sleep(1.0)
                self.assertIsNone(proc.poll(), "the write waits")
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=10)
                self.assertEqual(proc.returncode, status, err)
                self.assertIn(message, err)
                self.release()
                self.standbys("")
                self.assertEqual(self.export()[0], ["1", stored])


if __name__ == "__main__":
    unittest.main()
