#!/usr/bin/python3
# A small GTK application the accessibility tests read: a sign-in window with
# a menu bar, a text field, a password field and a default button, and a
# question beside it. It prints where its parts are on the screen
# (root coordinates, one JSON line) once it is shown.
import json

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib  # noqa: E402

# Named before the toolkit starts: its windows take their class from this name.
GLib.set_prgname("corvane-login-test")
GLib.set_application_name("Login Test")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="Sign in")
window.move(100, 100)
window.set_default_size(400, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
window.add(box)

bar = Gtk.MenuBar()
for title, items in (("File", ("Open", "Quit")), ("Edit", ("Copy", "Paste"))):
    top = Gtk.MenuItem(label=title)
    menu = Gtk.Menu()
    for label in items:
        menu.append(Gtk.MenuItem(label=label))
    top.set_submenu(menu)
    bar.append(top)
box.add(bar)

box.add(Gtk.Label(label="Your account"))
user = Gtk.Entry()
user.set_text("ada")
box.add(user)
password = Gtk.Entry()
password.set_visibility(False)
password.set_text("hunter2")
box.add(password)
button = Gtk.Button(label="Continue")
button.set_can_default(True)
box.add(button)
# A part whose role has no counterpart among the readers' roles.
drawing = Gtk.DrawingArea()
drawing.set_size_request(100, 30)
box.add(drawing)
window.set_default(button)
window.show_all()
user.grab_focus()

question = Gtk.MessageDialog(
    transient_for=window,
    modal=False,
    message_type=Gtk.MessageType.QUESTION,
    buttons=Gtk.ButtonsType.OK_CANCEL,
    text="Save changes?",
)
question.format_secondary_text("Your edits will be lost.")
question.move(700, 100)
question.show_all()


def centre(widget):
    allocation = widget.get_allocation()
    x, y = widget.translate_coordinates(widget.get_toplevel(), allocation.width // 2, allocation.height // 2)
    ox, oy = widget.get_toplevel().get_window().get_origin()[1:]
    return [ox + x, oy + y]


def report():
    parts = {
        "user": user,
        "password": password,
        "button": button,
        "file": bar.get_children()[0],
        "edit": bar.get_children()[1],
        "drawing": drawing,
    }
    print(json.dumps({name: centre(widget) for name, widget in parts.items()}), flush=True)
    return False


# After the first frame, when every part has its place.
GLib.timeout_add(300, report)
Gtk.main()
