#!/usr/bin/env bash
# A database written by an older version (display configuration only in config_json, plus_mode NULL)
# is migrated at the next start; a row whose child rows fail stays unmigrated and is retried.
set -euo pipefail
INVOKE="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work"
"$INVOKE" get_app_version >/dev/null  # creates the current schema
PYTHONPATH="$(cd "$(dirname "$0")" && pwd)/lib" exec python3 - "$INVOKE" "$work/com.vlmr.pvq" <<'PY'
import json, sqlite3, subprocess, sys

invoke, data = sys.argv[1], sys.argv[2]
from pvqtest import check, finish


def run(cmd, args=None):
    p = subprocess.run([invoke, cmd, json.dumps(args or {})], capture_output=True, text=True)
    return (p.returncode, p.stdout.strip() or p.stderr.strip())

def query(sql):
    db = sqlite3.connect(f"{data}/pvq.db")
    try:
        return db.execute(sql).fetchall()
    finally:
        db.close()

def script(sql):
    db = sqlite3.connect(f"{data}/pvq.db")
    db.executescript(sql)
    db.commit()
    db.close()

script("""
INSERT INTO exhibits (id, project_name, config_json, plus_mode) VALUES
  (1, 'old', '{"name":"Old","plus":true,"plus_tpoints":{"b":{"labelFontSize":12.5},"a":{}},"im":["x.jpg"]}', NULL),
  (2, 'broken', '{"plus_tpoints":{"bad":{}}}', NULL),
  (3, 'unparsable', '{oops', NULL);
INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, label_font_size) VALUES (1, 'b', 40);
CREATE TRIGGER refuse BEFORE INSERT ON exhibit_plus_tpoints WHEN NEW.point_key = 'bad'
BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;
""")
rc, out = run("get_app_version")
check("start refused", (3, "Failed to setup app: Failed to init database: refused by trigger"), (rc, out))
check("first row migrated", [(1, "Old", 1), (2, None, None), (3, None, None)],
      query("SELECT id, display_name, plus_mode FROM exhibits ORDER BY id"))
check("no half-migrated row", [], query("SELECT * FROM exhibit_plus_tpoints WHERE exhibit_id = 2"))

script("DROP TRIGGER refuse;")
rc, out = run("get_app_version")
check("next start", 0, rc)
check("retried row", [(2, 0)], query("SELECT id, plus_mode FROM exhibits WHERE id = 2"))
check("points", [(1, "a", 13, 0), (1, "b", 13, 0), (2, "bad", 13, 0)],
      query("SELECT exhibit_id, point_key, label_font_size, sort_order FROM exhibit_plus_tpoints ORDER BY exhibit_id, point_key"))
rc, out = run("get_exhibit_config", {"exhibitId": 1})
doc = json.loads(out)
check("migrated document", ("Old", True, ["a", "b"], [{"path": "x.jpg", "type": "image", "viewerPos": {"y": "0px"}}]),
      (doc["name"], doc["plus"], list(doc["plus_tpoints"].keys()), doc["im"]))
check("unparsable untouched", [(None, "{oops")], query("SELECT plus_mode, config_json FROM exhibits WHERE id = 3"))

finish()
PY
