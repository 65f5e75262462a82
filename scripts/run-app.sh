#!/usr/bin/env bash
# Installs everything, builds the app alone (no tests, in build-app/), and starts
# Mivo, under a virtual display when there is none.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR=build-app CMAKE_ARGS="-DMIVO_BUILD_TESTS=OFF -DMIVO_AUTOMATION=OFF ${CMAKE_ARGS:-}" bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build-app/mivo
else
  echo "No display: Mivo runs on a virtual one (Xvfb) and is not visible. Stop it with Ctrl+C." >&2
  exec xvfb-run -a -s "-screen 0 1440x900x24" ./build-app/mivo
fi
