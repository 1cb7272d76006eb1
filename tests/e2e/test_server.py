"""test_server.py — two browse processes on one table on a PostgreSQL server, as two people at
two machines: separate home folders (no file shared between them), each mapping C:\\TEMP to
the server in its own engine.conf. Record locks and change detection between them, a killed
holder's lock freed at once, the server going away and coming back, a wrong password and a
missing table, and a post in one window showing in the other by itself.
"""

import csv
import io
import os
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop  # noqa: E402
from pgserver import PgServer, write_engine_conf  # noqa: E402

TABLE = desktop.TABLE
SCHEMA = "ID long required key\nName alpha(20) required\n"
ROWS = [["1", "Anna"], ["2", "Bert"], ["3", "Cleo"]]


class ServerTableTest(unittest.TestCase):
    # The stale post: a lock is lost with its holder's connection when the server goes away;
    # a post after that must find the record changed and write nothing.
    @classmethod
    def setUpClass(cls):
        cls.desk = desktop.Desktop()
        cls.server = PgServer()
        cls.schemas = 0

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.desk.close()

    def setUp(self):
        type(self).schemas += 1
        self.schema = f"e2e{self.schemas}"
        self.server.psql(f"CREATE SCHEMA {self.schema} AUTHORIZATION browse_user")
        # Two people: each a home of their own, both reaching the server over TCP.
        self.people = [desktop.Program(self.desk), desktop.Program(self.desk)]
        for person in self.people:
            write_engine_conf(os.path.join(person.home, "config"), "C:\\TEMP", self.server.tcp,
                              self.schema)
        self.people[0].make_table(SCHEMA, ["ID", "Name"], ROWS)

    def tearDown(self):
        for person in self.people:
            person.close()

    def export(self):
        out = self.people[1].tool("export", TABLE).stdout
        return list(csv.reader(io.StringIO(out)))[1:]

    def box(self, proc):
        win = self.desk.wait_window("browse", pid=proc.pid, proc=proc)
        return win, self.desk.text_of(win)

    def open_both(self):
        procs = [person.start() for person in self.people]
        return procs, [person.main_window(p) for person, p in zip(self.people, procs)]

    def test_locks_between_machines_and_a_killed_holder_frees_its_lock_at_once(self):
        self.assertIn('server "%s"."DATA" at ' % self.schema, self.people[0].tool("locate", TABLE).stdout)
        (first, second), (w1, w2) = self.open_both()
        self.desk.key(w1, "Right")
        self.desk.type(w1, "One")          # the first holds record 1 in edit
        self.desk.key(w2, "Right")
        self.desk.type(w2, "T")            # the second may not edit it
        box, text = self.box(second)
        self.assertIn("Record locked by another user.", text)
        self.assertIn(" on %s (pid %d)" % (socket.gethostname(), first.pid), text)  # the holder's machine and process
        self.desk.screenshot(os.path.join(desktop.BUILD, "e2e-server-locked.png"), box)
        self.desk.key(box, "Return")
        self.desk.wait_gone(box)
        self.desk.key(w2, "Escape")
        first.send_signal(signal.SIGKILL)  # the holder dies without a word to anyone
        first.wait(10)
        self.desk.type(w2, "Zwei")         # ... and the record is free at once: no box, the edit goes in
        self.desk.key(w2, "Down")          # post
        self.assertEqual(self.desk.windows("browse", second.pid), [])
        self.desk.close_window(w2)
        self.assertEqual(second.wait(15), 0)
        self.assertEqual(self.export(), [["1", "Zwei"], ["2", "Bert"], ["3", "Cleo"]])

    def test_a_post_in_one_window_shows_in_the_other_by_itself(self):
        (first, second), (w1, w2) = self.open_both()
        # Only a change to the second's own record would refuse its post.
        self.assertTrue(self.desk.edit_beside_another(w1, w2, self.people[1].home,
                                                      os.path.join(desktop.BUILD, "e2e-server-live.png")))
        for proc, win in ((first, w1), (second, w2)):
            self.desk.close_window(win)
            self.assertEqual(proc.wait(15), 0)
        self.assertEqual(self.export(), [["1", "NeuNix"], ["2", "Zed"], ["3", "Cleo"]])

    def test_stale_post_after_the_server_came_back_is_refused(self):
        (first, second), (w1, w2) = self.open_both()
        self.desk.key(w1, "Right")
        self.desk.type(w1, "Old")          # the first edits record 1 ...
        self.server.stop()                 # ... the server goes away, its sessions and locks with it
        self.server.start()
        self.people[1].tool("set", TABLE, "1", "Name=New")   # someone else changes the record
        # The first posts: its connection is gone, so it reconnects without a word, takes the
        # record's lock again, and the post is refused as stale.
        self.desk.key(w1, "Down")
        box, text = self.box(first)
        self.assertNotIn("The connection to the database server was lost.", text)
        self.assertIn("Record changed by another user.", text)
        self.desk.screenshot(os.path.join(desktop.BUILD, "e2e-server-changed.png"), box)
        self.desk.key(box, "Return")
        self.desk.wait_gone(box)
        self.desk.key(w1, "Escape")
        self.assertEqual(self.export()[0], ["1", "New"])
        # The session goes on: the next edit works.
        self.desk.key(w1, "Down", "Right")
        self.desk.type(w1, "Bea")
        self.desk.key(w1, "Up")
        for proc, win in ((first, w1), (second, w2)):
            self.desk.close_window(win)
            self.assertEqual(proc.wait(15), 0)
        self.assertEqual(self.export(), [["1", "New"], ["2", "Bea"], ["3", "Cleo"]])

    def test_missing_table_and_wrong_password_are_clear_errors(self):
        person = self.people[1]
        out = person.tool("export", "C:\\TEMP\\NOTHERE.DB", check=False)
        self.assertEqual(out.returncode, 1)
        self.assertIn("Table does not exist.", out.stderr)
        secret = self.server.tcp.replace("user=browse_user", "user=browse_secret")
        write_engine_conf(os.path.join(person.home, "config"), "C:\\TEMP", secret, self.schema)
        out = person.tool("export", TABLE, input="wrong\n", check=False)
        self.assertEqual(out.returncode, 1)
        # A refused password is the engine's "ask for a password" error, so the program asks again.
        self.assertIn("Insufficient table rights.", out.stderr)
        self.assertIn("The database server asks for a password.", out.stderr)
        self.assertNotIn("wrong", out.stderr)
        out = person.tool("export", TABLE, input=self.server.password + "\n", check=False)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertNotIn(self.server.password, out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main()
