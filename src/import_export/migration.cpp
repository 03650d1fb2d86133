/*
 * Moves the project directory to another place, or previews such a move. The migration checks the
 * target, counts the files, copies the tree, flushes it, then stores the new setting with the
 * rewritten exhibit paths in one transaction, and only after that may remove the old tree. This
 * order matters: a failure before the commit leaves the setting on the old tree, which is still
 * whole. Files that fail to copy do not stop the move, but they keep the old tree from being
 * removed. The preview uses the same path resolution and walk, and creates no folder.
 */
#include "import_export/migration.hpp"

#include <cerrno>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "import_export/files.hpp"
#include "import_export/path_compare.hpp"
#include "import_export/project_dir.hpp"
#include "import_export/walk.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

std::string rewrite_folder_name(std::string_view dir) { return last_name(dir).value_or("sitepack"); }

namespace {

// The old directory's text followed by a separator or by nothing: "/data/sitepackage" is another
// folder than "/data/sitepack".
bool begins_with_dir(std::string_view stored, std::string_view dir) {
  if (dir.empty() || !stored.starts_with(dir)) return false;
  // A directory that itself ends in a separator needs no further check, as the match already stops
  // at a component boundary.
  if (stored.size() == dir.size() || dir.back() == '/' || dir.back() == '\\') return true;
  char next = stored[dir.size()];
  return next == '/' || next == '\\';
}

}  // namespace

// The full directory text is tried first, then the short form led by the folder name. Moving
// /data/old to /srv/new turns "/data/old/Hall/a.glb" into "/srv/new/Hall/a.glb" and
// "/old/Hall/a.glb" into "/new/Hall/a.glb"; text that matches neither comes back unchanged.
std::string rewrite_media_path(std::string_view stored, const PathRewrite& rw) {
  if (begins_with_dir(stored, rw.old_text)) return rw.new_text + std::string(stored.substr(rw.old_text.size()));
  std::string old_lead = "/" + rw.old_folder + "/";
  if (stored.starts_with(old_lead)) return "/" + rw.new_folder + "/" + std::string(stored.substr(old_lead.size()));
  return std::string(stored);
}

// Rounds to two decimals in units of 1024 * 1024 bytes: 5000000 bytes are 4.768..., times 100
// rounds to 477, giving 4.77.
double total_size_mb(std::uint64_t bytes) {
  double mib = static_cast<double>(bytes) / 1024.0 / 1024.0;
  return std::round(mib * 100.0) / 100.0;
}

namespace {

// "/a/b/" -> "/a/b", so that the rewrite joins the rest of a path with exactly one separator.
std::string without_trailing_separators(std::string s) {
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  // A lone "/" is kept, since the loop stops at one character.
  return s;
}

// Step shared by the migration and its preview: the same folder, written or reached another way.
std::expected<void, std::string> refuse_same(const fs::path& old_dir, const fs::path& target) {
  if (same_place(old_dir, target)) return std::unexpected(std::string(kSameDirectory));
  return {};
}

// The copy walk: regular files copied, folders created, links left alone; files that cannot be
// copied are listed, never fatal.
class TreeCopy {
 public:
  // The old tree, the database files and the pending import are resolved once here, so that each
  // target can be compared by its real place, however it is reached.
  TreeCopy(const fs::path& old_dir, const fs::path& new_dir, const fs::path& data_dir)
      : new_dir_(new_dir), old_resolved_(resolved_place(old_dir)) {
    for (auto name : kDatabaseFiles) live_files_.push_back(resolved_place(data_dir / name));
    pending_ = resolved_place(data_dir / ".pending_import");
  }

  void operator()(const WalkEntry& e) {
    // Joining an empty relative path would add a trailing separator, and the folder's text in
    // made_dirs_ would then not match the parent path of its files.
    fs::path target = e.relative.empty() ? new_dir_ : new_dir_ / e.relative;
    switch (e.kind) {
      case EntryKind::Link:
        // Links count neither as copied nor as failed, in line with the total, which leaves them
        // out too.
        return;
      case EntryKind::Directory: {
        // A folder of the target that is a link into the old tree would put copies inside it.
        fs::path where = resolved_place(target);
        if (path_inside(where.native(), old_resolved_.native()) || is_live(where)) return;
        std::error_code ec;
        fs::create_directories(target, ec);  // a folder that cannot be made shows in its files
        if (!ec) made_dirs_.insert(target.native());
        return;
      }
      case EntryKind::Special:
        return fail_logged(e, ENOTSUP);
      case EntryKind::File:
        break;
    }
    // Only the parent is resolved. The last name may itself be a link, and copy_regular_file
    // replaces that link instead of writing through it, so the place to check is the link's own.
    fs::path where = resolved_parent(target.parent_path()) / target.filename();
    if (path_inside(where.native(), old_resolved_.native())) return fail_logged(e, EINVAL);
    if (is_live(where)) return fail_logged(e, EBUSY);
    // Reached when the folder's own step was skipped or failed; making the parent again here gives
    // the error that lists the file as failed.
    if (!made_dirs_.contains(target.parent_path().native())) {
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) return failed_.push_back(relative_text(e));
    }
    if (auto r = copy_regular_file(e.path, target); !r) return fail_logged(e, r.error().value());
    ++copied_;
  }

  std::uint64_t copied() const { return copied_; }
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  static std::string relative_text(const WalkEntry& e) { return path_text(e.relative.generic_string()); }

  void fail_logged(const WalkEntry& e, int err) {
    log::warn("复制失败 " + path_text(e.path) + ": " + os_error_text(err));
    failed_.push_back(relative_text(e));
  }

  // Files of one folder share a single resolution. The returned reference stays valid as the map
  // grows, because rehashing does not move its elements.
  const fs::path& resolved_parent(const fs::path& parent) {
    auto it = resolved_dirs_.find(parent.native());
    if (it == resolved_dirs_.end()) it = resolved_dirs_.emplace(parent.native(), resolved_place(parent)).first;
    return it->second;
  }

  // Writing over these would replace the database, or a waiting import, of the application itself.
  bool is_live(const fs::path& where) const {
    for (const auto& f : live_files_)
      if (where == f) return true;
    return path_inside(where.native(), pending_.native());
  }

  // Files are written through new_dir_ as given; the resolved paths serve only for comparison.
  fs::path new_dir_, old_resolved_, pending_;
  std::vector<fs::path> live_files_;
  std::unordered_map<std::string, fs::path> resolved_dirs_;
  std::unordered_set<std::string> made_dirs_;  // target folders the walk has already made
  std::uint64_t copied_ = 0;
  std::vector<std::string> failed_;
};

// One row's paths in the column order of the SELECT and the UPDATE below: preview, model, video,
// audio. A NULL column stays empty and is written back as NULL.
struct ExhibitPaths {
  std::int64_t id;
  std::optional<std::string> cols[4];
};

// Stores the setting and rewrites every exhibit's paths in one transaction, so no reader sees the
// new directory with the old paths and a failure leaves both as they were.
std::expected<void, std::string> store_and_rewrite(ProjectConnection& pc, const std::string& dir_to_save,
                                                   const fs::path& target, const PathRewrite& rw) {
  auto& c = pc.conn;
  auto tx = db::Transaction::begin(c);
  if (!tx) return db::fail(tx.error());
  if (auto r = store_project_dir(c, dir_to_save); !r) return db::fail(r.error());
  // Resolves the setting just written, still inside the transaction, so one that leads anywhere
  // but the copied tree is refused before the commit.
  if (!same_place(resolve_project_dir(c, pc.data_dir), target)) return std::unexpected(std::string(kRefusedProjectDir));
  // All rows are read before the first update, so the SELECT is finished when the table changes.
  std::vector<ExhibitPaths> rows;
  // A query that cannot be prepared leaves the paths alone and still stores the setting.
  if (auto st = c.prepare("SELECT id, preview_path, model_path, video_path, audio_path FROM exhibits")) {
    for (;;) {
      auto has = st->step();
      if (!has) return db::fail(has.error());
      if (!*has) break;
      ExhibitPaths row{};
      auto id = st->i64(0);
      if (!id) return db::fail(id.error());
      row.id = *id;
      for (int i = 0; i < 4; ++i) {
        auto v = st->opt_text(i + 1);
        if (!v) return db::fail(v.error());
        row.cols[i] = std::move(*v);
      }
      rows.push_back(std::move(row));
    }
  }
  if (!rows.empty()) {
    auto upd = c.prepare(
        "UPDATE exhibits SET preview_path = ?1, model_path = ?2, video_path = ?3, audio_path = ?4 WHERE id = ?5");
    if (!upd) return db::fail(upd.error());
    for (auto& row : rows) {
      for (auto& col : row.cols)
        if (col) col = rewrite_media_path(*col, rw);
      auto b = upd->bind_all(row.cols[0], row.cols[1], row.cols[2], row.cols[3], row.id);
      if (!b) return db::fail(b.error());
      if (auto w = upd->run(); !w) return db::fail(w.error());
      (void)upd->reset();
    }
  }
  if (auto r = tx->commit(); !r) return db::fail(r.error());
  return {};
}

// Removes the old tree unless the application still uses it (the data directory's `sitepack` and
// the data directory itself, and every folder that holds either).
bool remove_old_tree(const fs::path& old_dir, const fs::path& data_dir) {
  if (place_inside(data_dir / "sitepack", old_dir) || place_inside(data_dir, old_dir)) {
    log::warn("未删除旧目录(应用仍在使用): " + path_text(old_dir));
    return false;
  }
  std::error_code ec;
  fs::remove_all(old_dir, ec);
  // The removal may have stopped halfway, so false does not mean that the old tree is still
  // complete.
  if (ec) {
    log::warn("删除旧目录失败: " + os_error_text(ec.value()));
    return false;
  }
  return true;
}

}  // namespace

Answer migrate_project_directory(const AppPaths& paths, std::string_view new_dir, bool delete_old) {
  auto pc = open_project_connection(paths);
  if (!pc) return std::unexpected(pc.error());
  fs::path old_dir = resolve_project_dir(pc->conn, pc->data_dir);
  fs::path target = place_of(new_dir, pc->data_dir);
  if (auto r = refuse_same(old_dir, target); !r) return std::unexpected(r.error());
  // Inside the old tree the copy walk could meet its own output, and removing the old tree would
  // take the new one with it.
  if (place_inside(target, old_dir)) return std::unexpected(std::string(kInsideCurrent));
  if (!usable_path(new_dir)) return std::unexpected("创建新目录失败: " + os_error_text(EINVAL));

  std::string dir_to_save = text_after(target.native(), pc->data_dir.native()).value_or(std::string(new_dir));
  // Checked before any folder is made or file copied, so a setting that would not lead back to the
  // target costs nothing.
  if (auto ok = check_setting_resolves(*pc, dir_to_save, target); !ok) return std::unexpected(ok.error());

  if (!metadata_readable(target)) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return std::unexpected("创建新目录失败: " + os_error_text(ec.value()));
  }

  // Special files are counted although they cannot be copied, so that copied and failed add up to
  // the total on an unchanged tree: ten files and a FIFO give 11, with 10 copied and 1 failed.
  std::uint64_t total = 0;
  if (metadata_readable(old_dir)) {
    auto counted = walk_tree(old_dir, [&](const WalkEntry& e) {
      if (e.kind == EntryKind::File || e.kind == EntryKind::Special) ++total;
    });
    if (!counted) return std::unexpected(counted.error());
  }

  TreeCopy copy(old_dir, target, pc->data_dir);
  // A tree of nothing but folders and links is not walked, so its folders are not recreated, yet
  // the setting still moves.
  if (metadata_readable(old_dir) && total > 0) {
    // std::ref lets the walk fill this very object, whose counts and failures are read below.
    auto walked = walk_tree(old_dir, std::ref(copy));
    if (!walked) return std::unexpected(walked.error());
    // The copies must be on disk before the setting names them and the old tree may go.
    if (auto s = sync_file_system(target); !s) return std::unexpected(walk_error(target, s.error()));
  }

  PathRewrite rw{without_trailing_separators(old_dir.native()), without_trailing_separators(target.native()),
                 rewrite_folder_name(old_dir.native()), rewrite_folder_name(target.native())};
  if (auto r = store_and_rewrite(*pc, dir_to_save, target, rw); !r) return std::unexpected(r.error());

  bool deleted = false;
  // Runs after the commit, and one failed file is enough to keep the whole old tree.
  if (delete_old && metadata_readable(old_dir) && copy.failed().empty())
    deleted = remove_old_tree(old_dir, pc->data_dir);

  Json out;
  out["copied_files"] = copy.copied();
  out["dir_to_save"] = dir_to_save;
  out["failed_files"] = copy.failed();
  out["new_dir"] = std::string(new_dir);
  out["old_dir"] = path_text(old_dir);
  out["old_dir_deleted"] = deleted;
  out["total_files"] = total;
  return to_ordered(out);
}

Answer get_migration_preview(const AppPaths& paths, std::string_view new_dir) {
  auto pc = open_project_connection(paths);
  if (!pc) return std::unexpected(pc.error());
  fs::path old_dir = resolve_project_dir(pc->conn, pc->data_dir);
  pc->conn = db::Connection();  // the connection serves only the resolution
  fs::path target = place_of(new_dir, pc->data_dir);
  if (auto r = refuse_same(old_dir, target); !r) return std::unexpected(r.error());

  std::uint64_t dirs = 0, files = 0, bytes = 0;
  if (metadata_readable(old_dir)) {
    auto walked = walk_tree(old_dir, [&](const WalkEntry& e) {
      if (e.kind == EntryKind::Directory) {
        ++dirs;
      } else if (e.kind != EntryKind::Link) {
        ++files;
        // A file whose size cannot be read adds 0 bytes but still counts as a file.
        bytes += entry_size(e.path).value_or(0);
      }
    });
    if (!walked) return std::unexpected(walked.error());
  }

  bool exists = metadata_readable(target);
  bool has_content = false;
  if (exists) {
    std::error_code ec;
    // Stops at the first entry that is not a link, be it a file or a folder; a target that cannot
    // be listed is reported as having no content.
    for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      bool link = it->is_symlink(kind_ec);
      if (!kind_ec && !link) {
        has_content = true;
        break;
      }
    }
  }

  Json out;
  // The same condition decides in the migration whether the copy walk runs, so both must count the
  // same kinds of entry.
  out["can_migrate"] = metadata_readable(old_dir) && files > 0;
  out["dir_count"] = dirs;
  out["file_count"] = files;
  out["new_dir"] = std::string(new_dir);
  out["old_dir"] = path_text(old_dir);
  out["target_exists"] = exists;
  out["target_has_content"] = has_content;
  out["total_size_bytes"] = bytes;
  out["total_size_mb"] = total_size_mb(bytes);
  return to_ordered(out);
}

}  // namespace pvq::import_export
