#!/usr/bin/env bash
# Blender and FFmpeg commands through pvq-invoke, with the fake tools of tests/fakes on PATH, by
# setting, and as the shipped FFmpeg (PVQ_RESOURCE_DIR).
set -u
INVOKE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/xdg"
DATA="$XDG_DATA_HOME/com.vlmr.pvq"
FAKES="$(cd "$(dirname "$0")/../fakes" && pwd)"
export FAKE_TOOL_LOG="$WORK/calls"
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"
SYSPATH="/usr/local/bin:/usr/bin:/bin"
# Only the fakes' own folder holds a blender (Debian's may be installed in /usr/bin).
mkdir -p "$WORK/bin"
ln -s "$FAKES/blender" "$WORK/bin/blender"

# Status: nothing on PATH, then the fake on PATH, then a manual path with spaces.
status="$(PATH="$WORK/empty" ok get_blender_status '{"blenderPath":null}')"
check "missing" '[false, "missing", "未检测到 PATH 环境变量中的 blender 命令"]' \
  "$(field '[v["exists"], v["source"], v["message"]]' <<<"$status")"
status="$(PATH="$WORK/bin:$SYSPATH" ok get_blender_status '{"blenderPath":"   "}')"
check "on PATH" "[\"$WORK/bin/blender\", \"env_path\", \"4.5.1\", true]" \
  "$(field '[v["path"], v["source"], v["version"], v["meets_requirement"]]' <<<"$status")"
mkdir -p "$WORK/my tools"
cp "$FAKES/blender" "$WORK/my tools/blender 4"
status="$(FAKE_BLENDER_VERSION_TEXT="Blender 4.2.3" ok get_blender_status "{\"blenderPath\":\"$WORK/my tools/blender 4\"}")"
check "manual too old" '["manual", "已检测到 Blender 4.2.3，但低于最低要求 4.5.0"]' "$(field '[v["source"], v["message"]]' <<<"$status")"
check "keys" '["exists", "path", "source", "version", "minimum_version", "meets_requirement", "message"]' \
  "$(field 'list(v)' <<<"$status")"

# Add-on: the setting names the fake; APPDATA decides the folder.
ok set_setting "{\"key\":\"blender_manual_path\",\"value\":\"$WORK/my tools/blender 4\"}" >/dev/null
addon="$(APPDATA="$WORK/Roaming" ok install_blender_addon)"
ADDONS="$WORK/Roaming/Blender Foundation/Blender/4.5/scripts/addons"
check "addon result" "[\"$WORK/my tools/blender 4\", \"4.5.1\", \"$ADDONS\", \"$ADDONS/blender_pvq_exporter.py\", \"embedded://blender_pvq_exporter.py\"]" \
  "$(field 'list(v.values())' <<<"$addon")"
check "addon file" "PVQ GLB Export" "$(grep -o 'PVQ GLB Export' "$ADDONS/blender_pvq_exporter.py")"
addon="$(unset APPDATA; XDG_CONFIG_HOME="$WORK/config" ok install_blender_addon)"
check "addon xdg" "\"$WORK/config/blender/4.5/scripts/addons\"" "$(field 'v["addons_dir"]' <<<"$addon")"
check "addon too old" "检测到 Blender 3.4.1，但版本低于最低要求 4.5.0" \
  "$(FAKE_BLENDER_VERSION_TEXT="Blender 3.4.1" APPDATA="$WORK/Old" err install_blender_addon)"
check "addon nothing written" "no" "$([[ -e "$WORK/Old" ]] && echo yes || echo no)"
check "addon no folder" "未检测到 APPDATA 环境变量，无法确定 Blender 插件目录" \
  "$(unset APPDATA XDG_CONFIG_HOME HOME; err install_blender_addon)"

finish
