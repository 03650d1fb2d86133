#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: C++ unit and integration tests (CTest),
# the page's Vitest suite, the end-to-end tests under Xvfb and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The remote-control tests are also built under ThreadSanitizer (a small binary of their own).
bash scripts/build.sh -DPVQ_TSAN_TESTS=ON
status=0
( cd build && ctest --output-on-failure -j"$(nproc)" ) || status=1
if [ -f web/package.json ]; then
  ( cd web && npx vitest run ) || status=1
fi
bash scripts/fuzz.sh || status=1
exit $status
