#!/bin/sh
# Runs a command in a network namespace of its own that holds only a loopback interface: its
# 127.0.0.1 and every port on it belong to that command and what it starts. Tests that put the
# devserver on the port a build embeds (build/ 8787, build-https/ 8443), and apps that talk to that
# port, can so run side by side without meeting each other's servers. Needs root (unshare -n);
# whoever cannot make a namespace runs the command without one (see --check).
#   scripts/own-network.sh command [args…]     exit status: the command's
#   scripts/own-network.sh --check             exit 0 when a namespace can be made here
# unshare runs without --fork, so the command keeps this process's pid and process group.
if [ "$1" = "--check" ]; then
  exec unshare -n sh -c 'ip link set lo up' 2>/dev/null
fi
if unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
echo "own-network.sh: no network namespace here (needs root and ip); running in the machine's network" >&2
exec "$@"
