#include "import_export/pending_apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/db.hpp"
#include "core/io.hpp"
#include "core/text.hpp"
#include "import_export/files.hpp"
#include "import_export/package_import.hpp"
#include "import_export/path_compare.hpp"
#include "import_export/walk.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOutsideData = "待恢复目录不在应用数据目录内";
constexpr std::array<std::string_view, 2> kItems = {"sitepack", "pvq.db"};

ApplyHooks& hooks() {
  static ApplyHooks h;
  return h;
}
void stepped() {
  if (hooks().after_step) hooks().after_step();
}

std::unexpected<std::string> os_fail(int e = errno) { return std::unexpected(os_error_text(e)); }

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every rename is made durable in both folders before the next step.
std::expected<void, std::string> move(const fs::path& from, const fs::path& to) {
  int rc = hooks().rename ? hooks().rename(from, to) : ::rename(from.c_str(), to.c_str());
  if (rc != 0) return os_fail();
  (void)sync_directory(from.parent_path());
  (void)sync_directory(to.parent_path());
  stepped();
  return {};
}

void remove_step(const fs::path& p) {
  if (!present(p)) return;
  (void)remove_path_if_exists(p);
  stepped();
}

// Deletes the pending folder unless its backup holds data that exists nowhere else.
void discard(const fs::path& pending) {
  if (folder_has_entries(pending / kBackupDir)) return;
  remove_step(pending);
}

struct Carried {
  std::string key;
  std::optional<std::string> value;  // nothing: no usable row on this device
};

std::expected<std::vector<Carried>, std::string> read_carried(const fs::path& db_file) {
  std::vector<Carried> out;
  for (auto key : preserved_setting_keys) out.push_back({std::string(key), std::nullopt});
  if (!regular_file(db_file)) return out;
  auto c = db::Connection::open(db_file);
  if (!c) return std::unexpected(c.error().message);
  auto count = c->query_row("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
  if (!count) return out;  // not a database, or unreadable schema: nothing to carry
  auto n = count->i64(0);
  if (!n || *n == 0) return out;
  for (auto& item : out) {
    auto row = c->query_row("SELECT value FROM settings WHERE key = ?1", item.key);
    if (!row) {
      if (db::is_no_rows(row.error())) continue;
      return std::unexpected(row.error().message);
    }
    // A NULL or non-text value counts as no row: failing here would fail every later start.
    if (auto v = row->text(0)) item.value = std::move(*v);
  }
  return out;
}

std::expected<void, std::string> write_carried(const fs::path& db_file, const std::vector<Carried>& carried) {
  auto c = db::Connection::open(db_file);
  if (!c) return std::unexpected(c.error().message);
  if (auto r = c->exec("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT, "
                       "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !r)
    return std::unexpected(r.error().message);
  if (auto r = c->exec("BEGIN DEFERRED"); !r) return std::unexpected(r.error().message);
  for (const auto& item : carried) {
    db::Result<std::int64_t> r = 0;
    if (item.value)
      r = c->execute("INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP)",
                     item.key, *item.value);
    else if (item.key != "page_scale")
      r = c->execute("DELETE FROM settings WHERE key = ?1", item.key);
    if (!r) {
      (void)c->exec("ROLLBACK");
      return std::unexpected(r.error().message);
    }
  }
  if (auto r = c->exec("COMMIT"); !r) {
    (void)c->exec("ROLLBACK");
    return std::unexpected(r.error().message);
  }
  stepped();
  return {};
}

std::expected<void, std::string> write_marker(const fs::path& pending) {
  fs::path marker = pending / kApplyMarker;
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_fail();
  bool ok = ::fsync(fd) == 0;
  int err = errno;
  ::close(fd);
  if (!ok) return os_fail(err);
  if (auto r = sync_directory(pending); !r) return os_fail(r.error().value());
  stepped();
  return {};
}

// Each item from wherever it lies: live ones out to the backup first, then staged ones in;
// `moved_in` names what this run moved into place.
std::expected<void, std::string> swap_in_staged_package(const fs::path& data_dir, const fs::path& backup,
                                                        const fs::path& staging, const std::vector<Carried>& carried,
                                                        std::vector<std::string_view>& moved_in) {
  for (auto name : kItems) {
    fs::path live = data_dir / name, saved = backup / name, staged = staging / name;
    if (!present(staged) || !present(live)) continue;
    if (present(saved)) return os_fail(EEXIST);  // both would need the one backup place
    if (auto r = move(live, saved); !r) return r;
  }
  for (auto name : kItems) {
    if (!present(staging / name)) continue;
    if (auto r = move(staging / name, data_dir / name); !r) return r;
    moved_in.push_back(name);
  }
  if (regular_file(data_dir / "pvq.db"))
    if (auto r = write_carried(data_dir / "pvq.db", carried); !r) return r;
  return {};
}

// After a failed swap: the data directory as before the start, or, when a move back fails, the
// backup kept with the pending folder (later starts and imports leave it alone). A live item is
// deleted only when this run moved it in, or, resuming a swap an earlier start began, when its
// staged copy is gone and the item it replaced waits in the backup: never data with no other copy.
void undo_swap(const fs::path& data_dir, const fs::path& pending, const fs::path& staging, bool resumed,
               const std::vector<std::string_view>& moved_in) {
  fs::path backup = pending / kBackupDir;
  (void)::unlink((pending / kApplyMarker).c_str());
  for (auto name : kItems) {
    bool ours = std::find(moved_in.begin(), moved_in.end(), name) != moved_in.end();
    bool earlier = resumed && !present(staging / name) && present(backup / name);
    if ((ours || earlier) && present(data_dir / name)) remove_step(data_dir / name);
  }
  for (auto name : kItems) {
    if (present(backup / name)) (void)move(backup / name, data_dir / name);
  }
  if (!folder_has_entries(backup)) remove_step(pending);
}

bool has_parent_component(std::string_view path) {
  for (const auto& c : path_components(path))
    if (c.text == "..") return true;
  return false;
}

}  // namespace

void set_apply_hooks(ApplyHooks h) { hooks() = std::move(h); }

std::expected<std::optional<std::string>, std::string> apply_pending_import(const fs::path& data_dir) {
  fs::path pending = data_dir / kPendingDir;
  fs::path manifest_file = pending / kManifestName;
  fs::path backup = pending / kBackupDir;
  remove_step(data_dir / kDiscardName);  // a clean-up cut short
  if (!metadata_readable(manifest_file)) return std::nullopt;

  auto text = read_regular_file(manifest_file);
  if (!text) return os_fail(text.error().value());
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto manifest = parse_manifest(*text);
  if (!manifest) {
    discard(pending);
    return std::unexpected(manifest.error());
  }
  const std::string& staging_text = manifest->staging_dir;
  if (has_parent_component(staging_text) || !path_inside(staging_text, pending.native())) {
    discard(pending);
    return std::unexpected(std::string(kOutsideData));
  }
  fs::path staging(staging_text);

  std::vector<Carried> carried;
  bool resumed = present(pending / kApplyMarker);
  if (!resumed) {
    if (folder_has_entries(backup)) return std::unexpected("存在未恢复的导入备份: " + path_text(backup));
    if (auto r = validate_package_dir(staging); !r) {
      discard(pending);
      return std::unexpected(r.error());
    }
    auto values = read_carried(data_dir / "pvq.db");
    if (!values) return std::unexpected(values.error());
    carried = std::move(*values);
    remove_step(backup);
    std::error_code ec;
    fs::create_directories(backup, ec);
    if (ec) return os_fail(ec.value());
    stepped();
    if (auto r = write_marker(pending); !r) return std::unexpected(r.error());
  } else {
    // A swap begun by an earlier start: the device's values are in the backed-up database once
    // the live one has gone there.
    fs::path source = present(backup / "pvq.db")    ? backup / "pvq.db"
                      : present(staging / "pvq.db") ? data_dir / "pvq.db"
                                                    : fs::path();
    auto values = read_carried(source);
    if (!values) return std::unexpected(values.error());
    carried = std::move(*values);
  }

  std::vector<std::string_view> moved_in;
  if (auto r = swap_in_staged_package(data_dir, backup, staging, carried, moved_in); !r) {
    undo_swap(data_dir, pending, staging, resumed, moved_in);
    return std::unexpected(r.error());
  }
  // Only clean-up is left: one rename makes the whole folder a discard, deleted next.
  fs::path discard_dir = data_dir / kDiscardName;
  if (auto r = move(pending, discard_dir); !r) return std::unexpected(r.error());
  if (auto r = remove_path_if_exists(discard_dir); !r) return os_fail(r.error().value());
  stepped();
  return "已在启动阶段恢复完整包: " + manifest->package_path;
}

}  // namespace pvq::import_export
