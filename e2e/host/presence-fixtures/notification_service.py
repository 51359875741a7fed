#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications on the session bus for the host tests.

Prints "ready" once it owns the name, then one JSON line per Notify call with what arrived.
With --actions it advertises the "actions" capability, and reads commands on standard input:

    invoke <id> <action key> [activation token]   ActivationToken (when a token is given), then ActionInvoked
    close <id>                                    NotificationClosed (reason 2: dismissed)

Each command is answered by a line "done <command>" once its signals are sent. A call of
CloseNotification prints {"closed": id}.
"""
import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"


def describe_hint(key, value):
    # The image itself is large: its size and layout say enough.
    if key == "image-data":
        width, height, stride, alpha, bits, channels, data = value
        return {"width": int(width), "height": int(height), "rowstride": int(stride), "has_alpha": bool(alpha),
                "bits_per_sample": int(bits), "channels": int(channels), "bytes": len(data)}
    return str(value)


class Notifications(dbus.service.Object):
    def __init__(self, bus, actions):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.next_id = 1
        self.actions = actions

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "actions"] if self.actions else ["body"]

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("torvex-test-notifications", "torvex", "1.0", "1.2")

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        record = {
            "id": self.next_id,
            "app_name": str(app_name),
            "app_icon": str(app_icon),
            "summary": str(summary),
            "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): describe_hint(str(k), v) for k, v in hints.items()},
        }
        print(json.dumps(record), flush=True)
        self.next_id += 1
        return dbus.UInt32(self.next_id - 1)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        print(json.dumps({"closed": int(notification_id)}), flush=True)

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActivationToken(self, notification_id, token):
        pass

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass


def follow_commands(service):
    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            return False
        words = line.split()
        if words[:1] == ["invoke"] and len(words) >= 3:
            if len(words) >= 4:
                service.ActivationToken(dbus.UInt32(int(words[1])), words[3])
            service.ActionInvoked(dbus.UInt32(int(words[1])), words[2])
        elif words[:1] == ["close"] and len(words) == 2:
            service.NotificationClosed(dbus.UInt32(int(words[1])), dbus.UInt32(2))
        print("done " + line.strip(), flush=True)
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--actions", action="store_true")
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus, options.actions)
    name = dbus.service.BusName(IFACE, bus, do_not_queue=True)
    if options.actions:
        follow_commands(service)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del service, name


if __name__ == "__main__":
    sys.exit(main())
