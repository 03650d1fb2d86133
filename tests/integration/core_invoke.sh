#!/usr/bin/env bash
# pvq-invoke end to end: a fresh data directory, the version, settings, argument errors, batch mode.
set -euo pipefail
INVOKE="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work"
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"

check version '"5.9.2"' "$("$INVOKE" get_app_version)"
data="$work/com.vlmr.pvq"
check db-created yes "$([ -f "$data/pvq.db" ] && echo yes || echo no)"
check sitepack-created yes "$([ -d "$data/sitepack" ] && echo yes || echo no)"
check backend-log yes "$(grep -q '\]\[app_lib\]\[INFO\] 应用数据目录: ' "$data/logs/backend.log" && echo yes || echo no)"

check seeded '"gpu"' "$("$INVOKE" get_setting '{"key":"render_mode"}')"
"$INVOKE" set_setting '{"key":"loop_time","value":"12"}' >/dev/null
check persisted '"12"' "$("$INVOKE" get_setting '{"key":"loop_time"}')"
check missing null "$("$INVOKE" get_setting '{"key":"nothing"}')"

set +e
err=$("$INVOKE" get_setting '{}' 2>&1 >/dev/null); rc=$?
set -e
check missing-key-rc 1 "$rc"
check missing-key-text 'invalid args `key` for command `get_setting`: command get_setting missing required key key' "$err"
set +e
err=$("$INVOKE" getSetting 2>&1 >/dev/null); rc=$?
set -e
check unknown-rc 1 "$rc"
check unknown-text 'Command getSetting not found' "$err"

out=$(printf '%s\n' \
  '{"cmd":"set_setting","args":{"key":"k","value":"v"}}' \
  '{"cmd":"get_setting","args":{"key":"k"}}' \
  '{"cmd":"set_fullscreen","args":{"fullscreen":1}}' \
  '{"cmd":"nope"}' \
  'not json' | "$INVOKE" --batch)
expected='{"ok":true,"value":null}
{"ok":true,"value":"v"}
{"ok":false,"error":"invalid args `fullscreen` for command `set_fullscreen`: invalid type: integer `1`, expected a boolean"}
{"ok":false,"error":"Command nope not found"}'
check batch "$expected" "$(printf '%s\n' "$out" | head -n 4)"
check batch-bad-line yes "$(printf '%s\n' "$out" | tail -n 1 | grep -q '"ok":false' && echo yes || echo no)"

finish
