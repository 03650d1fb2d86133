#!/usr/bin/env bash
# Project directory, env.json, migration and its preview, and the folder scan through pvq-invoke,
# run from a working directory outside the data directory.
set -euo pipefail
INVOKE="$1"
lib="$(cd "$(dirname "$0")" && pwd)/lib"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/home"
mkdir -p "$work/elsewhere"
cd "$work/elsewhere"
"$INVOKE" get_app_version >/dev/null  # first start: data directory, pvq.db, sitepack
PYTHONPATH="$lib" exec python3 - "$INVOKE" "$work/home/com.vlmr.pvq" "$work/elsewhere" <<'PY'
import json, os, sys

invoke, data, cwd = sys.argv[1], sys.argv[2], sys.argv[3]
import pvqtest
from pvqtest import check, finish


def batch(*calls):
    return [a["value"] if a["ok"] else ("ERROR", a["error"]) for a in pvqtest.batch(invoke, *calls)]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


r = batch(("get_project_directory", {}), ("read_env_json", {}),
          ("set_project_directory", {"dir": "projects/a"}), ("get_project_directory", {}),
          ("set_project_directory", {"dir": "/proc/pvq-no-such/x"}), ("get_project_directory", {}),
          ("set_project_directory", {}))
check("default directory", data + "/sitepack", r[0])
check("no env.json", None, r[1])
check("set relative", None, r[2])
check("relative below the data directory", (True, False),
      (os.path.isdir(os.path.join(data, "projects/a")), os.path.exists(os.path.join(cwd, "projects"))))
check("resolved relative", data + "/projects/a", r[3])
check("uncreatable", True, r[4][0] == "ERROR" and r[4][1].startswith("创建目录失败: "))
check("setting kept", data + "/projects/a", r[5])
check("missing key", ("ERROR", "invalid args `dir` for command `set_project_directory`: command set_project_directory "
                               "missing required key dir"), r[6])

write(os.path.join(data, "projects/a/env.json"), '{"zeta": 1, "alpha": {"y": [1, {"b": 2, "a": 1}], "x": null}}')
out = pvqtest.batch(invoke, ("read_env_json", {}))[0]
check("env.json keys sorted", ["alpha", "zeta"], list(out["value"].keys()))
check("nested keys sorted", ["a", "b"], list(out["value"]["alpha"]["y"][1].keys()))
write(os.path.join(data, "projects/a/env.json"), '{\n  "a": 1,\n}')
r = batch(("read_env_json", {}))
check("env.json syntax error", True, r[0][1].startswith("解析 env.json 失败: ") and "line 3" in r[0][1])

# Folders copied by hand into sitepack.
write(os.path.join(data, "sitepack/vase/model.glb"), "glb")
write(os.path.join(data, "sitepack/vase/intro.txt"), "花瓶")
write(os.path.join(data, "sitepack/.环境/hall/p.jpg"), "jpg")
r = batch(("set_project_directory", {"dir": "sitepack"}), ("scan_and_import", {}), ("scan_and_import", {}))
check("scan", {"imported_backgrounds": 1, "imported_exhibits": 1}, r[1])
check("scan key order", ["imported_backgrounds", "imported_exhibits"], list(r[1].keys()))
check("second scan", {"imported_backgrounds": 0, "imported_exhibits": 0}, r[2])

r = batch(("get_migration_preview", {"newDir": "show"}), ("get_migration_preview", {"newDir": data + "/sitepack/"}))
check("preview keys", ["can_migrate", "dir_count", "file_count", "new_dir", "old_dir", "target_exists",
                       "target_has_content", "total_size_bytes", "total_size_mb"], list(r[0].keys()))
check("preview census", (True, 3, 12, "show", data + "/sitepack", False), (
    r[0]["can_migrate"], r[0]["file_count"], r[0]["total_size_bytes"], r[0]["new_dir"], r[0]["old_dir"],
    r[0]["target_exists"]))
check("preview same directory", ("ERROR", "新目录与当前目录相同"), r[1])

r = batch(("migrate_project_directory", {"newDir": "show", "deleteOld": True}),
          ("get_project_directory", {}), ("get_exhibits", {}),
          ("migrate_project_directory", {"newDir": "show/inner", "deleteOld": False}),
          ("migrate_project_directory", {"newDir": "x"}))
check("migration", {"copied_files": 3, "dir_to_save": "show", "failed_files": [], "new_dir": "show",
                    "old_dir": data + "/sitepack", "old_dir_deleted": False, "total_files": 3}, r[0])
check("migration key order", ["copied_files", "dir_to_save", "failed_files", "new_dir", "old_dir", "old_dir_deleted",
                              "total_files"], list(r[0].keys()))
check("moved", data + "/show", r[1])
vase = [e for e in r[2] if e["project_name"] == "vase"][0]
check("moved model resolves to the copy", (data + "/show/vase/model.glb", True),
      (vase["model_path"], os.path.isfile(vase["model_path"])))
check("sitepack kept", True, os.path.isfile(os.path.join(data, "sitepack/vase/model.glb")))
check("inside refused", ("ERROR", "不能迁移到当前目录的子目录"), r[3])
check("deleteOld required", True, r[4][0] == "ERROR" and "deleteOld" in r[4][1])
finish()
PY
