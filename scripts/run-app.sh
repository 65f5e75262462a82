#!/usr/bin/env bash
# Installs everything, builds, and starts Mivo (under a virtual display when there is none).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/mivo
else
  exec xvfb-run -a -s "-screen 0 1280x800x24" ./build/mivo
fi
