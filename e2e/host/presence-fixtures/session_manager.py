#!/usr/bin/python3
"""A stand-in desktop session manager (org.gnome.SessionManager) on the session bus.

Clients register with RegisterClient and get a client object; the end of the session is
announced on it with QueryEndSession (the client answers with EndSessionResponse) and then
EndSession.

Prints "ready" once it owns the name, then one JSON line per call:
  {"call": "RegisterClient", "app_id": "...", "client": "/org/gnome/SessionManager/Client1"}
  {"call": "EndSessionResponse", "client": "...", "ok": true, "reason": ""}
  {"call": "UnregisterClient", "client": "..."}

Commands on standard input, one per line:
  query-end      emits QueryEndSession on every client (the session is about to end)
  end-session    emits EndSession on every client (the session ends now)
"""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"
IFACE = "org.gnome.SessionManager"
CLIENT_IFACE = "org.gnome.SessionManager.ClientPrivate"


def emit(record):
    print(json.dumps(record), flush=True)


class Client(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal(CLIENT_IFACE, signature="u")
    def QueryEndSession(self, flags):
        pass

    @dbus.service.signal(CLIENT_IFACE, signature="u")
    def EndSession(self, flags):
        pass

    @dbus.service.method(CLIENT_IFACE, in_signature="bs", out_signature="")
    def EndSessionResponse(self, is_ok, reason):
        emit({"call": "EndSessionResponse", "client": self.path, "ok": bool(is_ok), "reason": str(reason)})


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.clients = {}

    @dbus.service.method(IFACE, in_signature="ss", out_signature="o")
    def RegisterClient(self, app_id, startup_id):
        path = "%s/Client%d" % (PATH, len(self.clients) + 1)
        self.clients[path] = Client(self.bus, path)
        emit({"call": "RegisterClient", "app_id": str(app_id), "client": path})
        return dbus.ObjectPath(path)

    @dbus.service.method(IFACE, in_signature="o", out_signature="")
    def UnregisterClient(self, path):
        emit({"call": "UnregisterClient", "client": str(path)})
        client = self.clients.pop(str(path), None)
        if client:
            client.remove_from_connection()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = Manager(bus)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)

    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            return False
        command = line.strip()
        for client in list(manager.clients.values()):
            if command == "query-end":
                client.QueryEndSession(dbus.UInt32(0))
            elif command == "end-session":
                client.EndSession(dbus.UInt32(0))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    sys.exit(main())
