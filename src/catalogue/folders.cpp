/*
 * Maps exhibits to their media folders below sitepack, draws names for new folders, reports which
 * folders exist, and deletes an exhibit together with its folder. The folder name comes from the
 * row, so it passes is_plain_folder_name before a path is built from it and touched on disk.
 * Deletion removes the row first and then goes through a series of checks, several of which keep
 * the folder and still answer success.
 */
#include "catalogue/folders.hpp"

#include <fmt/format.h>

#include <array>
#include <random>

#include "core/db_rows.hpp"
#include "core/logging.hpp"

namespace pvq::catalogue {

namespace fs = std::filesystem;

std::string exhibit_folder_name(const std::string& project_name, const std::optional<std::string>& folder_name) {
  // Only an absent folder name falls back to the project name. An empty one is returned as it is,
  // and is_plain_folder_name then refuses it.
  return folder_name ? *folder_name : project_name;
}

fs::path exhibit_folder_path(const fs::path& data_dir, std::string_view name) {
  return data_dir / "sitepack" / fs::path(std::string(name));
}

bool is_plain_folder_name(std::string_view name) {
  // These names would lead to sitepack itself or to its parent instead of a folder inside it.
  if (name.empty() || name == "." || name == "..") return false;
  // NUL would cut the path short in every system call and name another folder.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

bool is_reserved_folder_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kReserved = {".assets", ".environment_maps", ".环境", ".数字人",
                                                                ".UI"};
  for (auto r : kReserved)
    if (name == r) return true;
  return false;
}

std::string random_folder_suffix() {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread, so concurrent callers share no engine state and need no lock.
  thread_local std::mt19937_64 engine = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  // Both bounds are inclusive, hence size() - 1: indexes 0 to 35 for 36 characters. Twelve picks
  // give about 4.7e18 suffixes.
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out(12, ' ');
  for (auto& ch : out) ch = kChars[pick(engine)];
  return out;
}

std::string new_folder_name(const std::function<bool(const std::string&)>& taken,
                            const std::function<std::string()>& draw_suffix) {
  // There is no limit on attempts, so taken must eventually return false, also when its own lookup
  // fails.
  for (;;) {
    std::string name = "exhibit_" + draw_suffix();
    if (!taken(name)) return name;
  }
}

Answer check_exhibit_files(DbState& state, const AppPaths& paths) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  struct Row {
    std::int64_t id;
    std::string project_name;
    std::optional<std::string> folder_name;
  };
  auto rows = db::read_rows<Row>(lock->conn(), "SELECT id, project_name, folder_name FROM exhibits",
                                 [](const db::Statement& st) {
                                   db::RowReader r(st);
                                   Row row{r.i64(0), r.text(1), r.opt_text(2)};
                                   return r.finish(std::move(row));
                                 });
  if (!rows) return fail(rows.error());
  OJson out = OJson::array();
  for (const auto& r : *rows) {
    std::string name = exhibit_folder_name(r.project_name, r.folder_name);
    bool exists = false;
    // A name that is not a plain folder name is reported as absent without looking at the disk.
    if (is_plain_folder_name(name)) {
      std::error_code ec;
      exists = fs::exists(exhibit_folder_path(*data, name), ec) && !ec;
    }
    // Each entry is a triple of id, project name and whether the folder exists.
    out.push_back(OJson::array({r.id, r.project_name, exists}));
  }
  return out;
}

Answer delete_exhibit(DbState& state, const AppPaths& paths, std::int64_t id) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  std::string project_name;
  std::optional<std::string> folder_name;
  {
    // The names are read before the DELETE, since the folder can no longer be found from the row
    // afterwards.
    auto st = c.query_row("SELECT project_name, folder_name FROM exhibits WHERE id = ?1", id);
    if (!st) return fail(st.error());
    auto p = st->text(0);
    if (!p) return fail(p.error());
    auto f = st->opt_text(1);
    if (!f) return fail(f.error());
    project_name = std::move(*p);
    folder_name = std::move(*f);
  }
  // From here on the row is gone, whatever happens to the folder. The later count of other users
  // relies on this: it no longer includes the deleted exhibit.
  if (auto r = c.execute("DELETE FROM exhibits WHERE id = ?1", id); !r) return fail(r.error());

  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  std::string name = exhibit_folder_name(project_name, folder_name);
  if (!is_plain_folder_name(name)) {
    log::warn("[delete_exhibit] 文件夹名不是媒体目录下的单个名称, 未删除文件夹: " + log::quoted(fs::path(name)));
    return OJson(nullptr);
  }
  if (is_reserved_folder_name(name)) {
    log::warn(fmt::format("[delete_exhibit] {} 是媒体目录的保留文件夹, 未删除", name));
    return OJson(nullptr);
  }
  fs::path site = *data / "sitepack";
  fs::path target = exhibit_folder_path(*data, name);
  std::error_code ec;
  auto st = fs::status(target, ec);
  // An exhibit whose folder was never created, or is already gone, counts as fully deleted.
  if (ec || !fs::exists(st)) return OJson(nullptr);

  // Another row (an import may have reused a name) still owns the folder: keep its files.
  auto others = c.query_row("SELECT COUNT(*) FROM exhibits WHERE COALESCE(folder_name, project_name) = ?1", name);
  if (!others) return fail(others.error());
  auto count = others->i64(0);
  if (!count) return fail(count.error());
  // COALESCE applies the same fallback as exhibit_folder_name, so rows that reach the folder
  // through their project name count too.
  if (*count > 0) {
    log::info(fmt::format("[delete_exhibit] 文件夹仍被其他展品使用, 已保留: {}", target.string()));
    return OJson(nullptr);
  }

  // A link may lead anywhere; only what really lies below sitepack is ever removed.
  std::error_code cec;
  fs::path site_canon = fs::canonical(site, cec);
  // Skipped after a first failure, so that the second call cannot overwrite the error in cec.
  fs::path target_canon = cec ? fs::path() : fs::canonical(target, cec);
  bool inside = false;
  if (!cec) {
    // With /d/sitepack as the base, /d/sitepack/exhibit_a gives "exhibit_a" and is inside. A link
    // to /d/other gives "../other", and a link to sitepack itself gives ".", so both are refused.
    // The first component is also checked against the reserved names, which catches a link into
    // .assets that the earlier check by name could not see.
    auto rel = target_canon.lexically_relative(site_canon);
    inside =
        !rel.empty() && *rel.begin() != ".." && *rel.begin() != "." && !is_reserved_folder_name(rel.begin()->string());
  }
  if (!inside) {
    log::warn(fmt::format("[delete_exhibit] 文件夹不在媒体目录内, 未删除: {}", target.string()));
    return OJson(nullptr);
  }

  if (!fs::is_directory(st))
    return std::unexpected("删除文件夹失败: " + std::make_error_code(std::errc::not_a_directory).message());
  // Works on the unresolved path: if target is a link, the link is removed and not the directory
  // it leads to.
  fs::remove_all(target, ec);
  if (ec) return std::unexpected("删除文件夹失败: " + ec.message());
  log::info("已删除文件夹: " + target.string());
  return OJson(nullptr);
}

}  // namespace pvq::catalogue
