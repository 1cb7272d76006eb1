"""test_accessibility.py — the real build/bin/browse as a screen reader meets it: through
AT-SPI on a private session bus, under Xvfb. The window must be a frame named by its
caption; the grid a table named after its dataset, with the shown rows, the columns' titles
as headers, the cells' texts, and the current cell focused; moving with a key announces the
new current cell; the cell editor is named after the field it edits.

Run under its own session bus (CTest does):
    dbus-run-session -- /usr/bin/python3 -m unittest -v test_accessibility
It needs python3-gi and gir1.2-atspi-2.0 (Debian's Python, hence /usr/bin/python3).
"""

import os
import sys
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
import desktop  # noqa: E402

SCHEMA = "ID long required key\nName alpha(20) required\nCity alpha(20)\n"
ROWS = [["1", "Anna", "Oslo"], ["2", "Bert", "Rome"], ["3", "Cleo", "Lima"]]


def find(node, role, depth=0):
    """The first object of `role` under `node`, depth first."""
    if node is None or depth > 12:
        return None
    if node.get_role() == role:
        return node
    for i in range(node.get_child_count()):
        found = find(node.get_child_at_index(i), role, depth + 1)
        if found is not None:
            return found
    return None


def wait_for(produce, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = produce()
        if value is not None:
            return value
        pump(0.2)
    return None


def pump(seconds):
    """Runs the GLib loop a while, so that AT-SPI events reach the listeners."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


class AccessibilityTest(desktop.ProgramTest):
    def setUp(self):
        super().setUp()
        self.program.make_table(SCHEMA, ["ID", "Name", "City"], ROWS)
        self.proc = self.program.start(extra_env={
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"})
        self.window = self.program.main_window(self.proc)

    def application(self):
        root = Atspi.get_desktop(0)
        for i in range(root.get_child_count()):
            app = root.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.proc.pid:
                return app
        return None

    def test_grid_is_a_table_of_cells_and_announces_moves(self):
        app = wait_for(self.application)
        self.assertIsNotNone(app, "the program did not register with the accessibility bus")
        table = wait_for(lambda: find(app, Atspi.Role.TABLE))
        self.assertIsNotNone(table, "no table in the program's accessible tree")

        self.assertEqual(Atspi.Table.get_n_columns(table), 3)
        self.assertGreaterEqual(Atspi.Table.get_n_rows(table), len(ROWS))
        headers = [Atspi.Table.get_column_description(table, c) for c in range(3)]
        self.assertEqual(headers, ["ID", "Name", "City"])
        cells = [[Atspi.Table.get_accessible_at(table, r, c).get_name() for c in range(3)]
                 for r in range(len(ROWS))]
        self.assertEqual(cells, ROWS)
        first = Atspi.Table.get_accessible_at(table, 0, 0)
        self.assertTrue(first.get_state_set().contains(Atspi.StateType.FOCUSED))

        heard = []
        listener = Atspi.EventListener.new(
            lambda event: heard.append((event.type, event.detail1, event.source.get_name())))
        listener.register("object:state-changed:focused")
        pump(0.5)
        self.desk.key(self.window, "Down", "Right")
        pump(1.0)
        focused = [name for kind, on, name in heard if on == 1]
        self.assertEqual(focused[-2:], ["2", "Bert"])   # Down: the ID cell; Right: the name
        current = Atspi.Table.get_accessible_at(table, 1, 1)
        self.assertEqual(current.get_name(), "Bert")
        self.assertTrue(current.get_state_set().contains(Atspi.StateType.FOCUSED))
        listener.deregister("object:state-changed:focused")

    def test_window_table_and_editor_are_named(self):
        app = wait_for(self.application)
        self.assertIsNotNone(app, "the program did not register with the accessibility bus")
        frame = wait_for(lambda: find(app, Atspi.Role.FRAME))
        self.assertIsNotNone(frame, "the window is not a frame")
        self.assertEqual(frame.get_name(), "Form1")
        table = wait_for(lambda: find(frame, Atspi.Role.TABLE))
        self.assertIsNotNone(table, "no table in the window")
        self.assertEqual(table.get_name(), "Table1")

        # The editor is not one of the table's cells: a screen reader meets it as the object
        # that takes the focus when it opens.
        focused = []
        listener = Atspi.EventListener.new(
            lambda event: focused.append(event.source) if event.detail1 == 1 else None)
        listener.register("object:state-changed:focused")
        pump(0.5)
        self.desk.key(self.window, "Right", "F2")   # the editor, on Name
        editor = wait_for(lambda: next((o for o in focused if o.get_role() == Atspi.Role.TEXT), None),
                          timeout=20)
        listener.deregister("object:state-changed:focused")
        self.assertIsNotNone(editor, "the cell editor never took the focus")
        self.assertEqual(editor.get_name(), "Name")
        self.assertEqual(Atspi.Text.get_text(editor, 0, -1), "Anna")
        self.desk.key(self.window, "End", "Right")  # at the text's end: on to City
        self.assertEqual(wait_for(lambda: editor.get_name() if editor.get_name() == "City" else None,
                                  timeout=10), "City")
        self.assertEqual(Atspi.Text.get_text(editor, 0, -1), "Oslo")

if __name__ == "__main__":
    unittest.main()
