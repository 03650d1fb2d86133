#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ unit and integration tests (CTest),
# the page's Vitest suite, the end-to-end tests under Xvfb and a bounded fuzz run.
# --quick (for development) leaves out the CTest labels e2e and browser; CI runs everything.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest_filter=()
for arg in "$@"; do
  case "$arg" in
    --quick) ctest_filter=(-LE '^(e2e|browser)$') ;;
    *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
  esac
done
phase_start=$SECONDS
phase() { echo "== $1: $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }
bash scripts/install-deps.sh
phase "install"
# The remote-control tests are also built under ThreadSanitizer (a small binary of their own). The
# tests check behaviour, not speed: -O1 with line tables compiles in about half the time (the
# benchmarks are built apart, with -DPVQ_BUILD_BENCH=ON).
bash scripts/build.sh -DPVQ_TSAN_TESTS=ON -DPVQ_QUICK_COMPILE=ON -DPVQ_BUILD_BENCH=OFF
phase "build"
status=0
( cd build && ctest --output-on-failure -j"$(nproc)" "${ctest_filter[@]}" ) || status=1
phase "ctest"
if [ -f web/package.json ]; then
  ( cd web && npx vitest run ) || status=1
fi
phase "vitest"
bash scripts/fuzz.sh || status=1
phase "fuzz"
exit $status
