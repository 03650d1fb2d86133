#!/usr/bin/env bash
# Environment-map commands through pvq-invoke: list, upload limits and texts, delete.
set -u
INVOKE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/xdg"
MAPS="$XDG_DATA_HOME/com.vlmr.pvq/sitepack/.environment_maps"
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"

# A fresh database lists exactly the built-ins.
list="$(ok get_environment_maps)"
check "builtin count" 45 "$(field 'len(v)' <<<"$list")"
check "builtin first" '["Metal 001", "HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg", 0, true, null]' \
  "$(field '[v[0][k] for k in ("name","file_path","sort_order","built_in","id")]' <<<"$list")"
check "builtin last" '["Metal 045", 44]' "$(field '[v[44]["name"], v[44]["sort_order"]]' <<<"$list")"

# Size limit: exactly 128 MiB is accepted, one byte more is refused before any copy.
truncate -s 134217729 "$WORK/big.hdr"
check "over limit" "环境光文件过大，当前限制 128 MB" "$(err upload_environment_map_from_path "{\"sourcePath\":\"$WORK/big.hdr\"}")"
check "nothing copied" "0" "$(ls -A "$MAPS" 2>/dev/null | wc -l)"
truncate -s 134217728 "$WORK/big.hdr"
big="$(ok upload_environment_map_from_path "{\"sourcePath\":\"$WORK/big.hdr\"}")"
check "at limit" '[134217728, 0, "big"]' "$(field '[v["file_size"], v["sort_order"], v["name"]]' <<<"$big")"
check "delete big" "null" "$(ok delete_environment_map "{\"id\":$(field 'v["id"]' <<<"$big")}")"
check "big removed" "0" "$(ls -A "$MAPS" | wc -l)"
rm -f "$WORK/big.hdr"

# Refusal texts.
printf 'x' >"$WORK/map.tif"
printf 'x' >"$WORK/studio"
for row in \
  "$WORK/nope.hdr|源文件不存在: $WORK/nope.hdr" \
  "$WORK/map.tif|仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图" \
  "$WORK/studio|环境光贴图缺少扩展名"; do
  src="${row%%|*}"
  check "refuse $src" "${row#*|}" "$(err upload_environment_map_from_path "{\"sourcePath\":\"$src\"}")"
done
check "missing key" "invalid args \`sourcePath\` for command \`upload_environment_map_from_path\`: command upload_environment_map_from_path missing required key sourcePath" \
  "$(err upload_environment_map_from_path '{}')"

# Upload, list and delete.
printf 'RADIANCE' >"$WORK/studio.HDR"
up="$(ok upload_environment_map_from_path "{\"sourcePath\":\"$WORK/studio.HDR\",\"name\":\"  Hall  \"}")"
check "upload record" '["Hall", "studio.HDR", "hdr", "custom", false, 8]' \
  "$(field '[v[k] for k in ("name","original_name","format","source","built_in","file_size")]' <<<"$up")"
path="$(field 'v["file_path"]' <<<"$up" | tr -d '"')"
[[ "$path" =~ ^/sitepack/\.environment_maps/env_[0-9]+_[0-9]+\.hdr$ ]] && check "stored path" ok ok || check "stored path" "/sitepack/.environment_maps/env_<ms>_<n>.hdr" "$path"
check "copy bytes" "RADIANCE" "$(cat "$XDG_DATA_HOME/com.vlmr.pvq$path")"
check "hdri list" "\"$path\"" "$(ok get_hdri_list | field 'v[45]')"
id="$(field 'v["id"]' <<<"$up")"
check "delete" "null" "$(ok delete_environment_map "{\"id\":$id}")"
check "file removed" "no" "$([[ -e "$XDG_DATA_HOME/com.vlmr.pvq$path" ]] && echo yes || echo no)"
check "delete again" "环境光记录不存在" "$(err delete_environment_map "{\"id\":$id}")"
check "list after delete" 45 "$(ok get_environment_maps | field 'len(v)')"

# A row whose path names a folder: the folder stays and the deletion says why (the row goes first).
up="$(ok upload_environment_map_from_path "{\"sourcePath\":\"$WORK/studio.HDR\"}")"
path="$(field 'v["file_path"]' <<<"$up" | tr -d '"')"
rm "$XDG_DATA_HOME/com.vlmr.pvq$path" && mkdir "$XDG_DATA_HOME/com.vlmr.pvq$path"
check "folder refused" "删除环境光文件失败: Is a directory" "$(err delete_environment_map "{\"id\":$(field 'v["id"]' <<<"$up")}")"
check "folder kept" "yes" "$([[ -d "$XDG_DATA_HOME/com.vlmr.pvq$path" ]] && echo yes || echo no)"
check "row gone" 45 "$(ok get_environment_maps | field 'len(v)')"

finish
