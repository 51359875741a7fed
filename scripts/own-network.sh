#!/bin/sh
# Runs a command in a network namespace of its own: its 127.0.0.1 and every port on it belong to
# that command and what it starts. Tests that put the devserver on the port a build embeds
# (build/ 8787, build-https/ 8443), and apps that talk to that port, can so run side by side
# without meeting each other's servers. Needs root (unshare -n) and ip (iproute2); whoever cannot
# make such a namespace runs the command without one (see --check).
#   scripts/own-network.sh command [args…]     exit status: the command's
#   scripts/own-network.sh --check             exit 0 when such a namespace can be made here
#
# A namespace with nothing but a loopback looks offline to the programs in it: Chromium's
# navigator.onLine is false without a non-loopback interface that is up, GLib's network monitor
# (WebKitGTK's navigator.onLine) without a default route, and the UI's offline handling would then
# behave as on a machine without a network. So the namespace also has a pair of virtual interfaces
# joined to each other and a default route over them, yet nothing leaves it: every address outside
# the loopback is unreachable at once (two halves of the address space, more specific than the
# default route), as it is in a namespace with a loopback only. One end holds an IPv4 address of
# the documentation range, alone in its subnet (/32): the interfaces' IPv6 link-local addresses
# would otherwise leave IPv6 the only family configured, and a lookup of "localhost" as Node makes
# it (AI_ADDRCONFIG) would drop /etc/hosts' 127.0.0.1 and ask a name server that cannot be reached.
# unshare runs without --fork, so the command keeps this process's pid and process group.
setup='ip link set lo up &&
  ip link add torvex0 type veth peer name torvex1 && ip link set torvex0 up && ip link set torvex1 up &&
  ip addr add 192.0.2.1/32 dev torvex0 &&
  ip route add default dev torvex0 &&
  ip route add unreachable 0.0.0.0/1 && ip route add unreachable 128.0.0.0/1 &&
  ip -6 route add default dev torvex0 &&
  ip -6 route add unreachable ::/1 && ip -6 route add unreachable 8000::/1'
if [ "$1" = "--check" ]; then
  exec unshare -n sh -c "$setup" 2>/dev/null
fi
if unshare -n sh -c "$setup" 2>/dev/null; then
  exec unshare -n sh -c "$setup"' && exec "$@"' sh "$@"
fi
echo "own-network.sh: no network namespace here (needs root, ip and veth); running in the machine's network" >&2
exec "$@"
