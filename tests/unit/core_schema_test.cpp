/*
 * Builds SQLite databases in temporary folders, runs init_database on them and reads the result
 * back through SQLite's catalogue and ordinary queries. The schema tests cover a new file, a
 * second run, an older file that lacks columns, foreign keys, and runs that fail part-way. Where
 * added columns matter, a log::Capture made just before the run collects its messages, so the log
 * shows which columns that run added. The last two tests leave the schema aside and pin down the
 * db layer: the error texts of the column readers and the rollback of a Transaction.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "test_support.hpp"

namespace pvq {
namespace {

using test::TempDir;

std::vector<std::string> column_names(db::Connection& c, const std::string& table) {
  std::vector<std::string> out;
  auto st = c.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(st);
  EXPECT_TRUE(st->bind(1, table));
  while (*st->step()) out.push_back(*st->text(0));
  return out;
}

// Reads column 0 only, and as text. The text reader refuses integers, so callers wrap counts and
// flags in CAST(... AS TEXT). A query without rows gives an empty vector, which is different from
// a vector holding one "0".
std::vector<std::string> strings(db::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql;
  while (*st->step()) out.push_back(*st->text(0));
  return out;
}

// Keeps the order of cap.messages(), which lets the upgrade test compare the sequence of the added
// columns and not just the set.
std::vector<std::string> added_column_logs(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& m : cap.messages())
    if (m.starts_with("已添加列 ")) out.push_back(m);
  return out;
}

TEST(Schema, FreshDatabaseHasEveryTableColumnIndexAndSetting) {
  TempDir dir;
  log::Capture cap;
  auto c = init_database(dir.path() / "pvq.db", {});
  ASSERT_TRUE(c) << c.error().message;

  // The order inside each list counts: moving a column within its table fails the test even when
  // the set of names stays the same.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"exhibits",
       {"id",         "project_name", "description", "preview_path",    "model_path", "video_path",   "item_type",
        "audio_path", "config_json",  "sort_order",  "created_at",      "updated_at", "display_name", "title_name",
        "plus_mode",  "hdr_map",      "sao_enabled", "bloom_enabled",   "anim_mode",  "intro_text",   "intro_audio",
        "intro_mode", "is_default",   "is_enabled",  "include_in_loop", "folder_name"}},
      {"exhibit_plus_tpoints",
       {"id", "exhibit_id", "point_key", "name", "label_font_size", "info", "screen_pos_x", "screen_pos_y", "damping",
        "focus_scale", "video", "video_pos_x", "video_pos_y", "audio", "audio_mode", "text", "sort_order"}},
      {"exhibit_plus_buttons", {"id", "exhibit_id", "label", "video", "mode", "video_pos_y", "sort_order"}},
      {"exhibit_plus_anim",
       {"id", "exhibit_id", "fps", "spite_start", "spite_end", "assemble_start", "assemble_end", "idle_start",
        "idle_end"}},
      {"exhibit_images", {"id", "exhibit_id", "file_name", "item_type", "viewer_pos_x", "viewer_pos_y", "sort_order"}},
      {"backgrounds", {"id", "name", "preview_path", "src_path", "item_type", "reflection_hdri_path", "sort_order"}},
      {"environment_maps", {"id", "name", "original_name", "file_path", "file_size", "sort_order", "created_at"}},
      {"settings", {"key", "value", "updated_at"}},
      {"asset_groups", {"id", "name", "created_at"}},
      {"asset_library",
       {"id", "asset_type", "name", "original_name", "file_path", "preview_path", "file_size", "tags", "created_at",
        "group_id"}},
  };
  // The name filter leaves out tables that SQLite makes for itself, such as sqlite_sequence, which
  // appears once a table uses AUTOINCREMENT.
  auto tables = strings(*c,
                        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                        "ORDER BY name");
  // The count catches a table that is not in the map; the loop catches a missing one, whose column
  // list comes back empty. A new table therefore needs an entry in the map.
  EXPECT_EQ(tables.size(), expected.size());
  for (const auto& [table, cols] : expected) EXPECT_EQ(column_names(*c, table), cols) << table;

  // Indexes that SQLite builds for UNIQUE constraints are named sqlite_autoindex_..., so the idx_
  // prefix keeps them out of this list.
  auto indexes = strings(*c, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' ORDER BY name");
  EXPECT_EQ(indexes, (std::vector<std::string>{"idx_asset_group_id", "idx_asset_type", "idx_backgrounds_sort",
                                               "idx_buttons_exhibit", "idx_exhibits_sort", "idx_tpoints_exhibit"}));

  test::ScopedEnv none1("COMPUTERNAME", nullptr);
  // Joining with || gives NULL as soon as one side is NULL, so a default must be stored as an
  // empty string to show up as "background_music=".
  auto settings = strings(*c, "SELECT key || '=' || value FROM settings ORDER BY key");
  // Thirteen rows are required but twelve are compared below, so one default is checked by its
  // presence in the count alone. A new default setting has to raise this number.
  ASSERT_EQ(settings.size(), 13u);
  for (const char* kv :
       {"auto_start=false", "background_music=", "background_music_volume=20", "bloom_enabled=true", "loop_time=8.5",
        "page_scale=1.0", "project_dir=sitepack", "remote_control_enabled=false", "remote_control_http_port=3902",
        "render_mode=gpu", "sao_enabled=true", "startup_fullscreen=true"})
    EXPECT_NE(std::find(settings.begin(), settings.end(), kv), settings.end()) << kv;
  // Adding a column to an existing table is logged, so silence here means the new tables were
  // created with their full column set.
  EXPECT_TRUE(added_column_logs(cap).empty());
}

// Defaults are filled in per key: a key that has a row keeps its value, and a key without one gets
// its default again. The changed startup_fullscreen stays 'false', while the deleted project_dir
// returns as 'sitepack'.
TEST(Schema, SecondRunChangesNothingAndKeepsStoredValues) {
  TempDir dir;
  auto file = dir.path() / "pvq.db";
  {
    auto c = init_database(file, {});
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("UPDATE settings SET value = 'false' WHERE key = 'startup_fullscreen'"));
    ASSERT_TRUE(c->exec("DELETE FROM settings WHERE key = 'project_dir'"));
  }
  // Starts after the first run has finished, so only messages of the second run are judged.
  log::Capture cap;
  auto c = init_database(file, {});
  ASSERT_TRUE(c);
  EXPECT_TRUE(added_column_logs(cap).empty());
  EXPECT_EQ(strings(*c, "SELECT value FROM settings WHERE key = 'startup_fullscreen'"),
            std::vector<std::string>{"false"});
  EXPECT_EQ(strings(*c, "SELECT value FROM settings WHERE key = 'project_dir'"), std::vector<std::string>{"sitepack"});
}

TEST(Schema, OlderDatabaseGetsMissingColumnsOnceInOrder) {
  TempDir dir;
  auto file = dir.path() / "pvq.db";
  {
    // Opened directly and not through init_database, so the file holds just the old tables created
    // here.
    auto c = db::Connection::open(file);
    ASSERT_TRUE(c);
    // An exhibits table from before folder names and the loop flag; old child tables without later columns.
    ASSERT_TRUE(c->exec(
        "CREATE TABLE exhibits (id INTEGER PRIMARY KEY AUTOINCREMENT, project_name TEXT NOT NULL UNIQUE, "
        "description TEXT, preview_path TEXT, model_path TEXT, video_path TEXT, item_type TEXT NOT NULL DEFAULT "
        "'m3d', audio_path TEXT, config_json TEXT, sort_order INTEGER DEFAULT 0, created_at DATETIME DEFAULT "
        "CURRENT_TIMESTAMP, updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, display_name TEXT, title_name INTEGER "
        "DEFAULT 0, plus_mode INTEGER DEFAULT 1, hdr_map TEXT, sao_enabled INTEGER DEFAULT 1, bloom_enabled INTEGER "
        "DEFAULT 1, anim_mode TEXT DEFAULT 'loop', intro_text TEXT, intro_audio TEXT, intro_mode TEXT DEFAULT "
        "'once', is_default INTEGER DEFAULT 0, is_enabled INTEGER DEFAULT 1)"));
    // Lacks item_type, viewer_pos_x and viewer_pos_y. SQLite appends added columns, so after the
    // upgrade sort_order comes before them, while in a new database it comes last. Queries that
    // must work on both have to name their columns.
    ASSERT_TRUE(
        c->exec("CREATE TABLE exhibit_images (id INTEGER PRIMARY KEY AUTOINCREMENT, exhibit_id INTEGER NOT "
                "NULL, file_name TEXT NOT NULL, sort_order INTEGER DEFAULT 0)"));
    ASSERT_TRUE(
        c->exec("CREATE TABLE backgrounds (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                "preview_path TEXT, src_path TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT 'img', "
                "sort_order INTEGER DEFAULT 0)"));
    // This row exists before the upgrade, so it later shows which value an added column gives to
    // old rows.
    ASSERT_TRUE(c->exec("INSERT INTO exhibits (project_name) VALUES ('old one')"));
  }
  {
    log::Capture cap;
    auto c = init_database(file, {});
    ASSERT_TRUE(c) << c.error().message;
    // The expected order is exhibits, exhibit_images, backgrounds, and within one table the order
    // in which its columns are added.
    EXPECT_EQ(added_column_logs(cap),
              (std::vector<std::string>{
                  "已添加列 include_in_loop 到 exhibits 表", "已添加列 folder_name 到 exhibits 表",
                  "已添加列 item_type 到 exhibit_images 表", "已添加列 viewer_pos_x 到 exhibit_images 表",
                  "已添加列 viewer_pos_y 到 exhibit_images 表", "已添加列 reflection_hdri_path 到 backgrounds 表"}));
    auto cols = column_names(*c, "exhibits");
    // The old table has 24 columns, at positions 0 to 23, so the two added ones must land at 24
    // and 25.
    ASSERT_EQ(cols.size(), 26u);
    EXPECT_EQ(cols[24], "include_in_loop");
    EXPECT_EQ(cols[25], "folder_name");
    // The added folder_name carries no uniqueness constraint.
    EXPECT_TRUE(c->exec("UPDATE exhibits SET folder_name = 'same'"));
    EXPECT_TRUE(c->exec("INSERT INTO exhibits (project_name, folder_name) VALUES ('second', 'same')"));
    // The old row never had a value for this column, so the 1 comes from the default given when
    // the column was added.
    EXPECT_EQ(strings(*c, "SELECT CAST(include_in_loop AS TEXT) FROM exhibits WHERE project_name = 'old one'"),
              std::vector<std::string>{"1"});
  }
  log::Capture cap;
  ASSERT_TRUE(init_database(file, {}));
  EXPECT_TRUE(added_column_logs(cap).empty());
}

// SQLite keeps foreign key enforcement as a setting of each connection, not of the file. The rows
// are therefore written and deleted through a connection from db::Connection::open, which has to
// switch enforcement on by itself.
TEST(Schema, CascadesAndSetNullAreEnforcedOnEveryConnection) {
  TempDir dir;
  auto file = dir.path() / "pvq.db";
  ASSERT_TRUE(init_database(file, {}));
  auto c = db::Connection::open(file);  // a second, short-lived connection follows the same rules
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("INSERT INTO exhibits (id, project_name) VALUES (1, 'a')"));
  ASSERT_TRUE(c->exec("INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key) VALUES (1, 'pt_01')"));
  ASSERT_TRUE(c->exec("INSERT INTO exhibit_plus_buttons (exhibit_id, label) VALUES (1, 'b')"));
  ASSERT_TRUE(c->exec("INSERT INTO exhibit_plus_anim (exhibit_id) VALUES (1)"));
  ASSERT_TRUE(c->exec("INSERT INTO exhibit_images (exhibit_id, file_name) VALUES (1, 'x.png')"));
  ASSERT_TRUE(c->exec("INSERT INTO asset_groups (id, name) VALUES (7, 'g')"));
  ASSERT_TRUE(
      c->exec("INSERT INTO asset_library (asset_type, name, original_name, file_path, group_id) VALUES "
              "('image', 'n', 'o', '/sitepack/.assets/x', 7)"));
  ASSERT_TRUE(c->exec("DELETE FROM exhibits WHERE id = 1"));
  for (const char* t : {"exhibit_plus_tpoints", "exhibit_plus_buttons", "exhibit_plus_anim", "exhibit_images"})
    EXPECT_EQ(strings(*c, std::string("SELECT CAST(COUNT(*) AS TEXT) FROM ") + t), std::vector<std::string>{"0"}) << t;
  ASSERT_TRUE(c->exec("DELETE FROM asset_groups WHERE id = 7"));
  // One "1" proves two things: the asset row outlived its group, and its group_id was cleared. Had
  // the delete cascaded, the list would be empty.
  EXPECT_EQ(strings(*c, "SELECT CAST(group_id IS NULL AS TEXT) FROM asset_library"), std::vector<std::string>{"1"});
}

// The caller gets the text of the failing step unchanged, whether it comes from SQLite or from a
// migration.
TEST(Schema, FailingStepReturnsTheEngineErrorAndMigrationsRunLast) {
  TempDir dir;
  auto file = dir.path() / "pvq.db";
  {
    auto c = db::Connection::open(file);
    ASSERT_TRUE(c);
    // A view named like the table: CREATE TABLE IF NOT EXISTS passes, the first ALTER fails.
    ASSERT_TRUE(c->exec("CREATE VIEW exhibits AS SELECT 1 AS id"));
  }
  auto r = init_database(file, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot add a column to a view");

  // A new folder is needed because the first file still holds the view that stops the run.
  TempDir dir2;
  std::vector<std::string> order;
  auto ok = init_database(dir2.path() / "pvq.db",
                          {[&](db::Connection& c) -> db::Result<void> {
                             // Every table and index exists before a migration runs.
                             auto n =
                                 c.query_row("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_asset_group_id'");
                             // Records "too early" instead of asserting, so the order check at the
                             // end reports a migration that ran before the index existed.
                             order.push_back(n && *n->i64(0) == 1 ? "first" : "too early");
                             return {};
                           },
                           [&](db::Connection&) -> db::Result<void> {
                             // Noted before the error is returned, so the list shows that the
                             // second migration was reached and that its failure ended the run.
                             order.push_back("second");
                             return std::unexpected(db::Error{"migration failed", 1});
                           }});
  ASSERT_FALSE(ok);
  EXPECT_EQ(ok.error().message, "migration failed");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

TEST(Db, ColumnReadersGiveTheCommandTexts) {
  TempDir dir;
  auto c = db::Connection::open(dir.path() / "t.db");
  ASSERT_TRUE(c);
  auto st = c->query_row("SELECT NULL AS a, 'x' AS b, 5000000000 AS c, 2.5 AS d, 7 AS e");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(0).error().message, "Invalid column type Null at index: 0, name: a");
  EXPECT_EQ(st->i64(1).error().message, "Invalid column type Text at index: 1, name: b");
  // 5000000000 is above 2147483647, the largest 32-bit value. The reader reports this as an error
  // and does not cut the number down.
  EXPECT_EQ(st->i32(2).error().message, "Integer 5000000000 out of range at index 2");
  EXPECT_EQ(st->text(3).error().message, "Invalid column type Real at index: 3, name: d");
  EXPECT_EQ(*st->f64(4), 7.0);  // integers read as reals
  // NULL is a valid result for opt_text: the outer result holds a value and the inner optional is
  // empty. The plain text reader fails on the same column.
  EXPECT_FALSE(*st->opt_text(0));
  auto none = c->query_row("SELECT 1 WHERE 0");
  EXPECT_EQ(none.error().message, "Query returned no rows");
}

TEST(Db, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto c = db::Connection::open(dir.path() / "t.db");
  ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER)"));
  {
    // Never committed, so leaving the block undoes the insert of 1.
    auto tx = db::Transaction::begin(*c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = db::Transaction::begin(*c);
    ASSERT_TRUE(c->exec("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  // Had the first insert survived, the joined text would hold both values and not just "2".
  EXPECT_EQ(strings(*c, "SELECT group_concat(v) FROM t"), std::vector<std::string>{"2"});
}

}  // namespace
}  // namespace pvq
