#!/usr/bin/python3
"""Listens to a tray item's NewToolTip signals for the host tests.

    tooltip_listener.py <bus name of the item>

Prints "ready" once its match rule is in place on the bus, so that every NewToolTip the item
sends after that reaches it, then "NewToolTip" for each one. A line "fence" on standard input
reads the item's ToolTip property and prints "tooltip <title>" when the reply comes. The item
sends its signals and its replies over one connection, the bus passes them on in that order and
this process handles them in the order they came: every NewToolTip the item sent before it
answered is printed before the reply's line.
"""
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

ITEM_PATH = "/StatusNotifierItem"
ITEM_IFACE = "org.kde.StatusNotifierItem"


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    # Signals carry the sender's unique name: match on it, as the bus does.
    owner = bus.get_name_owner(sys.argv[1])
    # Waits for the bus to accept the match rule (AddMatch) before it returns.
    bus.add_signal_receiver(lambda: print("NewToolTip", flush=True), signal_name="NewToolTip",
                            dbus_interface=ITEM_IFACE, bus_name=owner, path=ITEM_PATH)
    item = bus.get_object(owner, ITEM_PATH, introspect=False)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        if line.strip() == "fence":
            item.Get(ITEM_IFACE, "ToolTip", dbus_interface="org.freedesktop.DBus.Properties",
                     reply_handler=lambda value: print("tooltip " + str(value[2]), flush=True),
                     error_handler=lambda error: print("error " + str(error), flush=True))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
