#!/usr/bin/env bash
# Log and report commands through pvq-invoke: app.log lines, reading back with backend.log,
# clearing, and the device status report against a loopback stand-in of the report service.
set -u
INVOKE="$1"
HERE="$(cd "$(dirname "$0")" && pwd)"
WORK="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_DATA_HOME="$WORK/xdg"
export TZ=UTC0
DATA="$XDG_DATA_HOME/com.vlmr.pvq"
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"
# Every app.log line with its timestamp value blanked, and whether each timestamp has the 23-character form.
app_lines() { sed -E 's/"timestamp":"[^"]*"/"timestamp":"T"/' "$DATA/app.log"; }
stamps_ok() {
  python3 -c 'import json,re,sys; print(all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}", json.loads(l)["timestamp"]) for l in open(sys.argv[1], encoding="utf-8")))' "$DATA/app.log"
}

# Appending: the exact line form, in call order.
check "write_log" null "$(ok write_log '{"level":"INFO","message":"ready"}')"
check "batch" null "$(ok write_logs_batch '{"entries":[{"level":"warn","message":"a\n\"b\"\t中/文","source":""},["ERROR","[App] x","App"]]}')"
check "empty batch" null "$(ok write_logs_batch '{"entries":[]}')"
check "lines" '{"level":"INFO","message":"ready","source":null,"timestamp":"T"}
{"level":"warn","message":"a\n\"b\"\t中/文","source":"","timestamp":"T"}
{"level":"ERROR","message":"[App] x","source":"App","timestamp":"T"}' "$(app_lines)"
check "timestamps" True "$(stamps_ok)"
check "refused batch" 'invalid args `entries` for command `write_logs_batch`: invalid length 4, expected struct IncomingLogEntry with 3 elements' \
  "$(err write_logs_batch '{"entries":[["INFO","kept out",null],["a","b",null,"c"]]}')"
check "refused batch wrote nothing" 3 "$(wc -l <"$DATA/app.log" | tr -d ' ')"

# Reading back: app.log entries with "fe:" sources, backend records of the set-up with "be:" ones.
all="$(ok read_logs)"
check "app entries" '[["INFO", "ready", null], ["warn", "a\n\"b\"\t中/文", "fe:"], ["ERROR", "[App] x", "fe:App"]]' \
  "$(field '[[e["level"], e["message"], e["source"]] for e in v if e["source"] is None or e["source"].startswith("fe:")]' <<<"$all")"
check "entry keys" '["timestamp", "level", "message", "source"]' "$(field 'list(v[0].keys())' <<<"$all")"
first_backend="$(grep -m1 '\]\[app_lib\]\[INFO\] 应用数据目录: ' "$DATA/logs/backend.log")"
want_stamp="$(sed -E 's/^\[([0-9-]{10})\]\[([0-9:]{8})\].*/\1 \2.000/' <<<"$first_backend")"
check "backend entry" "[\"$want_stamp\", \"INFO\", \"be:app_lib\"]" \
  "$(field '[[e["timestamp"], e["level"], e["source"]] for e in v if e["message"].startswith("应用数据目录: ")][0]' <<<"$all")"
check "sorted" true "$(field 'all(a["timestamp"] <= b["timestamp"] for a, b in zip(v, v[1:]))' <<<"$all")"
pair="$(printf '%s\n' '{"cmd":"read_logs","args":{"lines":2}}' '{"cmd":"read_logs"}' | "$INVOKE" --batch)"
check "last two" true "$(python3 -c 'import json,sys; a,b=[json.loads(l)["value"] for l in sys.stdin]; print(json.dumps(len(a) == 2 and a == b[-2:]))' <<<"$pair")"
check "lines zero" '[]' "$(ok read_logs '{"lines":0}')"
check "lines negative" 'invalid args `lines` for command `read_logs`: invalid value: integer `-1`, expected u64' \
  "$(err read_logs '{"lines":-1}')"

# Clearing empties both files and keeps them.
check "clear" null "$(ok clear_logs)"
check "app.log emptied" 0 "$(stat -c %s "$DATA/app.log")"
check "backend.log kept" yes "$([[ -f "$DATA/logs/backend.log" ]] && echo yes || echo no)"
check "no app entries after clear" '[]' \
  "$(ok read_logs | field '[e for e in v if not (e["source"] or "").startswith("be:")]')"

# The device status report: no address, then a loopback service named by the setting.
check "no address" "初始化设备上报请求失败: 未配置设备上报地址" "$(err report_device_telemetry '{"forceRefresh":false}')"
mkfifo "$WORK/port"
python3 "$HERE/../helpers/diagnostics/report_server.py" >"$WORK/port" &
server_pid=$!
read -r port <"$WORK/port"
ok set_setting "{\"key\":\"device_report_url\",\"value\":\"http://127.0.0.1:$port/echo\"}" >/dev/null
ok write_log '{"level":"INFO","message":"before report","source":"App"}' >/dev/null
report="$(ok report_device_telemetry)"
check "report path" '"/echo/api/device/report"' "$(field 'v["server_data"]["path"]' <<<"$report")"
check "report keys" '["reported_at", "server_data", "success"]' "$(field 'list(v.keys())' <<<"$report")"
body="$(field 'v["server_data"]["body"]' <<<"$report")"
check "body keys" '["device_name", "app_version", "reported_at", "exhibit_count", "background_count", "exhibits", "backgrounds", "logs"]' \
  "$(field 'list(json.loads(v).keys())' <<<"$body")"
check "body log" '["INFO", "before report", "fe:App"]' \
  "$(field '[[e["level"], e["message"], e["source"]] for e in json.loads(v)["logs"] if e["source"] == "fe:App"][0]' <<<"$body")"
check "same time" True "$(python3 -c 'import json,sys; r=json.loads(sys.argv[1]); print(json.loads(r["server_data"]["body"])["reported_at"] == r["reported_at"])' "$report")"
check "success logged" yes "$(grep -q '\]\[app_lib\]\[INFO\] \[report_device_telemetry\] 设备状态上报成功' "$DATA/logs/backend.log" && echo yes || echo no)"
ok set_setting "{\"key\":\"device_report_url\",\"value\":\"http://127.0.0.1:$port/status-500\"}" >/dev/null
check "http error" "设备状态上报失败 (HTTP 500)" "$(err report_device_telemetry)"
check "failure logged" yes "$(grep -q '\]\[app_lib\]\[WARN\] \[report_device_telemetry\] 设备状态上报失败: 设备状态上报失败 (HTTP 500)' "$DATA/logs/backend.log" && echo yes || echo no)"
# A refusal whose message is empty is still a failure, also in a batch.
ok set_setting "{\"key\":\"device_report_url\",\"value\":\"http://127.0.0.1:$port/fail-empty\"}" >/dev/null
check "empty refusal in a batch" '{"ok":false,"error":""}' \
  "$(printf '%s\n' '{"cmd":"report_device_telemetry"}' | "$INVOKE" --batch)"
check "empty refusal alone" "1" "$("$INVOKE" report_device_telemetry >/dev/null 2>&1; echo $?)"

finish
