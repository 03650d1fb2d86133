#!/usr/bin/env bash
# One libFuzzer target for a bounded time: TARGET CORPUS SECONDS. The seed corpus is copied into a
# temporary folder, so new inputs the run finds never land in the source tree.
set -euo pipefail
target="$1" corpus="$2" seconds="$3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp "$corpus"/* "$work/corpus/" 2>/dev/null || true
XDG_DATA_HOME="$work/data" "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 \
  -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 15
exit "${PIPESTATUS[0]}"
