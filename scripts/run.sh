#!/usr/bin/env bash
# Installs what is missing, builds what running needs (into build-run/: the program, no tests or
# benchmarks) and starts the program. Without a display it starts a virtual one (Xvfb) on a free
# display number, says which, and stops it again when the program ends.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
BUILD_DIR="${BUILD_DIR:-build-run}"
export BUILD_DIR
bash scripts/build.sh -DPVQ_BUILD_TESTS=OFF -DPVQ_BUILD_BENCH=OFF

cleanup() {
  if [ -n "${wm_pid:-}" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "${xvfb_pid:-}" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  if [ -n "${display_file:-}" ]; then rm -f "$display_file" "$display_file.log"; fi
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # Xvfb picks a free display number itself and writes it to fd 3 once it accepts clients.
  display_file="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>"$display_file.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    if [ -s "$display_file" ]; then break; fi
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "The virtual display (Xvfb) did not start:" >&2
      cat "$display_file.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    echo "The virtual display (Xvfb) gave no display number within 10 seconds." >&2
    exit 1
  fi
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  echo "No display found: the program runs on the virtual display $DISPLAY (Xvfb)."
  echo "Stop it with Ctrl+C; the virtual display ends with it. README.md (First steps) says how to watch it."
fi

# Not exec: this script outlives the program to stop the virtual display. The program runs in
# the background so that Ctrl+C or a kill of this script reaches it at once.
"$BUILD_DIR/src/shell/pvq" "$@" &
app_pid=$!
echo "The program runs as process $app_pid."
stop_app() {
  kill -TERM "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
}
trap 'stop_app; exit 130' INT
trap 'stop_app; exit 143' TERM HUP
status=0
wait "$app_pid" || status=$?
exit "$status"
