#!/usr/bin/env bash
# The remote-control commands through pvq-invoke --batch on 127.0.0.1: the status before a start,
# two starts, a stop, and a port that another socket holds. Datagrams go to a loopback port.
set -euo pipefail
INVOKE="$1"
work=$(mktemp -d)
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_DATA_HOME="$work"
export PVQ_REMOTE_BIND=127.0.0.1
export PVQ_REMOTE_ANNOUNCE=127.0.0.1:9
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$INVOKE" set_setting "{\"key\":\"remote_control_http_port\",\"value\":\"$port\"}" >/dev/null
"$INVOKE" set_setting '{"key":"remote_control_device_name","value":"展柜 A"}' >/dev/null

out=$(printf '%s\n' \
  '{"cmd":"get_remote_control_status"}' \
  '{"cmd":"start_remote_control_service"}' \
  '{"cmd":"set_setting","args":{"key":"remote_control_enabled","value":"true"}}' \
  '{"cmd":"start_remote_control_service"}' \
  '{"cmd":"start_remote_control_service"}' \
  '{"cmd":"stop_remote_control_service"}' \
  '{"cmd":"get_setting","args":{"key":"remote_control_enabled"}}' | "$INVOKE" --batch --events)
answers=$(printf '%s\n' "$out" | grep '^{"ok"')
line() { printf '%s\n' "$answers" | sed -n "$1p"; }
# The start-up task may or may not have applied the saved name and port yet; the service is off.
check status-before "[false, false]" "$(line 1 | field "[v['value']['running'], v['value']['enabled']]")"
check start-disabled "[false, false, $port]" \
  "$(line 2 | field "[v['value']['running'], v['value']['enabled'], v['value']['http_port']]")"
check start-running "[true, true, \"http://127.0.0.1:$port\"]" \
  "$(line 4 | field "[v['value']['running'], v['value']['enabled'], v['value']['base_url']]")"
first=$(line 4 | field "v['value']['service_id']")
check start-twice-same-run "$first" "$(line 5 | field "v['value']['service_id']")"
check join-url yes "$(line 4 | field "v['value']['join_url'].startswith('http://127.0.0.1:$port/remote?service=svc_')" | sed 's/true/yes/')"
check stop "[false, false, '']" "$(line 6 | field "[v['value']['running'], v['value']['enabled'], v['value']['join_url']]" | tr '"' "'")"
check stop-keeps-setting '{"ok": true, "value": "true"}' "$(line 7 | field "v")"
check status-events yes "$(printf '%s\n' "$out" | grep -q '^{"event":"remote-control:status","payload":{"enabled":true,"running":true' && echo yes || echo no)"

# Another socket holds the port: the start answers the bind failure and the status says so.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
print("ready", flush=True); time.sleep(600)' "$port" > "$work/holder.out" &
holder_pid=$!
# A busy machine can take seconds to start Python: wait for the holder, and say so if it never came.
for _ in $(seq 600); do grep -q ready "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/holder.out" || { echo "the port holder never bound port $port" >&2; exit 1; }
out=$(printf '%s\n' '{"cmd":"start_remote_control_service"}' '{"cmd":"get_remote_control_status"}' | "$INVOKE" --batch)
check port-taken "启动远控服务失败，端口 $port 不可用: Address already in use (os error 98)" \
  "$(printf '%s\n' "$out" | sed -n 1p | field "v.get('error', v)" | tr -d '"')"
check port-taken-status "[false, true]" "$(printf '%s\n' "$out" | sed -n 2p | field "[v['value']['running'], v['value']['enabled']]")"

finish
