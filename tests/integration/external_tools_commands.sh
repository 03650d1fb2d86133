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

# A .blend upload with the fake Blender (the setting above): stored, then converted to its GLB.
ASSETS="$DATA/sitepack/.assets"
printf 'BLENDER' >"$WORK/Chair.blend"
up="$(ok upload_asset_from_path "{\"sourcePath\":\"$WORK/Chair.blend\"}")"
check "blend upload" '["model", "Chair", "Chair.glb", 20]' \
  "$(field '[v[k] for k in ("asset_type","name","original_name","file_size")]' <<<"$up")"
glb_path="$(field 'v["file_path"]' <<<"$up" | tr -d '"')"
[[ "$glb_path" =~ ^/sitepack/\.assets/model_[0-9]+_[0-9]+\.glb$ ]] && check "blend upload path" ok ok || check "blend upload path" "/sitepack/.assets/model_<ms>_<n>.glb" "$glb_path"
blend_path="${glb_path%.glb}.blend"
check "blend stays beside" "BLENDER" "$(cat "$DATA$blend_path")"
check "export run argv" "--background --factory-startup --python-exit-code 1 --python blender_blend_export_helper.py -- $DATA$blend_path $DATA$glb_path" \
  "$(last="$(ls "$FAKE_TOOL_LOG"/*.argv | sort -V | tail -1)"; tr '\0' '\n' <"$last" | sed 's#.*/blender_blend_export_helper.py#blender_blend_export_helper.py#' | paste -sd' ')"
check "blend too old" "检测到 Blender 4.2.3，但版本低于最低要求 4.5.0" \
  "$(FAKE_BLENDER_VERSION_TEXT="Blender 4.2.3" err upload_asset_from_path "{\"sourcePath\":\"$WORK/Chair.blend\"}")"
check "blend failed export" "Blender 后台导出 GLB 失败: broken file" \
  "$(FAKE_BLENDER_EXIT=1 FAKE_BLENDER_STDERR="broken file" err upload_asset_from_path "{\"sourcePath\":\"$WORK/Chair.blend\"}")"
check "nothing left by refusals" "2" "$(ls "$ASSETS" | wc -l)"
glb_id="$(field 'v["id"]' <<<"$up")"

# Open in Blender: the uploaded .blend is the GLB's twin, so no import run is needed.
opened="$(ok open_model_asset_in_blender "{\"assetId\":$glb_id}")"
check "open asset" "[\"$WORK/my tools/blender 4\", \"$DATA$glb_path\", \"$DATA$blend_path\", false, \"\"]" \
  "$(field 'list(v.values())' <<<"$opened")"
printf 'glTF' >"$WORK/ship.glb"
ship="$(ok upload_asset_from_path "{\"sourcePath\":\"$WORK/ship.glb\"}")"
ship_path="$(field 'v["file_path"]' <<<"$ship" | tr -d '"')"
eid="$(ok save_exhibit "{\"item\":{\"project_name\":\"Ship\",\"item_type\":\"m3d\",\"model_path\":\"$ship_path\",\"sort_order\":0,\"is_default\":0,\"is_enabled\":1,\"include_in_loop\":1}}")"
opened="$(ok open_exhibit_model_in_blender "{\"exhibitId\":$eid}")"
check "open exhibit" "[true, \"$DATA${ship_path%.glb}.blend\"]" "$(field '[v["blend_created"], v["blend_path"]]' <<<"$opened")"
check "open exhibit twin" "fake blender output" "$(cat "$DATA${ship_path%.glb}.blend")"
check "open missing exhibit" "展品不存在: 999" "$(err open_exhibit_model_in_blender '{"exhibitId":999}')"
check "open non-model" "仅支持对模型资产执行 Blender 编辑" "$(
  printf 'mp4' >"$WORK/clip.mp4"; vid="$(ok upload_asset_from_path "{\"sourcePath\":\"$WORK/clip.mp4\"}" | field 'v["id"]')"
  echo "$vid" >"$WORK/video_id"; err open_model_asset_in_blender "{\"assetId\":$vid}")"

# FFmpeg: the shipped one found through PVQ_RESOURCE_DIR, then the fake as the shipped one.
vid="$(cat "$WORK/video_id")"
mkdir -p "$WORK/res"
check "ffmpeg missing" "[false, \"$WORK/res/ffmpeg\", null, \"missing\"]" \
  "$(PVQ_RESOURCE_DIR="$WORK/res" ok get_ffmpeg_status | field 'list(v.values())')"
check "compress without ffmpeg" "未检测到 ffmpeg，请先确认程序已打包 FFmpeg 资源" \
  "$(PVQ_RESOURCE_DIR="$WORK/res" err compress_video_asset "{\"id\":$vid}")"
export PVQ_RESOURCE_DIR="$FAKES"
check "ffmpeg status" "[true, \"$FAKES/ffmpeg\", \"resource_dir\"]" "$(ok get_ffmpeg_status | field '[v["exists"], v["path"], v["source"]]')"
done_="$(ok compress_video_asset "{\"id\":$vid}")"
check "compress" "[3, 10]" "$(field '[v["old_size"], v["new_size"]]' <<<"$done_")"
clip_path="$(field 'v["file_path"]' <<<"$done_" | tr -d '"')"
check "compressed bytes" "compressed" "$(cat "$DATA$clip_path")"
check "listed size" "10" "$(ok list_assets '{"assetType":"video"}' | field 'v[0]["file_size"]')"
check "compress failure" "FFmpeg 压缩失败: bad input" "$(FAKE_FFMPEG_EXIT=1 FAKE_FFMPEG_STDERR="bad input" err compress_video_asset "{\"id\":$vid}")"
check "compress non-video" "仅支持对视频资产执行压缩" "$(err compress_video_asset "{\"id\":$glb_id}")"
check "working files gone" "" "$(ls "$ASSETS" | grep -E '_crf25_tmp|_backup_before_crf25')"

finish
