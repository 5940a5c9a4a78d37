#!/usr/bin/python3
# The demo's window: a small GTK window with one text entry. Once it is on screen it prints where
# the entry is (its centre, in screen pixels) as one JSON line; when its standard input closes it
# prints what the entry holds and ends.
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

# Named before the toolkit starts: the window takes its class and application id from this name.
GLib.set_prgname("corvane-demo-window")
GLib.set_application_name("Corvane Demo")
from gi.repository import Gdk, Gtk  # noqa: E402

window = Gtk.Window(title="Corvane demo")
window.move(200, 150)
window.set_default_size(420, 120)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=8, margin=16)
window.add(box)
box.add(Gtk.Label(label="deskhand types here:"))
entry = Gtk.Entry()
entry.set_placeholder_text("(empty)")
box.add(entry)
window.connect("destroy", Gtk.main_quit)
window.show_all()


def report():
    # A bare X server has no window manager to give the new window the keyboard, as one would.
    window.get_window().focus(Gdk.CURRENT_TIME)
    allocation = entry.get_allocation()
    x, y = entry.translate_coordinates(window, allocation.width // 2, allocation.height // 2)
    ox, oy = window.get_window().get_origin()[1:]
    print(json.dumps({"entry": [ox + x, oy + y]}), flush=True)
    return False


def finish(*_):
    print(json.dumps({"text": entry.get_text()}), flush=True)
    Gtk.main_quit()
    return False


# After the first frame, when the entry has its place.
GLib.timeout_add(300, report)
GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, finish)
Gtk.main()
