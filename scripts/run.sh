#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Without a display it starts a virtual
# one (Xvfb) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the program under a virtual display (Xvfb :99)."
  Xvfb :99 -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
  (openbox >/dev/null 2>&1 &) || true
fi
exec build/src/shell/pvq "$@"
