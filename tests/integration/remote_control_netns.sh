#!/usr/bin/env bash
# The real announcement and LAN address, inside two network namespaces of this test joined by a
# veth pair: nothing reaches the machine's own network. Needs root and network namespaces;
# skips otherwise.
set -euo pipefail
INVOKE="$1"
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null; then
  echo "skipped: needs root and iproute2"
  exit 0
fi
a="pvqa$$"
b="pvqb$$"
work=$(mktemp -d)
cleanup() {
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
if ! ip netns add "$a" 2>/dev/null || ! ip netns add "$b" 2>/dev/null; then
  echo "skipped: network namespaces unavailable"
  exit 0
fi
ip link add va netns "$a" type veth peer name vb netns "$b"
ip -n "$a" addr add 10.77.0.1/24 dev va
ip -n "$b" addr add 10.77.0.2/24 dev vb
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set va up
ip -n "$b" link set vb up

export XDG_DATA_HOME="$work"
unset PVQ_REMOTE_BIND PVQ_REMOTE_ANNOUNCE
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"

run_batch() {
  printf '%s\n' '{"cmd":"set_setting","args":{"key":"remote_control_enabled","value":"true"}}' \
    '{"cmd":"start_remote_control_service"}' | ip netns exec "$a" "$INVOKE" --batch | sed -n 2p
}

# No route out: the probe fails and the first interface that is up answers.
check lan-ip-without-route '"10.77.0.1"' "$(run_batch | field "v['value']['lan_ip']")"

# With a route, the datagram to 255.255.255.255:3903 reaches the other namespace.
ip -n "$a" route add default dev va
ip netns exec "$b" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 3903)); s.settimeout(60)
print("ready", flush=True)
data, peer = s.recvfrom(4096)
print(data.decode(), flush=True)' > "$work/heard" &
listener=$!
# A busy machine can take seconds to start Python: wait for the listener before the start.
for _ in $(seq 600); do grep -q ready "$work/heard" 2>/dev/null && break; sleep 0.1; done
grep -q ready "$work/heard" || { echo "the listener never bound port 3903" >&2; exit 1; }
status=$( (printf '%s\n' '{"cmd":"start_remote_control_service"}'; sleep 1) | ip netns exec "$a" "$INVOKE" --batch)
wait "$listener" || true
heard=$(sed -n 2p "$work/heard")
check datagram-lan-ip '"10.77.0.1"' "$(printf '%s' "$heard" | field "v['lan_ip']")"
check datagram-service "$(printf '%s' "$status" | field "v['value']['service_id']")" \
  "$(printf '%s' "$heard" | field "v['service_id']")"
check datagram-type '"pvq_remote_announce"' "$(printf '%s' "$heard" | field "v['type']")"

finish
