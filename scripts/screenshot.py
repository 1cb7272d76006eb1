#!/usr/bin/env python3
"""Takes the README's screenshot: the window over a fresh demo table, on a virtual display.

Usage: scripts/screenshot.py [BUILD_DIR] [OUTPUT_PNG]   (defaults: build, docs/browse.png)
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import desktop  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
output = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "docs/browse.png")
home = desktop.temp_home()
desk = desktop.Desktop(800, 500)
try:
    env = desk.env({"XDG_DATA_HOME": home})
    subprocess.run([os.path.join(build, "bin", "tabletool"), "demo", "C:\\TEMP\\DATA.DB", "--rows", "200"],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    proc = subprocess.Popen([os.path.join(build, "bin", "browse")], env=env)
    window = desk.wait_window("Form1", pid=proc.pid, proc=proc)
    desk.screenshot(output, window)
    desk.close_window(window)
    proc.wait(15)
    print(output)
finally:
    desk.close()
    desktop.remove(home)
