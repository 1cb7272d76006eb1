#!/usr/bin/env python3
"""Takes the README's screenshot: the window over a fresh demo table, on a virtual display.

Usage: scripts/screenshot.py [BUILD_DIR] [OUTPUT_PNG] [NAME=VALUE...]
(defaults: build, docs/browse.png; NAME=VALUE pairs go into the program's environment, e.g.
LANG=de_DE.UTF-8 or QT_SCALE_FACTOR=2)
"""
import os
import sys

args = [a for a in sys.argv[1:] if "=" not in a]
extra = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
os.environ["BROWSE_BUILD"] = os.path.abspath(args[0] if args else "build")
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import desktop  # noqa: E402

output = os.path.abspath(args[1] if len(args) > 1 else "docs/browse.png")
desk = desktop.Desktop(800, 500)
program = desktop.Program(desk)
try:
    program.tool("demo", desktop.TABLE, "--rows", "200")
    proc = program.start(extra_env=extra)
    window = program.main_window(proc)
    desk.screenshot(output, window)
    desk.close_window(window)
    proc.wait(15)
    print(output)
finally:
    program.close()
    desk.close()
