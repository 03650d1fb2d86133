#!/usr/bin/env bash
# Installs what building, running and testing need. Quick when all is present.
#   install-deps.sh         everything, for the tests (scripts/test.sh)
#   install-deps.sh --run   what building and running need (scripts/run.sh): no Blender, since
#                           Debian's Blender is older than the program needs (the tests use it as
#                           a real Blender to drive); Blender 4.5 or later is installed by hand.
set -euo pipefail

FOR_TESTS=1
case "${1:-}" in
  --run) FOR_TESTS=0 ;;
  "") ;;
  *) echo "usage: install-deps.sh [--run]" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

PKGS=(
  build-essential cmake ninja-build pkg-config git ccache clang-format
  clang-16 libclang-rt-16-dev
  libsqlite3-dev nlohmann-json3-dev libboost1.81-dev libspdlog-dev libutfcpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl
  zlib1g-dev libzstd-dev libbz2-dev liblzma-dev libbrotli-dev libvips-dev libvips-tools
  zip unzip zstd 7zip
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  xvfb xauth openbox x11-utils xdotool fonts-noto-cjk
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-libav gstreamer1.0-gl
  ffmpeg
  python3 curl ca-certificates
  chromium
)
# Blender's glTF exporter needs numpy.
if [ "$FOR_TESTS" -eq 1 ]; then PKGS+=(blender python3-numpy); fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The page build (Vite) needs Node.js 20.19 or later, with npm.
node_ok() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'
}
apt_install() {
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
if ! node_ok; then
  $SUDO apt-get update -qq
  candidate="$(apt-cache policy nodejs | awk '/Candidate:/ {print $2}')"
  if [ -n "$candidate" ] && [ "$candidate" != "(none)" ] && dpkg --compare-versions "$candidate" ge 20.19; then
    apt_install nodejs
  fi
fi
if ! node_ok; then
  echo "The page build needs Node.js 20.19 or later with npm, found $(node --version 2>/dev/null || echo no Node.js)," \
    "and none that new comes from this distribution's packages: install Node.js 20.19+ (for example from the Node.js project's" \
    "Debian packages or a backport), then run this script again." >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then apt_install npm; fi
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing beside Node.js $(node --version): install npm for this Node.js, then run this script again." >&2
  exit 1
fi
