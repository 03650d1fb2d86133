#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/*_fuzz.cpp) with clang and runs each from its seed
# corpus (tests/fuzz/corpus/<target>/); FUZZ_SECONDS (default 60) is shared out among them, so
# the run stays bounded however many targets there are.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_BUDGET="${FUZZ_SECONDS:-60}"
targets=()
for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
per_target=$(( SECONDS_BUDGET / ${#targets[@]} ))
(( per_target > 0 )) || per_target=1
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DPVQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPVQ_QUICK_COMPILE=ON >/dev/null
ninja -C build-fuzz "${targets[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in "${targets[@]}"; do
  echo "== $target (${per_target}s)"
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/"$target"/* "$work/$target/" 2>/dev/null || true
  XDG_DATA_HOME="$work/data" "build-fuzz/tests/fuzz/$target" -max_total_time="$per_target" \
    -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work/$target" 2>&1 | tail -n 15
done
