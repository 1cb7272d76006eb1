"""test_browse.py — the real build/bin/browse under Xvfb, driven with real keys and clicks,
checked through `tabletool export`.

Run: python3 -m unittest tests/e2e/test_browse.py, with BROWSE_BUILD pointing at the build
folder (CTest sets it).
"""

import csv
import io
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import desktop  # noqa: E402

BIN = desktop.BIN
LIB = desktop.LIB
TABLE = desktop.TABLE

SCHEMA = """\
ID long required key
Name alpha(20) required
Qty short
Notes memo
"""
ROWS = [
    ["1", "Anna", "3", "first"],
    ["2", "Bert", "5", ""],
    ["3", "Cleo", "", "third"],
]


class BrowseTest(desktop.ProgramTest):
    def setUp(self):
        super().setUp()
        self.home = self.program.home
        self.env = self.program.env
        self.tool = self.program.tool
        self.start = self.program.start
        self.main_window = self.program.main_window

    # --- helpers ------------------------------------------------------------------------
    def make_table(self, rows=ROWS):
        self.program.make_table(SCHEMA, ["ID", "Name", "Qty", "Notes"], rows)

    def export(self):
        out = self.tool("export", TABLE).stdout
        return list(csv.reader(io.StringIO(out)))[1:]

    def finish(self, proc, window):
        self.desk.close_window(window)
        return proc.wait(45)

    def box(self, title, proc):
        win = self.desk.wait_window(title, pid=proc.pid, proc=proc)
        return win, self.desk.text_of(win)

    def dismiss_error(self, proc, message, title="browse"):
        """Waits for the error box, checks that it says `message` and closes it with Enter."""
        box, text = self.box(title, proc)
        self.assertIn(message, text)
        self.desk.key(box, "Return")
        self.desk.wait_gone(box)

    # --- start and stop -----------------------------------------------------------------
    def test_shows_first_records_and_exits_zero_on_close(self):
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        geo = self.desk.geometry(win)
        self.assertGreater(geo["WIDTH"], 300)
        self.desk.screenshot(os.path.join(desktop.BUILD, "e2e-window.png"), win)
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export(), ROWS)

    def failed_start(self, binary=None):
        """Starts the program expecting a start-up failure: the box's text and standard error."""
        proc = self.start(binary, stderr=subprocess.PIPE)
        win, text = self.box("Application Error", proc)
        self.assertEqual(self.desk.windows("Form1", proc.pid), [])
        self.desk.key(win, "Return")
        self.assertEqual(proc.wait(45), 1)
        return text, proc.stderr.read()

    def test_missing_table_shows_application_error_and_exits_one(self):
        folder = os.path.join(self.home, "browse", "drive_c", "TEMP")
        hint = ("The table was looked for at %s; \"tabletool demo 'C:\\TEMP\\DATA.DB'\" makes a demo "
                "table there.\n")
        for make_folder in (True, False):
            if make_folder:
                os.makedirs(folder)
            else:
                shutil.rmtree(os.path.join(self.home, "browse"))
            text, err = self.failed_start()
            self.assertIn("Exception EDBEngineError in module browse at ", text)
            self.assertIn("Table does not exist." if make_folder else "Path not found.", text)
            # The box names the file looked for, as an engine context line of its own.
            self.assertIn("\nFile: %s" % os.path.join(folder, "DATA.DB"), text)
            # Standard error has the box's text as it stands, then where the table was looked for.
            self.assertTrue(err.endswith(hint % os.path.join(folder, "DATA.DB")), err)
            box_text = err[:-len(hint % os.path.join(folder, "DATA.DB"))]
            self.assertIn("Exception EDBEngineError in module browse at ", box_text)
            self.assertIn(box_text.strip(), text)
            self.assertNotIn("tabletool demo", text)

    def test_missing_engine_reports_2108(self):
        self.make_table()
        bindir = os.path.join(self.home, "alone", "bin")
        os.makedirs(bindir)
        shutil.copy(os.path.join(BIN, "browse"), bindir)
        text, err = self.failed_start(os.path.join(bindir, "browse"))
        message = "An error occurred while attempting to initialize the database engine (error $2108)."
        self.assertIn(message, text)
        self.assertTrue(err.endswith(message + "\n"), err)
        self.assertIn(err.strip(), text)

    # --- editing ------------------------------------------------------------------------
    def test_edit_then_move_posts(self):
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        self.desk.key(win, "Right")
        self.desk.type(win, "Zed")
        self.desk.key(win, "Down")
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export()[0], ["1", "Zed", "3", "first"])

    def test_edit_then_close_discards(self):
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        self.desk.key(win, "Right")
        self.desk.type(win, "Zed")
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export(), ROWS)

    def test_down_on_last_appends_once_and_esc_cancels(self):
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        self.desk.key(win, "ctrl+End", "Down", "Down")
        self.desk.type(win, "9")
        self.desk.key(win, "Tab")
        self.desk.type(win, "Ivo")
        self.desk.key(win, "Up")  # posts the appended record
        self.desk.key(win, "ctrl+End", "Down")
        self.desk.type(win, "10")
        self.desk.key(win, "Escape", "Escape")  # revert the text, then cancel the insert
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export(), ROWS + [["9", "Ivo", "", ""]])

    def test_ctrl_delete_asks_first(self):
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        self.desk.key(win, "ctrl+Delete")
        confirm, text = self.box("Confirm", proc)
        self.assertIn("Delete record?", text)
        self.desk.key(confirm, "Escape")
        self.desk.wait_gone(confirm)
        self.desk.key(win, "ctrl+Delete")
        confirm = self.desk.wait_window("Confirm", pid=proc.pid, proc=proc)
        self.desk.key(confirm, "Return")
        self.desk.wait_gone(confirm)
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export(), ROWS[1:])

    def test_required_field_named_and_nothing_written(self):
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        self.desk.key(win, "Insert")
        self.desk.type(win, "7")
        self.desk.key(win, "Down")
        self.dismiss_error(proc, "Field 'Name' must have a value.")
        self.assertEqual(self.export(), ROWS)
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export(), ROWS)

    def test_refused_post_types_into_the_named_field(self):
        # A new record with ID and Qty typed but no Name: the post is refused and the grid
        # goes to Name, whose editor must then hold Name's value, not the Qty just typed.
        self.make_table()
        proc = self.start()
        win = self.main_window(proc)
        self.desk.key(win, "Insert")
        self.desk.type(win, "7")
        self.desk.key(win, "Right", "Right")
        self.desk.type(win, "4")
        self.desk.key(win, "Down")
        self.dismiss_error(proc, "Field 'Name' must have a value.")
        self.desk.type(win, "X")
        self.desk.key(win, "Down")
        self.assertEqual(self.finish(proc, win), 0)
        self.assertEqual(self.export(), ROWS + [["7", "X", "4", ""]])

    def test_title_cut_at_first_full_stop(self):
        self.make_table()
        root = os.path.join(self.home, "copy")
        os.makedirs(os.path.join(root, "bin"))
        shutil.copytree(LIB, os.path.join(root, "lib", "browse"))
        binary = os.path.join(root, "bin", "a.b")
        shutil.copy(os.path.join(BIN, "browse"), binary)
        proc = self.start(binary)
        win = self.main_window(proc)
        self.desk.key(win, "Insert")
        self.desk.type(win, "7")
        self.desk.key(win, "Down")
        box, text = self.box("a", proc)
        self.assertIn("Field 'Name' must have a value.", text)
        self.desk.key(box, "Return")
        self.assertEqual(self.finish(proc, win), 0)

    # --- two people on one table --------------------------------------------------------
    def open_two(self):
        """Makes the table and opens two windows on it: their processes and windows."""
        self.make_table()
        procs, windows = [], []
        for _ in range(2):
            procs.append(self.start())
            windows.append(self.main_window(procs[-1]))
        return procs, windows

    def test_two_instances_lock_and_keep_every_post(self):
        (first, second), (w1, w2) = self.open_two()
        self.desk.key(w1, "Right")
        self.desk.type(w1, "One")       # first holds record 1 in edit
        self.desk.key(w2, "Right")
        self.desk.type(w2, "T")         # second cannot edit record 1
        self.dismiss_error(second, "Record locked by another user.")
        self.desk.key(w2, "Escape", "Down")
        self.desk.type(w2, "Zwei")      # record 2 is free
        self.desk.key(w2, "Up")
        self.desk.key(w1, "Down")       # first posts record 1
        self.assertEqual(self.finish(first, w1), 0)
        self.assertEqual(self.finish(second, w2), 0)
        rows = self.export()
        self.assertEqual(rows[0][1], "One")
        self.assertEqual(rows[1][1], "Zwei")

    def test_a_post_in_one_window_shows_in_the_other_by_itself(self):
        (first, second), (w1, w2) = self.open_two()
        # Only a change to the second's own record would refuse its post.
        self.assertTrue(self.desk.edit_beside_another(w1, w2, self.home,
                                                      os.path.join(desktop.BUILD, "e2e-live.png")))
        self.assertEqual(self.finish(first, w1), 0)
        self.assertEqual(self.finish(second, w2), 0)
        self.assertEqual([row[1] for row in self.export()], ["NeuNix", "Zed", "Cleo"])


if __name__ == "__main__":
    unittest.main()
