#!/usr/bin/env python3
"""Saves what the display shows in a rectangle as a PNG: screenshot.py OUT X Y WIDTH HEIGHT.
Uses Debian's GTK bindings (python3-gi), so run it with the system's Python."""

import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

out, x, y, width, height = sys.argv[1], *map(int, sys.argv[2:6])
root = Gdk.get_default_root_window()
pixbuf = Gdk.pixbuf_get_from_window(root, x, y, width, height)
if pixbuf is None:
    sys.exit("the display could not be read")
pixbuf.savev(out, "png", [], [])
