#!/usr/bin/env bash
# The media library through pvq-invoke, as an operator uses it: a group, uploads from a path and
# from bytes, filtered lists, a move, a rename, file information, deletion and removal.
set -u
INVOKE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
export XDG_DATA_HOME="$WORK/xdg"
DATA="$XDG_DATA_HOME/com.vlmr.pvq"
ASSETS="$DATA/sitepack/.assets"
# shellcheck source=lib/common.sh
source "$(cd "$(dirname "$0")" && pwd)/lib/common.sh"
keys() { field 'list(v.keys())'; }

ASSET_KEYS='["id", "asset_type", "name", "original_name", "file_path", "preview_path", "file_size", "tags", "created_at", "group_id", "group_name"]'

# Groups.
check "no groups" "[]" "$(ok list_asset_groups)"
group="$(ok create_asset_group '{"name":"  展台视频 "}')"
check "group keys" '["id", "name", "created_at"]' "$(keys <<<"$group")"
check "group name" '"展台视频"' "$(field 'v["name"]' <<<"$group")"
gid="$(field 'v["id"]' <<<"$group")"
check "duplicate group" "分组名称已存在" "$(err create_asset_group '{"name":"展台视频"}')"
check "blank group" "分组名称不能为空" "$(err create_asset_group '{"name":" "}')"
check "rename missing group" "分组不存在" "$(err rename_asset_group '{"id":999,"name":"x"}')"
check "rename group" "null" "$(ok rename_asset_group "{\"id\":$gid,\"name\":\" 展台视频 \"}")"
check "delete missing group" "分组不存在" "$(err delete_asset_group '{"id":999}')"
check "move nothing" "null" "$(ok move_assets_to_group '{"assetIds":[],"groupId":999}')"
check "missing key" "invalid args \`id\` for command \`rename_asset\`: command rename_asset missing required key id" \
  "$(err rename_asset '{"name":"x"}')"
check "groups listed" "[[$gid, \"展台视频\"]]" "$(ok list_asset_groups | field '[[g["id"], g["name"]] for g in v]')"

# Upload from a path into the group, with tags.
printf 'glTF-model' >"$WORK/Chair.GLB"
up="$(ok upload_asset_from_path "{\"sourcePath\":\"$WORK/Chair.GLB\",\"name\":null,\"tags\":[\"wood\",\"展台\"],\"groupId\":$gid}")"
check "asset keys" "$ASSET_KEYS" "$(keys <<<"$up")"
check "path upload" "[\"model\", \"Chair\", \"Chair.GLB\", 10, \"[\\\"wood\\\",\\\"展台\\\"]\", $gid, \"展台视频\", null]" \
  "$(field '[v[k] for k in ("asset_type","name","original_name","file_size","tags","group_id","group_name","preview_path")]' <<<"$up")"
model_path="$(field 'v["file_path"]' <<<"$up" | tr -d '"')"
[[ "$model_path" =~ ^/sitepack/\.assets/model_[0-9]+_[0-9]+\.glb$ ]] && check "model path" ok ok || check "model path" "/sitepack/.assets/model_<ms>_<n>.glb" "$model_path"
check "model bytes" "glTF-model" "$(cat "$DATA$model_path")"
model_id="$(field 'v["id"]' <<<"$up")"

# Upload from bytes (a 2x1 PNG made here), no group.
png="$(python3 -c '
import json, struct, zlib
def chunk(t, b): return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b))
raw = b"\x00" + bytes([200, 10, 10, 255, 10, 200, 10, 128])
data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 6, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
print(json.dumps(list(data)))')"
png_size="$(field 'len(v)' <<<"$png")"
img="$(ok upload_asset "{\"fileData\":$png,\"originalName\":\"Dot.png\",\"name\":\"点\"}")"
check "bytes upload" "[\"image\", \"点\", \"Dot.png\", $png_size, \"[]\", null, null]" \
  "$(field '[v[k] for k in ("asset_type","name","original_name","file_size","tags","group_id","group_name")]' <<<"$img")"
thumb="$(field 'v["preview_path"]' <<<"$img" | tr -d '"')"
[[ "$thumb" =~ ^/sitepack/\.assets/thumb_[0-9]+\.jpg$ ]] && check "thumbnail path" ok ok || check "thumbnail path" "/sitepack/.assets/thumb_<ms>.jpg" "$thumb"
check "thumbnail is a jpeg" "ffd8" "$(head -c2 "$DATA$thumb" | od -An -tx1 | tr -d ' \n')"
img_id="$(field 'v["id"]' <<<"$img")"

# Refusals.
check "blend refused" "yes" "$(printf 'BLENDER' >"$WORK/a.blend"; e="$(err upload_asset_from_path "{\"sourcePath\":\"$WORK/a.blend\"}")"; [[ -n "$e" && $(ls "$ASSETS" | wc -l) -eq 3 ]] && echo yes || echo "$e")"
check "unknown kind" "不支持的文件类型: bin" "$(err upload_asset '{"fileData":[1],"originalName":"readme"}')"
check "missing group" "分组不存在" "$(err upload_asset '{"fileData":[1],"originalName":"a.glb","groupId":999}')"
check "bad byte" "yes" "$(err upload_asset '{"fileData":[256],"originalName":"a.glb"}' | grep -q '^invalid args `fileData` for command `upload_asset`' && echo yes)"
check "missing source" "源文件不存在: $WORK/none.glb" "$(err upload_asset_from_path "{\"sourcePath\":\"$WORK/none.glb\"}")"
check "folder source" "复制文件失败: Is a directory (os error 21)" "$(mkdir -p "$WORK/d.glb"; err upload_asset_from_path "{\"sourcePath\":\"$WORK/d.glb\"}")"

# Lists and filters.
check "list all" "[$img_id, $model_id]" "$(ok list_assets '{}' | field '[a["id"] for a in v]' | tr -d ' ' | sed 's/,/, /g')"
check "list models" "[$model_id]" "$(ok list_assets '{"assetType":"model"}' | field '[a["id"] for a in v]')"
check "list group" "[$model_id]" "$(ok list_assets "{\"groupFilter\":\" $gid \"}" | field '[a["id"] for a in v]')"
check "list ungrouped" "[$img_id]" "$(ok list_assets '{"groupFilter":"ungrouped"}' | field '[a["id"] for a in v]')"
check "search tag" "[$model_id]" "$(ok list_assets '{"search":"展台"}' | field '[a["id"] for a in v]')"
check "search case" "[$model_id]" "$(ok list_assets '{"search":"CHAIR"}' | field '[a["id"] for a in v]')"
check "bad filter" "无效的分组筛选参数" "$(err list_assets '{"groupFilter":"All"}')"
check "list item keys" "$ASSET_KEYS" "$(ok list_assets '{}' | field 'list(v[0].keys())')"

# Move, rename.
check "move" "null" "$(ok move_assets_to_group "{\"assetIds\":[$img_id],\"groupId\":$gid}")"
check "after move" "[$img_id, $model_id]" "$(ok list_assets "{\"groupFilter\":\"$gid\"}" | field '[a["id"] for a in v]' | tr -d ' ' | sed 's/,/, /g')"
check "move missing asset" "资产不存在: 999" "$(err move_assets_to_group '{"assetIds":[999]}')"
check "rename" "null" "$(ok rename_asset "{\"id\":$img_id,\"name\":\"\"}")"
check "renamed" '""' "$(ok list_assets '{"assetType":"image"}' | field 'v[0]["name"]')"
check "rename missing" "资产不存在" "$(err rename_asset '{"id":999,"name":"x"}')"

# File information.
info="$(ok get_project_file_info "{\"filePath\":\"$model_path\"}")"
check "info keys" '["exists", "extension", "file_name", "modified", "path", "size", "size_mb"]' "$(keys <<<"$info")"
check "info values" "[true, \"glb\", 10, \"0.00\"]" "$(field '[v[k] for k in ("exists","extension","size","size_mb")]' <<<"$info")"
check "info missing" '{"exists": false, "path": "/sitepack/none.glb"}' "$(ok get_project_file_info '{"filePath":"/sitepack/none.glb"}' | field v)"

# Delete the image asset: its file and thumbnail go.
img_path="$(ok list_assets '{"assetType":"image"}' | field 'v[0]["file_path"]' | tr -d '"')"
check "delete asset" "null" "$(ok delete_asset "{\"id\":$img_id}")"
check "image file gone" "no no" "$([[ -e "$DATA$img_path" ]] && echo yes || echo no) $([[ -e "$DATA$thumb" ]] && echo yes || echo no)"
check "delete again" "资产不存在: Query returned no rows" "$(err delete_asset "{\"id\":$img_id}")"

# Group deletion ungroups; removing project files stays inside sitepack.
check "delete group" "null" "$(ok delete_asset_group "{\"id\":$gid}")"
check "ungrouped after" "[null]" "$(ok list_assets '{}' | field '[a["group_id"] for a in v]')"
check "remove outside" "非法文件路径" "$(err remove_project_file '{"filePath":"/sitepack/../pvq.db"}')"
check "remove case" "无效的文件路径" "$(err remove_project_file '{"filePath":"/SITEPACK/x.glb"}')"
check "remove model file" "null" "$(ok remove_project_file "{\"filePath\":\"$model_path\"}")"
check "remove again" "文件不存在" "$(err remove_project_file "{\"filePath\":\"$model_path\"}")"
check "database kept" "yes" "$([[ -f "$DATA/pvq.db" ]] && echo yes)"

# Exhibit uploads land in the exhibit's folder and write no row.
id="$(ok save_exhibit '{"item":{"project_name":"Hall","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":1}}')"
folder="$(ok get_exhibits | field 'v[0]["folder_name"]' | tr -d '"')"
file="$(ok upload_file "{\"exhibitId\":$id,\"fileData\":[73,68,51],\"originalName\":\"Voice.MP3\"}")"
check "upload_file keys" '["file_name", "original_name", "relative_path", "absolute_path", "file_type", "file_size", "thumbnail_path"]' "$(keys <<<"$file")"
check "upload_file folder" "\"/sitepack/$folder/\"" "$(field 'v["relative_path"][:len(v["relative_path"])-len(v["file_name"])]' <<<"$file")"
check "upload_file missing exhibit" "获取展品信息失败: Query returned no rows" "$(err upload_file '{"exhibitId":999,"fileData":[1],"originalName":"a.mp3"}')"

# The upload core's records reach backend.log under its own target.
check "upload log" "yes" "$(grep -q '\[app_lib::file_upload\]\[INFO\] \[save_uploaded_file_from_path\] 开始处理: project_name=.assets' "$DATA/logs/backend.log" && echo yes)"

finish
