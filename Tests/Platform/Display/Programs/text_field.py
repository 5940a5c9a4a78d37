#!/usr/bin/python3
# A GTK window with one text field, for the tests of shortcuts: it starts with
# the text given as its argument, prints its X window id once it is shown, and
# then prints the field's text after every change (one JSON line each).
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401

window = Gtk.Window(title="Text field")
window.move(100, 100)
window.set_default_size(400, 80)
field = Gtk.Entry()
field.set_text(sys.argv[1] if len(sys.argv) > 1 else "")
window.add(field)
field.connect("changed", lambda entry: print(json.dumps({"text": entry.get_text()}), flush=True))
window.connect("destroy", Gtk.main_quit)
window.show_all()
field.grab_focus()


def report():
    print(json.dumps({"window": window.get_window().get_xid()}), flush=True)
    return False


# After the first frame, when the window is on the screen.
GLib.timeout_add(200, report)
Gtk.main()
