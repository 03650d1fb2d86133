/*
 * Opens the database and brings its tables, columns, default settings and indexes up to what the
 * program expects, for a new file and an older one alike. Tables are created only when missing,
 * columns that an older table lacks are added, and defaults are inserted only for absent keys, so
 * these steps can run at each start without touching stored values. Indexes come after the columns
 * they name, and the modules' migrations come last, on the complete schema. The first error ends
 * the set-up and is returned in place of the connection.
 */
#include "core/schema.hpp"

#include <fmt/format.h>
#include <utility>

#include "core/logging.hpp"
#include "core/settings.hpp"

namespace pvq {

namespace {

// An existing table is left exactly as it is, so a column added to this text reaches older
// databases only if it is also listed in kExhibitColumns.
constexpr std::string_view kCreateExhibits =
    "CREATE TABLE IF NOT EXISTS exhibits (id INTEGER PRIMARY KEY AUTOINCREMENT, project_name TEXT NOT NULL UNIQUE, "
    "description TEXT, preview_path TEXT, model_path TEXT, video_path TEXT, item_type TEXT NOT NULL DEFAULT 'm3d', "
    "audio_path TEXT, config_json TEXT, sort_order INTEGER DEFAULT 0, created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
    "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP, display_name TEXT, title_name INTEGER DEFAULT 0, plus_mode "
    "INTEGER DEFAULT 1, hdr_map TEXT, sao_enabled INTEGER DEFAULT 1, bloom_enabled INTEGER DEFAULT 1, anim_mode TEXT "
    "DEFAULT 'loop', intro_text TEXT, intro_audio TEXT, intro_mode TEXT DEFAULT 'once', is_default INTEGER DEFAULT 0, "
    "is_enabled INTEGER DEFAULT 1, include_in_loop INTEGER DEFAULT 1, folder_name TEXT UNIQUE)";

// A point_key may appear under several exhibits but only once within each. The cascade removes an
// exhibit's points with it, provided foreign keys are enabled on the connection, as SQLite
// requires.
constexpr std::string_view kCreateTpoints =
    "CREATE TABLE IF NOT EXISTS exhibit_plus_tpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, exhibit_id INTEGER NOT "
    "NULL, point_key TEXT NOT NULL, name TEXT, label_font_size INTEGER DEFAULT 13, info TEXT, screen_pos_x REAL "
    "DEFAULT 0.5, screen_pos_y REAL DEFAULT 0.5, damping REAL DEFAULT 0.3, focus_scale REAL DEFAULT 2.0, video TEXT, "
    "video_pos_x TEXT, video_pos_y TEXT, audio TEXT, audio_mode TEXT DEFAULT 'once', text TEXT, sort_order INTEGER "
    "DEFAULT 0, FOREIGN KEY (exhibit_id) REFERENCES exhibits(id) ON DELETE CASCADE, UNIQUE(exhibit_id, point_key))";

constexpr std::string_view kCreateButtons =
    "CREATE TABLE IF NOT EXISTS exhibit_plus_buttons (id INTEGER PRIMARY KEY AUTOINCREMENT, exhibit_id INTEGER NOT "
    "NULL, label TEXT NOT NULL, video TEXT, mode TEXT DEFAULT 'once', video_pos_y TEXT DEFAULT '0px', sort_order "
    "INTEGER DEFAULT 0, FOREIGN KEY (exhibit_id) REFERENCES exhibits(id) ON DELETE CASCADE)";

// The UNIQUE exhibit_id allows at most one row per exhibit. Only fps has a default; a range that
// was not set stays NULL.
constexpr std::string_view kCreateAnim =
    "CREATE TABLE IF NOT EXISTS exhibit_plus_anim (id INTEGER PRIMARY KEY AUTOINCREMENT, exhibit_id INTEGER NOT NULL "
    "UNIQUE, fps INTEGER DEFAULT 30, spite_start INTEGER, spite_end INTEGER, assemble_start INTEGER, assemble_end "
    "INTEGER, idle_start INTEGER, idle_end INTEGER, FOREIGN KEY (exhibit_id) REFERENCES exhibits(id) ON DELETE "
    "CASCADE)";

constexpr std::string_view kCreateImages =
    "CREATE TABLE IF NOT EXISTS exhibit_images (id INTEGER PRIMARY KEY AUTOINCREMENT, exhibit_id INTEGER NOT NULL, "
    "file_name TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT 'image', viewer_pos_x TEXT DEFAULT '0px', viewer_pos_y "
    "TEXT DEFAULT '0px', sort_order INTEGER DEFAULT 0, FOREIGN KEY (exhibit_id) REFERENCES exhibits(id) ON DELETE "
    "CASCADE)";

constexpr std::string_view kCreateBackgrounds =
    "CREATE TABLE IF NOT EXISTS backgrounds (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
    "preview_path TEXT, src_path TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT 'img', reflection_hdri_path TEXT, "
    "sort_order INTEGER DEFAULT 0)";

// Entries are told apart by file_path; two of them may carry the same name.
constexpr std::string_view kCreateEnvironmentMaps =
    "CREATE TABLE IF NOT EXISTS environment_maps (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, "
    "original_name TEXT, file_path TEXT NOT NULL UNIQUE, file_size INTEGER DEFAULT 0, sort_order INTEGER DEFAULT 0, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";

constexpr std::string_view kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT, updated_at DATETIME DEFAULT "
    "CURRENT_TIMESTAMP)";

// OR IGNORE relies on key being the primary key: a row already there wins over its default.
// Changing a value here therefore affects only databases that lack the key. Numbers and booleans
// are stored as text.
constexpr std::string_view kSeedSettings =
    "INSERT OR IGNORE INTO settings (key, value) VALUES ('loop_time', '8.5'), ('page_scale', '1.0'), "
    "('render_mode', 'gpu'), ('background_music', ''), ('background_music_volume', '20'), ('bloom_enabled', "
    "'true'), ('sao_enabled', 'true'), ('startup_fullscreen', 'true'), ('auto_start', 'false'), ('project_dir', "
    "'sitepack')";

constexpr std::string_view kCreateAssetGroups =
    "CREATE TABLE IF NOT EXISTS asset_groups (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
    "created_at DATETIME DEFAULT CURRENT_TIMESTAMP)";

// Deleting a group sets group_id to NULL and keeps its assets. The default for tags is the
// two-character text [], not NULL.
constexpr std::string_view kCreateAssetLibrary =
    "CREATE TABLE IF NOT EXISTS asset_library (id INTEGER PRIMARY KEY AUTOINCREMENT, asset_type TEXT NOT NULL, name "
    "TEXT NOT NULL, original_name TEXT NOT NULL, file_path TEXT NOT NULL, preview_path TEXT, file_size INTEGER "
    "DEFAULT 0, tags TEXT DEFAULT '[]', created_at DATETIME DEFAULT CURRENT_TIMESTAMP, group_id INTEGER REFERENCES "
    "asset_groups(id) ON DELETE SET NULL)";

// Columns that an older exhibits table may lack. SQLite refuses to add a UNIQUE column to an
// existing table, so folder_name is plain TEXT here although the CREATE text makes it unique.
constexpr std::pair<std::string_view, std::string_view> kExhibitColumns[] = {
    {"display_name", "TEXT"},
    {"title_name", "INTEGER DEFAULT 0"},
    {"plus_mode", "INTEGER DEFAULT 1"},
    {"hdr_map", "TEXT"},
    {"sao_enabled", "INTEGER DEFAULT 1"},
    {"bloom_enabled", "INTEGER DEFAULT 1"},
    {"anim_mode", "TEXT DEFAULT 'loop'"},
    {"intro_text", "TEXT"},
    {"intro_audio", "TEXT"},
    {"intro_mode", "TEXT DEFAULT 'once'"},
    {"is_default", "INTEGER DEFAULT 0"},
    {"is_enabled", "INTEGER DEFAULT 1"},
    {"include_in_loop", "INTEGER DEFAULT 1"},
    {"folder_name", "TEXT"},
};

constexpr std::string_view kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_exhibits_sort ON exhibits(sort_order)",
    "CREATE INDEX IF NOT EXISTS idx_backgrounds_sort ON backgrounds(sort_order)",
    "CREATE INDEX IF NOT EXISTS idx_tpoints_exhibit ON exhibit_plus_tpoints(exhibit_id)",
    "CREATE INDEX IF NOT EXISTS idx_buttons_exhibit ON exhibit_plus_buttons(exhibit_id)",
    "CREATE INDEX IF NOT EXISTS idx_asset_type ON asset_library(asset_type)",
    "CREATE INDEX IF NOT EXISTS idx_asset_group_id ON asset_library(group_id)",
};

// SQLite has no IF NOT EXISTS for ADD COLUMN, and adding a column twice is an error, hence the
// check first. Identifiers cannot be bound as parameters, so all three texts go into the SQL
// unescaped and must be constants of the program. For example, "hdr_map" and "TEXT" give ALTER
// TABLE exhibits ADD COLUMN hdr_map TEXT.
db::Result<void> add_column_if_missing(db::Connection& c, std::string_view table, std::string_view column,
                                       std::string_view definition) {
  auto exists = column_exists(c, table, column);
  if (!exists) return std::unexpected(exists.error());
  if (*exists) return {};
  if (auto r = c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition)); !r) return r;
  log::info(fmt::format("已添加列 {} 到 {} 表", column, table));
  return {};
}

}  // namespace

db::Result<bool> column_exists(db::Connection& c, std::string_view table, std::string_view column) {
  auto st = c.query_row("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", table, column);
  if (!st) return std::unexpected(st.error());
  auto n = st->i64(0);
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// Succeeds whether or not a row was inserted, so the caller cannot tell a new default from a kept
// value.
db::Result<void> insert_default_setting(db::Connection& c, std::string_view key, std::string_view value) {
  auto r = c.execute("INSERT OR IGNORE INTO settings (key, value) VALUES (?1, ?2)", key, value);
  if (!r) return std::unexpected(r.error());
  return {};
}

// Opens no transaction of its own: after a failure the finished steps may remain in the file. The
// next run passes over the tables, columns and settings that are already there and carries on. On
// an early return the local connection is destroyed, so the caller receives either a fully
// prepared database or an error.
db::Result<db::Connection> init_database(const std::filesystem::path& file,
                                         const std::vector<DataMigration>& migrations) {
  auto opened = db::Connection::open(file);
  if (!opened) return std::unexpected(opened.error());
  db::Connection c = std::move(*opened);

// Evaluates the expression once and leaves init_database with its error if it failed. It expands
// to a single if statement, so it can be the body of a for without braces.
#define PVQ_TRY(expr)                   \
  if (auto _r = (expr); !_r) {          \
    return std::unexpected(_r.error()); \
  }

  PVQ_TRY(c.exec(kCreateExhibits));
  // Must follow the CREATE above, because ALTER TABLE needs the table to exist. On a new database
  // each column is already there and nothing is added.
  for (auto [col, def] : kExhibitColumns) PVQ_TRY(add_column_if_missing(c, "exhibits", col, def));
  PVQ_TRY(c.exec(kCreateTpoints));
  PVQ_TRY(c.exec(kCreateButtons));
  PVQ_TRY(c.exec(kCreateAnim));
  PVQ_TRY(c.exec(kCreateImages));
  PVQ_TRY(add_column_if_missing(c, "exhibit_plus_tpoints", "label_font_size", "INTEGER DEFAULT 13"));
  PVQ_TRY(add_column_if_missing(c, "exhibit_plus_buttons", "video_pos_y", "TEXT DEFAULT '0px'"));
  // SQLite accepts a new NOT NULL column only with a non-null default; existing rows then read as
  // 'image'.
  PVQ_TRY(add_column_if_missing(c, "exhibit_images", "item_type", "TEXT NOT NULL DEFAULT 'image'"));
  PVQ_TRY(add_column_if_missing(c, "exhibit_images", "viewer_pos_x", "TEXT DEFAULT '0px'"));
  PVQ_TRY(add_column_if_missing(c, "exhibit_images", "viewer_pos_y", "TEXT DEFAULT '0px'"));
  PVQ_TRY(c.exec(kCreateBackgrounds));
  PVQ_TRY(add_column_if_missing(c, "backgrounds", "reflection_hdri_path", "TEXT"));
  PVQ_TRY(c.exec(kCreateEnvironmentMaps));
  PVQ_TRY(c.exec(kCreateSettings));
  PVQ_TRY(c.exec(kSeedSettings));
  PVQ_TRY(insert_default_setting(c, "remote_control_enabled", "false"));
  // The device name is worked out on each run but stored only the first time, so a later change of
  // the computed name does not replace the stored one.
  PVQ_TRY(insert_default_setting(c, "remote_control_device_name", default_device_name()));
  PVQ_TRY(insert_default_setting(c, "remote_control_http_port", "3902"));
  PVQ_TRY(c.exec(kCreateAssetGroups));
  PVQ_TRY(c.exec(kCreateAssetLibrary));
  // The added column has no default, so existing assets start with NULL, that is, in no group.
  // With foreign keys enabled SQLite refuses an added REFERENCES column that has any other
  // default.
  PVQ_TRY(
      add_column_if_missing(c, "asset_library", "group_id", "INTEGER REFERENCES asset_groups(id) ON DELETE SET NULL"));
  // Runs after the column upgrades because an older asset_library has no group_id until the step
  // above, and creating idx_asset_group_id would fail.
  for (auto sql : kIndexes) PVQ_TRY(c.exec(sql));
  // The whole list runs on each call, and nothing here records which ones ran before, so a
  // migration has to recognise work that is already done. Order matters: a later one may rely on
  // the results of an earlier one.
  for (const auto& m : migrations) PVQ_TRY(m(c));
#undef PVQ_TRY
  return c;
}

}  // namespace pvq
