#!/usr/bin/python3
# An application on the accessibility bus that shows no window of its own: the test's plain X
# windows name it as their owner, so that deskhand finds somebody to answer for them. It prints its
# process id once it is on the bus.
import os

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def ready():
    print(os.getpid(), flush=True)
    return False


# The toolkit registers with the bus as its main loop starts.
GLib.timeout_add(300, ready)
Gtk.main()
