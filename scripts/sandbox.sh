#!/usr/bin/env bash
# sandbox.sh CMD...: runs CMD with loopback-only networking (when the kernel lets
# us make a network namespace), a private session bus with an unlocked test
# keyring, and a virtual display.
set -uo pipefail
if [ -z "${MIVO_SANDBOXED:-}" ] && unshare -n true 2>/dev/null; then
  export MIVO_SANDBOXED=1
  exec unshare -n bash -c 'ip link set lo up 2>/dev/null; exec "$0" "$@"' "$0" "$@"
fi
if [ -z "${MIVO_BUS:-}" ]; then
  export MIVO_BUS=1
  exec dbus-run-session -- bash -c '
    echo -n mivo-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    gdbus wait --session --timeout 120 org.freedesktop.secrets >/dev/null 2>&1
    exec "$0" "$@"' "$0" "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
