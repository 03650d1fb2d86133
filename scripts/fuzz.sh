#!/usr/bin/env bash
# Builds every libFuzzer target (tests/fuzz/*_fuzz.cpp) with clang, only the core and the targets,
# and runs each from its seed corpus (tests/fuzz/corpus/<target>/) as the CTest label fuzz;
# FUZZ_SECONDS (default 60) is shared out among them, so the run stays bounded however many
# targets there are.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_BUDGET="${FUZZ_SECONDS:-60}"
targets=()
for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
per_target=$(( SECONDS_BUDGET / ${#targets[@]} ))
(( per_target > 0 )) || per_target=1
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DPVQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPVQ_QUICK_COMPILE=ON -DPVQ_FUZZ_SECONDS="$per_target" >/dev/null
ninja -C build-fuzz "${targets[@]}"
status=0
ctest --test-dir build-fuzz -L fuzz --no-tests=error -V > build-fuzz/fuzz.log 2>&1 || status=$?
# The per-target summaries: what ran, how far it got, and any fault in full.
grep -E 'Test +#|tests passed|Done [0-9]+ runs|stat::number_of_executed_units|ERROR|SUMMARY|==[0-9]+==' build-fuzz/fuzz.log || true
if [ "$status" -ne 0 ]; then tail -n 80 build-fuzz/fuzz.log; fi
exit "$status"
