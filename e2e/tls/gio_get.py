#!/usr/bin/python3
"""GET over HTTPS through GLib's TLS (glib-networking, GnuTLS): the stack WebKit's network process uses.

    gio_get.py HOST PORT PATH

Prints the reply's status line and exits 0. When the certificate is refused, prints
"refused: <reasons>" (GLib's certificate flags: unknown-ca, bad-identity, not-activated,
expired, ...) and exits 1; any other failure prints "error: <GLib's message>" and exits 2. The
certificate is checked against the system's CA bundle, as the app's are.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib, GObject  # noqa: E402


def main() -> int:
    host, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    refused = []

    def on_accept(_conn, _cert, errors):
        refused.append(" ".join(sorted(n for n in errors.value_nicks if n != "no-flags")))
        return False

    def on_event(_client, event, _connectable, connection):
        if event == Gio.SocketClientEvent.TLS_HANDSHAKING:
            GObject.Object.connect(connection, "accept-certificate", on_accept)

    client = Gio.SocketClient.new()
    client.set_tls(True)
    client.set_timeout(20)
    # SocketClient.connect() is its own method (connect to a host), not the signal one.
    GObject.Object.connect(client, "event", on_event)
    try:
        conn = client.connect_to_host(f"{host}:{port}", port, None)
        request = f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\nConnection: close\r\n\r\n"
        conn.get_output_stream().write_all(request.encode(), None)
        line, _ = Gio.DataInputStream.new(conn.get_input_stream()).read_line_utf8(None)
        conn.close(None)
    except GLib.Error as err:
        if refused:
            print(f"refused: {refused[0]}")
            return 1
        print(f"error: {err.message}")
        return 2
    print(line.rstrip("\r"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
