#!/usr/bin/python3
"""A stand-in org.freedesktop.portal.GlobalShortcuts on the session bus for the host tests.

Owns org.freedesktop.portal.Desktop and serves /org/freedesktop/portal/desktop the way the
desktop portal does: each call returns a Request object path built from the caller's unique
name and its handle_token, and answers later with that Request's Response signal.

Prints "ready" once it owns the name, then one JSON line per call and per event:
  {"call": "CreateSession", "session": "/org/.../session/..."}
  {"call": "BindShortcuts", "shortcuts": [...], "response": 0}
  {"activated": "<id>", "session": "..."}

Commands on standard input, one per line:
  activate <shortcut id>     emits Activated (then Deactivated) with that id on every session
  activate-malformed <id>    emits Activated in shapes the interface does not have (the session
                             as a string, no timestamp, no arguments at all) on every session
  marker <text>              prints {"marker": "<text>"} (orders negative checks)

Arguments: --refuse-bind answers BindShortcuts with response 2 (the desktop refused);
--cancel-bind answers it with 1 (the user cancelled); --bind-none answers 0 with no shortcut
bound (the user left it out in the desktop's dialog). --legacy-handles ignores handle_token
(request paths of its own, returned by the call; the answer comes three seconds later, as from a
desktop that asks the user: the caller can only watch the path once the reply is in, which takes
longer than half a second on a loaded machine) and sends session_handle as an object path. --deny-create fails
CreateSession with the portal's NotAllowed error.
"""
import json
import sys
import time

import dbus
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"
REQUEST_IFACE = "org.freedesktop.portal.Request"
SESSION_IFACE = "org.freedesktop.portal.Session"
SETTINGS_IFACE = "org.freedesktop.portal.Settings"


def emit(record):
    print(json.dumps(record), flush=True)


def caller_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    """One request: answers once, shortly after the call returned its handle."""

    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(REQUEST_IFACE, signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST_IFACE, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method(SESSION_IFACE, in_signature="", out_signature="")
    def Close(self):
        emit({"call": "Close", "session": self.path})
        self.portal.sessions.pop(self.path, None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, bind_response, legacy):
        super().__init__(bus, PATH)
        self.bus = bus
        self.bind_response = bind_response
        self.legacy = legacy
        self.deny_create = "--deny-create" in sys.argv
        self.counter = 0
        self.sessions = {}

    def _request(self, sender, options, response, results):
        self.counter += 1
        token = "legacy%d" % self.counter if self.legacy else str(options.get("handle_token", "t%d" % self.counter))
        path = "%s/request/%s/%s" % (PATH, caller_part(sender), token)
        request = Request(self.bus, path)

        def answer():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        # The answer follows the reply, as with a real desktop that asks the user first.
        if self.legacy:
            GLib.timeout_add(3000, answer)
        else:
            GLib.idle_add(answer)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IFACE and prop == "version":
            return dbus.UInt32(1, variant_level=1)
        raise dbus.exceptions.DBusException(
            "No such property %s.%s" % (interface, prop), name="org.freedesktop.DBus.Error.InvalidArgs"
        )

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == IFACE else {}

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        if self.deny_create:
            emit({"call": "CreateSession", "denied": True})
            raise dbus.exceptions.DBusException(
                "Global shortcuts are not allowed for this application", name="org.freedesktop.portal.Error.NotAllowed"
            )
        token = str(options.get("session_handle_token", "s%d" % time.monotonic_ns()))
        session_path = "%s/session/%s/%s" % (PATH, caller_part(sender), token)
        self.sessions[session_path] = Session(self, session_path)
        emit({"call": "CreateSession", "session": session_path, "options": sorted(str(k) for k in options)})
        handle = dbus.ObjectPath(session_path) if self.legacy else dbus.String(session_path)
        return self._request(sender, options, 0, {"session_handle": handle})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session_handle, shortcuts, parent_window, options, sender=None):
        listed = [
            {"id": str(sid), **{str(k): str(v) for k, v in props.items()}} for sid, props in shortcuts
        ]
        known = str(session_handle) in self.sessions
        response = (0 if self.bind_response is None else self.bind_response) if known else 2
        emit({"call": "BindShortcuts", "session": str(session_handle), "shortcuts": listed, "response": response})
        results = {"shortcuts": dbus.Array([], signature="(sa{sv})")} if response == 0 else {}
        if response == 0 and self.bind_response is not None:
            results["shortcuts"] = dbus.Array(
                [
                    (
                        item["id"],
                        dbus.Dictionary(
                            {"description": item.get("description", ""), "trigger_description": "Alt+D"},
                            signature="sv",
                        ),
                    )
                    for item in listed
                ],
                signature="(sa{sv})",
            )
        return self._request(sender, options, response, results)

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def ListShortcuts(self, session_handle, options, sender=None):
        return self._request(sender, options, 0, {"shortcuts": dbus.Array([], signature="(sa{sv})")})

    # The portal's settings, empty: the toolkit reads them from the same name at start-up.
    @dbus.service.method(SETTINGS_IFACE, in_signature="as", out_signature="a{sa{sv}}")
    def ReadAll(self, namespaces):
        return dbus.Dictionary({}, signature="sa{sv}")

    @dbus.service.method(SETTINGS_IFACE, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        raise dbus.exceptions.DBusException(
            "Requested setting not found", name="org.freedesktop.portal.Error.NotFound"
        )

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    def activate(self, shortcut_id):
        stamp = dbus.UInt64(int(time.monotonic() * 1000))
        empty = dbus.Dictionary({}, signature="sv")
        for session in self.sessions:
            self.Activated(dbus.ObjectPath(session), shortcut_id, stamp, empty)
            self.Deactivated(dbus.ObjectPath(session), shortcut_id, stamp, empty)
        emit({"activated": shortcut_id, "sessions": sorted(self.sessions)})

    def activate_malformed(self, shortcut_id):
        shapes = []
        for session in self.sessions:
            shapes += [
                ("ssta{sv}", [session, shortcut_id, dbus.UInt64(1), dbus.Dictionary({}, signature="sv")]),
                ("os", [dbus.ObjectPath(session), shortcut_id]),
                ("", []),
            ]
        for signature, args in shapes:
            message = dbus.lowlevel.SignalMessage(PATH, IFACE, "Activated")
            if signature:
                message.append(*args, signature=signature)
            self.bus.send_message(message)
        self.bus.flush()
        emit({"activated-malformed": shortcut_id, "shapes": [signature for signature, _ in shapes]})


def main():
    bind_response = 0
    if "--refuse-bind" in sys.argv:
        bind_response = 2
    elif "--cancel-bind" in sys.argv:
        bind_response = 1
    elif "--bind-none" in sys.argv:
        bind_response = None
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, bind_response, "--legacy-handles" in sys.argv)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)

    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            return False
        command, _, argument = line.strip().partition(" ")
        if command == "activate":
            portal.activate(argument)
        elif command == "activate-malformed":
            portal.activate_malformed(argument)
        elif command == "marker":
            emit({"marker": argument})
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    sys.exit(main())
