#!/usr/bin/env bash
# The exhibit catalogue through pvq-invoke --batch: exhibits, display configuration, folders, backgrounds.
set -euo pipefail
INVOKE="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work"
"$INVOKE" get_app_version >/dev/null  # first start: data directory, pvq.db, sitepack
PYTHONPATH="$(cd "$(dirname "$0")" && pwd)/lib" exec python3 - "$INVOKE" "$work/com.vlmr.pvq" <<'PY'
import json, os, subprocess, sys

invoke, data = sys.argv[1], sys.argv[2]
import pvqtest
from pvqtest import check, finish

def batch(*calls):
    return pvqtest.batch(invoke, *calls)


def ok(answer):
    return answer["value"] if answer["ok"] else ("ERROR", answer["error"])

item = lambda name, t="m3d", **kw: {"project_name": name, "item_type": t, "sort_order": 0, "is_default": 0,
                                   "is_enabled": 1, **kw}

r = batch(("save_exhibit", {"item": item("Vase", preview_path=f"{data}/sitepack/exhibit_v/p.jpg", sort_order=2)}),
          ("save_exhibit", {"item": item("Clip", "vd", sort_order=1)}),
          ("save_exhibit", {"item": item("Bad", "img")}),
          ("save_exhibit", {"item": [None, "Arr", None, None, None, None, None, "m3d", None, None, 1, None, None, 0, 1]}),
          ("get_exhibits", {}))
check("create ids", [1, 2], [ok(r[0]), ok(r[1])])
check("unsupported type", ("ERROR", "不支持的展品类型: img"), ok(r[2]))
check("short array", ("ERROR", "invalid args `item` for command `save_exhibit`: invalid length 16, expected struct "
                               "ExhibitItem with 17 elements"), ok(r[3]))
listed = ok(r[4])
check("list order", ["Clip", "Vase"], [e["project_name"] for e in listed])
check("list keys", ["id", "project_name", "display_name", "description", "preview_path", "model_path", "video_path",
                    "item_type", "audio_path", "config_json", "sort_order", "created_at", "updated_at", "is_default",
                    "is_enabled", "include_in_loop", "folder_name"], list(listed[0].keys()))
check("resolved preview", f"{data}/sitepack/exhibit_v/p.jpg", listed[1]["preview_path"])
vase_folder = listed[1]["folder_name"]
check("folder name", (20, "exhibit_"), (len(vase_folder), vase_folder[:8]))

config = {"name": "花瓶", "plus": True, "plus_tpoints": {"pt_02": {"labelFontSize": 12.5}, "pt_01": {"name": "a"}},
          "buttons": {"Play": {"video": "v.mp4", "videoPos": {"y": 40}}}, "im": ["a.jpg", "  ", {"file_name": "b.webm"}],
          "plus_anim": {"spite": [10, "x", 30.5, 40], "idel": [50, 60]}, "model": {"scale": 2}}
r = batch(("save_exhibit_config", {"exhibitId": 1, "config": config}),
          ("get_exhibit_config", {"exhibitId": 1}),
          ("save_tpoint_screen_pos", {"exhibitId": 1, "pointKey": "pt_01", "x": 1, "y": 0.25}),
          ("get_exhibit_config", {"exhibitId": 1}),
          ("save_exhibit_config", {"exhibitId": 99, "config": {}}),
          ("save_tpoint_screen_pos", {"exhibitId": 1, "pointKey": "ghost", "x": 1, "y": 1}))
check("config stored", None, ok(r[0]))
doc = ok(r[1])
check("document keys sorted", sorted(doc.keys()), list(doc.keys()))
check("points by key", ["pt_01", "pt_02"], list(doc["plus_tpoints"].keys()))
check("label size rounded", 13, doc["plus_tpoints"]["pt_02"]["labelFontSize"])
check("button", {"mode": "once", "video": "v.mp4", "videoPos": {"y": "40px"}}, doc["buttons"]["Play"])
check("gallery", [{"path": "a.jpg", "type": "image", "viewerPos": {"y": "0px"}},
                  {"path": "b.webm", "type": "video", "viewerPos": {"y": "0px"}}], doc["im"])
check("plus_anim", {"fps": 30, "idel": [50, 60], "spite": [10, 50, 51, 40]}, doc["plus_anim"])
check("own keys kept", {"scale": 2}, doc["model"])
check("position stored", None, ok(r[2]))
check("position read", {"x": 1.0, "y": 0.25}, ok(r[3])["plus_tpoints"]["pt_01"]["screenPos"])
check("unknown exhibit", ("ERROR", "展品不存在"), ok(r[4]))
check("point without row", ("ERROR", "标注点尚未入库，请先保存完整配置"), ok(r[5]))

# Read -> store -> read gives the same document.
again = batch(("save_exhibit_config", {"exhibitId": 1, "config": ok(r[3])}), ("get_exhibit_config", {"exhibitId": 1}))
check("round trip", ok(r[3]), ok(again[1]))

r = batch(("update_exhibit_orders", {"orders": [{"id": 1, "sort_order": 0}, [2, 5], {"id": 404, "sort_order": 1}]}),
          ("set_exhibit_enabled", {"id": 2, "enabled": False}),
          ("set_exhibit_loop_enabled", {"id": 404, "enabled": True}),
          ("set_default_exhibit", {"id": 2}),
          ("set_default_exhibit", {"id": 404}),
          ("get_default_exhibit", {}),
          ("clear_exhibit_preview", {"id": 1}),
          ("get_exhibits", {}))
check("orders", None, ok(r[0]))
check("enabled", None, ok(r[1]))
check("loop unknown", ("ERROR", "展品不存在"), ok(r[2]))
check("default unknown keeps default", (None, ("ERROR", "展品不存在"), 2), (ok(r[3]), ok(r[4]), ok(r[5])))
listed = ok(r[7])
check("reordered", [("Vase", None, 1), ("Clip", None, 0)],
      [(e["project_name"], e["preview_path"], e["is_enabled"]) for e in listed])

# Deleting removes the exhibit's folder and nothing else.
os.makedirs(f"{data}/sitepack/{vase_folder}/sub")
open(f"{data}/sitepack/{vase_folder}/sub/m.glb", "w").write("x")
r = batch(("check_exhibit_files", {}), ("delete_exhibit", {"id": 1}), ("delete_exhibit", {"id": 1}),
          ("check_exhibit_files", {}), ("get_exhibit_config", {"exhibitId": 1}))
check("check files", [[1, "Vase", True], [2, "Clip", False]], ok(r[0]))
check("delete", None, ok(r[1]))
check("folder gone", False, os.path.exists(f"{data}/sitepack/{vase_folder}"))
check("sitepack kept", True, os.path.isdir(f"{data}/sitepack"))
check("delete again", ("ERROR", "Query returned no rows"), ok(r[2]))
check("check after delete", [[2, "Clip", False]], ok(r[3]))
check("config of deleted", ("ERROR", "Query returned no rows"), ok(r[4]))
log = open(f"{data}/logs/backend.log", encoding="utf-8").read()
check("delete logged", True, f"已删除文件夹: {data}/sitepack/{vase_folder}" in log)

r = batch(("save_background", {"item": {"name": "sea", "src_path": f"{data}/sitepack/.环境/sea/bg.jpg", "item_type": "img",
                                         "sort_order": 0}}),
          ("save_background", {"item": {"id": 9, "name": "x", "src_path": "s", "item_type": "img", "sort_order": 0}}),
          ("save_background", {"item": [None, "clip", None, "/sitepack/v.mp4", "video", "HDRIs/x.jpg", 1]}),
          ("get_backgrounds", {}),
          ("delete_background", {"id": 1}),
          ("get_backgrounds", {}))
check("background ids", [1, ("ERROR", "背景不存在"), 2], [ok(r[0]), ok(r[1]), ok(r[2])])
check("backgrounds", [{"id": 1, "name": "sea", "preview_path": f"{data}/sitepack/.环境/sea/bg.jpg",
                       "src_path": f"{data}/sitepack/.环境/sea/bg.jpg", "item_type": "img", "reflection_hdri_path": "",
                       "sort_order": 0},
                      {"id": 2, "name": "clip", "preview_path": None, "src_path": f"{data}/sitepack/v.mp4",
                       "item_type": "video", "reflection_hdri_path": "", "sort_order": 1}], ok(r[3]))
check("background deleted", [2], [b["id"] for b in ok(r[5])])

finish()
PY
