#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_BUDGET="${FUZZ_SECONDS:-60}"
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DPVQ_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build-fuzz dispatcher_fuzz zip_reader_fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp tests/fuzz/corpus/* "$work/corpus/" 2>/dev/null || true
XDG_DATA_HOME="$work/data" build-fuzz/tests/fuzz/dispatcher_fuzz -max_total_time="$SECONDS_BUDGET" \
  -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 15
mkdir -p "$work/zip_corpus"
cp tests/fuzz/zip_corpus/* "$work/zip_corpus/"
build-fuzz/tests/fuzz/zip_reader_fuzz -max_total_time="$SECONDS_BUDGET" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$work/zip_corpus" 2>&1 | tail -n 15
