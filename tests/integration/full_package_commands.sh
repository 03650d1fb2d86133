#!/usr/bin/env bash
# Full-package export and import through pvq-invoke: the package checked by Python's zipfile and
# unzip -t, refusals, the start-up apply, and a stop after each apply step followed by a start.
set -euo pipefail
INVOKE="$1"
lib="$(cd "$(dirname "$0")" && pwd)/lib"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/home"
"$INVOKE" get_app_version >/dev/null  # first start: data directory, pvq.db, sitepack
PYTHONPATH="$lib" exec python3 - "$INVOKE" "$work/home/com.vlmr.pvq" "$work" <<'PY'
import json, os, shutil, sqlite3, subprocess, sys, zipfile

invoke, data, work = sys.argv[1], sys.argv[2], sys.argv[3]
import pvqtest
from pvqtest import check, finish


def run(*args, stop=None):
    cmd = [invoke] + (["--stop-apply-after", str(stop)] if stop else []) + list(args)
    p = subprocess.run(cmd, capture_output=True, text=True)
    return p.returncode, p.stdout.strip(), p.stderr.strip()


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def db_setting(path, key):
    c = sqlite3.connect(path)
    row = c.execute("SELECT value FROM settings WHERE key = ?", (key,)).fetchone()
    c.close()
    return row[0] if row else None


def set_setting(key, value):
    c = sqlite3.connect(os.path.join(data, "pvq.db"))
    c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", (key, value))
    c.commit()
    c.close()


backend = os.path.join(data, "logs", "backend.log")
write(os.path.join(data, "sitepack/vase/model.glb"), b"glb" * 1000)
write(os.path.join(data, "sitepack/vase/notes.txt"), "花瓶".encode() * 1000)
write(os.path.join(data, "sitepack/.环境/hall/p.jpg"), b"jpg")
# Names that are devices on other systems are ordinary files here: exported and imported alike.
write(os.path.join(data, "sitepack/hall/aux.mp4"), b"mp4")
write(os.path.join(data, "sitepack/con"), b"con")
os.makedirs(os.path.join(data, "sitepack/empty"), exist_ok=True)
set_setting("page_scale", "1.5")
set_setting("theme", "exported")

out = os.path.join(work, "out", "full.pvqp")
rc, stdout, _ = run("export_full_package_cmd", json.dumps({"outputPath": out}))
check("export answer", (0, {"message": "完整包导出成功", "output_path": out, "success": True}),
      (rc, json.loads(stdout) if rc == 0 else stdout))
check("export key order", ["message", "output_path", "success"], list(json.loads(stdout).keys()))
check("unzip -t", 0, subprocess.run(["unzip", "-tq", out], capture_output=True).returncode)
with zipfile.ZipFile(out) as z:
    infos = z.infolist()
    check("testzip", None, z.testzip())
    names = [i.filename for i in infos]
    check("first and last", ("sitepack/", "pvq.db"), (names[0], names[-1]))
    check("made by", {0x032E}, {(i.create_system << 8) | i.create_version for i in infos})
    check("methods", {"sitepack/vase/model.glb": 0, "sitepack/vase/notes.txt": 8, "sitepack/.环境/hall/p.jpg": 0,
                      "sitepack/hall/aux.mp4": 0, "sitepack/con": 8, "pvq.db": 8},
          {i.filename: i.compress_type for i in infos if not i.filename.endswith("/")})
    check("utf-8 flag", {n: "环境" in n for n in names}, {i.filename: bool(i.flag_bits & 0x800) for i in infos})
    check("modes", True, all((i.external_attr >> 16) == (0o40755 if i.filename.endswith("/") else 0o100644)
                             for i in infos))
    z.extract("pvq.db", os.path.join(work, "extracted"))
check("exported database opens", "exported", db_setting(os.path.join(work, "extracted", "pvq.db"), "theme"))
log = open(backend, encoding="utf-8").read()
check("summary record", True, f"[app_lib::import_export][INFO] [export_full_package] 导出完成: output={out}, files=6, "
      in log)

rc, _, err = run("export_full_package_cmd", json.dumps({"outputPath": os.path.join(data, "sitepack", "x.pvqp")}))
check("export into sitepack refused", (1, "不能导出到数据目录的 pvq.db、sitepack 或 .pending_import: "
                                          + os.path.join(data, "sitepack", "x.pvqp")), (rc, err))

# Bad packages: one error each, nothing pending, live data untouched.
for what, content, want in [
        ("not a zip", b"hello", None),
        ("climbs out", None, "非法压缩包路径: ../evil"),
]:
    path = os.path.join(work, "bad.zip")
    if content is None:
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("../evil", "x")
    else:
        write(path, content)
    rc, _, err = run("import_full_package_cmd", json.dumps({"packagePath": path}))
    check(what + " refused", 1, rc)
    if want:
        check(what + " text", want, err)
    check(what + " leaves nothing pending", False, os.path.exists(os.path.join(data, ".pending_import")))
check("nothing written outside", False, os.path.exists(os.path.join(work, "home", "evil")))

# Change the live data, import the package, and start again.
set_setting("theme", "changed")
set_setting("page_scale", "2.0")
write(os.path.join(data, "sitepack/later.txt"), b"later")
rc, stdout, err = run("import_full_package_cmd", json.dumps({"packagePath": out}))
check("import answer", 0, rc)
ans = json.loads(stdout) if rc == 0 else {}
check("import keys", ["message", "package_path", "prepared_at", "success"], list(ans.keys()))
manifest = json.load(open(os.path.join(data, ".pending_import", "pending_import.json"), encoding="utf-8"))
check("manifest", [out, os.path.join(data, ".pending_import", "staging"), ans.get("prepared_at")],
      [manifest["package_path"], manifest["staging_dir"], manifest["prepared_at"]])
staged_copy = os.path.join(work, "staged-copy")
shutil.copytree(os.path.join(data, ".pending_import"), staged_copy, symlinks=True)
live_copy = os.path.join(work, "live-copy")
os.makedirs(live_copy)
shutil.copytree(os.path.join(data, "sitepack"), os.path.join(live_copy, "sitepack"), symlinks=True)
shutil.copy2(os.path.join(data, "pvq.db"), os.path.join(live_copy, "pvq.db"))

run("get_app_version")
check("applied record", True, "已在启动阶段恢复完整包: " + out in open(backend, encoding="utf-8").read())
check("imported catalogue", "exported", db_setting(os.path.join(data, "pvq.db"), "theme"))
check("page_scale kept", "2.0", db_setting(os.path.join(data, "pvq.db"), "page_scale"))
check("imported media", (True, False, b"mp4", b"con"),
      (os.path.exists(os.path.join(data, "sitepack/vase/model.glb")),
       os.path.exists(os.path.join(data, "sitepack/later.txt")),
       open(os.path.join(data, "sitepack/hall/aux.mp4"), "rb").read(),
       open(os.path.join(data, "sitepack/con"), "rb").read()))
check("pending removed", False, os.path.exists(os.path.join(data, ".pending_import")))


def restore_staged_state():
    for name in (".pending_import", "sitepack", "pvq.db", ".pending_import.discard"):
        p = os.path.join(data, name)
        if os.path.isdir(p):
            shutil.rmtree(p)
        elif os.path.exists(p):
            os.remove(p)
    shutil.copytree(staged_copy, os.path.join(data, ".pending_import"), symlinks=True)
    shutil.copytree(os.path.join(live_copy, "sitepack"), os.path.join(data, "sitepack"), symlinks=True)
    shutil.copy2(os.path.join(live_copy, "pvq.db"), os.path.join(data, "pvq.db"))


# A process ended right after each step of the apply, then a normal start.
k = 1
while True:
    restore_staged_state()
    rc, _, _ = run("get_app_version", stop=k)
    stopped = rc == 86
    run("get_app_version")
    state = (db_setting(os.path.join(data, "pvq.db"), "theme"), db_setting(os.path.join(data, "pvq.db"), "page_scale"),
             os.path.exists(os.path.join(data, "sitepack/later.txt")), os.path.exists(os.path.join(data, ".pending_import")))
    check(f"stop after step {k}", ("exported", "2.0", False, False), state)
    if not stopped:
        break
    k += 1
check("steps counted", True, k > 8)


def data_state():
    db = os.path.join(data, "pvq.db")
    return (db_setting(db, "theme") if os.path.exists(db) else None,
            db_setting(db, "page_scale") if os.path.exists(db) else None,
            os.path.exists(os.path.join(data, "sitepack/vase/model.glb")),
            os.path.exists(os.path.join(data, "sitepack/later.txt")),
            os.path.exists(os.path.join(data, ".pending_import")))


imported = ("exported", "2.0", True, False, False)
old_set = ("changed", "2.0", True, True, False)
backup_db = os.path.join(data, ".pending_import", "backup", "pvq.db")


def start_paused():
    """A start held mid-swap: the live data in the backup, the staged data not yet moved in."""
    restore_staged_state()
    first = subprocess.Popen([invoke, "--pause-before-rename", "3", "3000", "get_app_version"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    for _ in range(200):
        if os.path.exists(backup_db) or first.poll() is not None:
            break
        subprocess.run(["sleep", "0.05"])
    return first


# A second start on the same data folder while the first applies a staged import: it waits for
# the first to end, then finds nothing staged; the imported data set is whole.
first = start_paused()
rc2, _, err2 = run("get_app_version")
check("second start waits", (0, 0), (first.wait(), rc2))
check("waiting start: data whole", imported, data_state())

# Not allowed to wait: it says so on standard error and ends without touching anything.
first = start_paused()
p = subprocess.run([invoke, "--lock-wait", "0", "get_app_version"], capture_output=True, text=True)
check("busy start refused", (75, True), (p.returncode, "另一个程序正在使用数据目录" in p.stderr))
check("busy start: first applies", 0, first.wait())
check("refused start: data whole", imported, data_state())

# Two starts at the same moment, a few times over.
for i in range(3):
    restore_staged_state()
    both = [subprocess.Popen([invoke, "get_app_version"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            for _ in range(2)]
    check(f"simultaneous starts {i}", [0, 0], [b.wait() for b in both])
    check(f"simultaneous starts {i}: a data set whole", True, data_state() in (imported, old_set))
finish()
PY
