"""desktop.py — drives the real program on a virtual X display, as a person would.

Program is what every end-to-end test starts from: a private data folder (XDG_DATA_HOME),
the table made there with the real tabletool, and the real browse started on the display.

A Desktop is an Xvfb server with a window manager (openbox), so windows get frames, close
boxes and Alt+F4. Keys and clicks go through the XTEST extension (xdotool), i.e. they arrive
as real input. Texts of message boxes are read by pressing Ctrl+C on the box, which copies
its title and text to the clipboard, and reading the clipboard (xclip).
"""

import csv
import os
import shutil
import subprocess
import tempfile
import time
import unittest


class Desktop:
    def __init__(self, width=1280, height=1024):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.wm = subprocess.Popen(["openbox"], env=self.env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self._wait_for_wm()

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if not k.startswith("QT_QPA")}
        env["DISPLAY"] = self.display
        env.update(extra or {})
        return env

    def _wait_for_wm(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("window manager did not start")

    def close(self):
        for proc in (self.wm, self.xvfb):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()

    # --- windows ----------------------------------------------------------------------
    def run(self, *args, check=True):
        return subprocess.run(list(args), env=self.env(), capture_output=True, text=True,
                              check=check)

    def windows(self, name, pid=None):
        """Visible windows whose whole title is `name` (optionally of one process)."""
        args = ["xdotool", "search", "--all", "--onlyvisible"]
        if pid is not None:
            args += ["--pid", str(pid)]
        args += ["--name", f"^{name}$"]
        out = self.run(*args, check=False).stdout.split()
        return [int(w) for w in out]

    def wait_window(self, name, pid=None, timeout=60, proc=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.windows(name, pid)
            if found:
                time.sleep(0.3)   # let it finish mapping and painting
                return found[0]
            if proc is not None and proc.poll() is not None:
                raise AssertionError(f"process ended ({proc.returncode}) before window '{name}' appeared")
            time.sleep(0.1)
        raise AssertionError(f"no window '{name}' within {timeout}s")

    def wait_gone(self, window, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.run("xdotool", "getwindowname", str(window), check=False).returncode != 0:
                return
            if window not in [int(w) for w in self.run("xdotool", "search", "--onlyvisible", "--name", ".*", check=False).stdout.split()]:
                return
            time.sleep(0.1)
        raise AssertionError(f"window {window} still there after {timeout}s")

    def activate(self, window):
        self.run("xdotool", "windowactivate", "--sync", str(window), check=False)
        self.run("xdotool", "windowfocus", "--sync", str(window), check=False)
        time.sleep(0.2)

    def key(self, window, *keys, delay=0.15):
        """Presses keys (xdotool names: Down, ctrl+Delete, Return, ...) in the active window."""
        self.activate(window)
        for k in keys:
            self.run("xdotool", "key", "--clearmodifiers", k)
            time.sleep(delay)

    def type(self, window, text):
        self.activate(window)
        self.run("xdotool", "type", "--delay", "40", text)
        time.sleep(0.2)

    def click(self, window, x, y, button=1):
        self.activate(window)
        self.run("xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", str(button))
        time.sleep(0.2)

    def text_of(self, window):
        """The title and text of a message box, copied with Ctrl+C."""
        # xclip stays behind to serve what it set, so it must not hold our pipes.
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], env=self.env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        self.key(window, "ctrl+c")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            out = self.run("xclip", "-selection", "clipboard", "-o", check=False)
            if out.returncode == 0 and out.stdout.strip():
                return out.stdout
            time.sleep(0.1)
        return ""

    def close_window(self, window):
        """Closes a window the way its close box does (WM_DELETE_WINDOW through the WM)."""
        self.run("wmctrl", "-i", "-c", hex(window))

    def geometry(self, window):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return {k: int(v) for k, v in values.items() if v.lstrip("-").isdigit()}

    def screenshot(self, path, window=None):
        target = "root" if window is None else str(window)
        self.run("import", "-window", target, path)

    def pixels(self, window, folder):
        """The window's pixels, in a format without a time stamp (equal pictures compare
        equal); the picture is written in `folder`."""
        path = os.path.join(folder, "pixels.ppm")
        self.screenshot(path, window)
        with open(path, "rb") as f:
            return f.read()

    def changes_by_itself(self, window, folder, action, seconds):
        """Runs action() (input to other windows) and says whether `window`, with no input to
        it, changed within `seconds` of the start of the action."""
        before = self.pixels(window, folder)
        start = time.monotonic()
        action()
        while self.pixels(window, folder) == before:
            if time.monotonic() - start > seconds:
                return False
            time.sleep(0.05)
        return True

    def edit_beside_another(self, w1, w2, folder, shot):
        """Two windows on one table, side by side: w1 edits record 1 and posts, and whether w2
        showed it by itself within 1.5 s is returned (its screenshot saved to `shot`). Then w2
        edits record 2 ("Zed") while w1 appends "Nix" to record 1 and posts, and w2 posts: an
        edit in progress survives another's post of another record."""
        self.run("xdotool", "windowmove", "--sync", str(w2), "700", "100")
        self.key(w1, "Right")
        self.type(w1, "Neu")  # the first edits record 1; the second only looks
        # The first posts, and the second shows it within a second (plus the time xdotool
        # takes to press the key) with no key or click of its own.
        shown = self.changes_by_itself(w2, folder, lambda: self.key(w1, "Down"), 1.5)
        self.screenshot(shot)
        self.key(w2, "Down", "Right")
        self.type(w2, "Zed")
        self.key(w1, "Up")
        self.type(w1, "Nix")  # after what it typed before, the caret at its end
        self.key(w1, "Down")
        time.sleep(0.5)  # the second has looked at the table meanwhile
        self.key(w2, "Down")
        return shown


BUILD = os.path.abspath(os.environ.get("BROWSE_BUILD", "build"))
BIN = os.path.join(BUILD, "bin")
LIB = os.path.join(BUILD, "lib", "browse")  # the private library folder, as installed
TABLE = "C:\\TEMP\\DATA.DB"


class Program:
    """The program's world for one test: a temporary data folder with its own runtime
    folder, tabletool to make and read the table, and the browse processes started in it
    (killed, and the folder removed, by close())."""

    def __init__(self, desk):
        self.desk = desk
        self.home = temp_home()
        self.procs = []

    def close(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        remove(self.home)

    def env(self, extra=None):
        # A private runtime folder, as a desktop session has one; without it Qt warns on
        # standard error, which the start-up failure tests read.
        runtime = os.path.join(self.home, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        # The engine configuration comes from the home folder only, never from the machine's.
        env = {"XDG_DATA_HOME": self.home, "XDG_RUNTIME_DIR": runtime,
               "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
               "XDG_CONFIG_DIRS": os.path.join(self.home, "xdg")}
        env.update(extra or {})
        return self.desk.env(env)

    def tool(self, *args, input=None, check=True):
        return subprocess.run([os.path.join(BIN, "tabletool"), *args], env=self.env(),
                              input=input, capture_output=True, text=True, check=check)

    def make_table(self, schema, header, rows):
        """Creates TABLE with `schema` (tabletool's schema text) and imports `rows` under
        the CSV `header`."""
        schema_file = os.path.join(self.home, "schema.txt")
        with open(schema_file, "w") as f:
            f.write(schema)
        data = os.path.join(self.home, "rows.csv")
        with open(data, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(header)
            w.writerows(rows)
        self.tool("create", TABLE, "--schema", schema_file)
        if rows:
            self.tool("import", TABLE, "--csv", data)

    def start(self, binary=None, stderr=subprocess.DEVNULL, extra_env=None):
        proc = subprocess.Popen([binary or os.path.join(BIN, "browse")],
                                env=self.env(extra_env), stdout=subprocess.DEVNULL,
                                stderr=stderr, text=True)
        self.procs.append(proc)
        return proc

    def main_window(self, proc):
        return self.desk.wait_window("Form1", pid=proc.pid, proc=proc)


class ProgramTest(unittest.TestCase):
    """A test case with one display for its class and a fresh Program for each test."""

    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def setUp(self):
        self.program = Program(self.desk)

    def tearDown(self):
        self.program.close()


def temp_home():
    """A temporary XDG_DATA_HOME, removed by the caller."""
    return tempfile.mkdtemp(prefix="browse-e2e-")


def remove(path):
    shutil.rmtree(path, ignore_errors=True)
