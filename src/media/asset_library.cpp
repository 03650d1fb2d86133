/*
 * Lists, renames and deletes library assets. A listing goes from the optional filters through
 * build_list_assets_query, which builds the SQL text and its parameters in step, to a statement
 * whose rows are turned into JSON one by one. Placeholder numbers, parameter order and column
 * indexes have to agree across these functions, so a change to one needs the others changed too.
 * Deleting works in stages, with the database lock free while files are removed. write_json sets
 * the JSON shape both for listings and for the single asset of asset_answer.
 */
#include "media/asset_library.hpp"

#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/logging.hpp"
#include "media/media_paths.hpp"
#include "media/project_files.hpp"

namespace pvq::media {

namespace {

// asset_from_row reads these columns by position, 0 to 10, so the order here and there must match.
// The LEFT JOIN keeps assets without a group, whose group name comes back as NULL.
constexpr std::string_view kSelectAssets =
    "SELECT asset_library.id, asset_library.asset_type, asset_library.name, asset_library.original_name, "
    "asset_library.file_path, asset_library.preview_path, asset_library.file_size, asset_library.tags, "
    "asset_library.created_at, asset_library.group_id, asset_groups.name FROM asset_library LEFT JOIN asset_groups "
    "ON asset_groups.id = asset_library.group_id";

// A signed decimal i64: an optional sign, then ASCII digits only.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // At least one digit must follow the sign, and a second sign is refused: "-" and "+-5" both give
  // no value.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // std::from_chars accepts a leading '-' but not a '+', so "+12" is parsed as "12" while "-12"
  // keeps its sign.
  std::string_view parsed = s.front() == '+' ? digits : s;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), v);
  // A number outside the signed 64-bit range sets ec, so it is refused and not clamped.
  if (ec != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return v;
}

db::Result<AssetItem> asset_from_row(const db::Statement& st) {
  db::RowReader r(st);
  AssetItem a;
  a.id = r.i64(0);
  a.asset_type = r.text(1);
  a.name = r.text(2);
  a.original_name = r.text(3);
  a.file_path = r.text(4);
  a.preview_path = r.opt_text(5);
  a.file_size = r.i64(6);
  a.tags = r.text(7);
  a.created_at = r.text(8);
  a.group_id = r.opt_i64(9);
  a.group_name = r.opt_text(10);
  return r.finish(std::move(a));
}

}  // namespace

void write_json(JsonWriter& w, const AssetItem& a) {
  w.begin_object()
      .field("id", a.id)
      .field("asset_type", a.asset_type)
      .field("name", a.name)
      .field("original_name", a.original_name)
      .field("file_path", a.file_path)
      .field("preview_path", a.preview_path)
      .field("file_size", a.file_size)
      .field("tags", a.tags)
      .field("created_at", a.created_at)
      .field("group_id", a.group_id)
      .field("group_name", a.group_name)
      .end_object();
}

Answer asset_answer(const AssetItem& item) {
  return write_answer([&](JsonWriter& w) { write_json(w, item); });
}

std::expected<AssetListQuery, std::string> build_list_assets_query(const std::optional<std::string>& asset_type,
                                                                   const std::optional<std::string>& search,
                                                                   const std::optional<std::string>& group_filter) {
  enum class Group { All, Ungrouped, Id } group = Group::All;
  std::int64_t group_id = 0;
  if (group_filter) {
    std::string_view f = trim_ws(*group_filter);
    // A blank filter counts as "all", the same as no filter.
    if (f.empty() || f == "all") {
      group = Group::All;
    } else if (f == "ungrouped") {
      group = Group::Ungrouped;
    } else if (auto id = parse_i64(f)) {
      group = Group::Id;
      group_id = *id;
    } else {
      return std::unexpected("无效的分组筛选参数");
    }
  }

  AssetListQuery q;
  std::vector<std::string> conditions;
  // The next placeholder number follows from the parameters added so far, so a condition must be
  // formatted before its own value is added.
  auto next = [&q] { return q.params.size() + 1; };
  if (asset_type) {
    conditions.push_back(fmt::format("asset_library.asset_type = ?{}", next()));
    q.params.emplace_back(*asset_type);
  }
  if (search) {
    // Not escaped: '%' and '_' typed by the operator act as wildcards.
    const std::string pattern = "%" + *search + "%";
    // The pattern takes three numbers at once, so the first is fixed before any of its values is
    // added. With an asset type, a search and group 7, the type is ?1, the pattern ?2 to ?4 and
    // the group ?5; without the type, the pattern starts at ?1.
    const auto n = next();
    // The parentheses keep the three ORs together. AND binds tighter, so without them a match on
    // original_name would get past the asset type filter.
    conditions.push_back(fmt::format(
        "(asset_library.name LIKE ?{} OR asset_library.original_name LIKE ?{} OR asset_library.tags LIKE ?{})", n,
        n + 1, n + 2));
    for (int k = 0; k < 3; ++k) q.params.emplace_back(pattern);
  }
  if (group == Group::Ungrouped) {
    conditions.emplace_back("asset_library.group_id IS NULL");
  } else if (group == Group::Id) {
    conditions.push_back(fmt::format("asset_library.group_id = ?{}", next()));
    q.params.emplace_back(group_id);
  }
  q.sql = kSelectAssets;
  if (!conditions.empty()) q.sql += " WHERE " + fmt::format("{}", fmt::join(conditions, " AND "));
  q.sql += " ORDER BY asset_library.created_at DESC";
  return q;
}

Answer list_assets(DbState& db, const std::optional<std::string>& asset_type, const std::optional<std::string>& search,
                   const std::optional<std::string>& group_filter) {
  // The lock is held until the last row is written, since the statement steps on its connection.
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto q = build_list_assets_query(asset_type, search, group_filter);
  if (!q) return std::unexpected(q.error());
  auto st = lock->conn().prepare(q->sql);
  if (!st) return db::fail(st.error());
  int pos = 0;
  for (const auto& p : q->params) {
    // Parameter positions in SQLite start at 1, hence the increment before the bind.
    auto b = std::visit([&](const auto& v) { return st->bind(++pos, v); }, p);
    if (!b) return db::fail(b.error());
  }
  // Each row is written as soon as it is read: the list is never held as documents.
  return write_answer([&](JsonWriter& w) -> std::expected<void, std::string> {
    w.begin_array();
    for (;;) {
      auto has = st->step();
      if (!has) return std::unexpected(std::move(has.error().message));
      if (!*has) break;
      auto item = asset_from_row(*st);
      if (!item) return std::unexpected(std::move(item.error().message));
      write_json(w, *item);
    }
    w.end_array();
    return {};
  });
}

Answer rename_asset(DbState& db, std::int64_t id, const std::string& name) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto changed = lock->conn().execute("UPDATE asset_library SET name = ?1 WHERE id = ?2", name, id);
  if (!changed) return db::fail(changed.error());
  if (*changed == 0) return std::unexpected("资产不存在");
  return OJson(nullptr);
}

Answer delete_asset(DbState& db, const AppPaths& paths, std::int64_t id, const FileRemover& remover) {
  // Both branches give a temporary, which the const reference keeps alive until the function ends.
  const FileRemover& remove = remover ? remover : FileRemover(delete_project_file);
  std::string asset_type, file_path;
  std::optional<std::string> preview_path;
  {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    auto row =
        lock->conn().query_row("SELECT asset_type, file_path, preview_path FROM asset_library WHERE id = ?1", id);
    if (!row) return std::unexpected("资产不存在: " + row.error().message);
    db::RowReader r(*row);
    asset_type = r.text(0);
    file_path = r.text(1);
    preview_path = r.opt_text(2);
    if (auto ok = r.finish(0); !ok) return std::unexpected("资产不存在: " + ok.error().message);
  }

  // Each removal may fail (already gone, outside sitepack): the next one runs regardless.
  (void)remove(paths, file_path);
  // The row names only the GLB, so the path of a ".blend" beside it is derived: "chair.glb" gives
  // "chair.blend".
  if (asset_type == "model" && is_glb_path(file_path)) (void)remove(paths, replace_extension_text(file_path, "blend"));
  if (preview_path) (void)remove(paths, *preview_path);

  {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    // With the row deleted last, a failure here leaves the asset listed and the delete can be run
    // again. The number of deleted rows is not checked, so a row that went away between the two
    // locks still counts as success.
    if (auto r = lock->conn().execute("DELETE FROM asset_library WHERE id = ?1", id); !r)
      return std::unexpected("删除资产记录失败: " + r.error().message);
  }
  log::info(fmt::format("[delete_asset] 已删除资产 id={}", id));
  return OJson(nullptr);
}

void register_asset_library_commands(CommandTable& t) {
  t.add_db("list_assets", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(asset_type, a.opt_text("assetType"));
    PVQ_TAKE(search, a.opt_text("search"));
    PVQ_TAKE(group_filter, a.opt_text("groupFilter"));
    return list_assets(db, asset_type, search, group_filter);
  });
  t.add_db("rename_asset", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    PVQ_TAKE(name, a.text("name"));
    return rename_asset(db, id, name);
  });
  t.add_db("delete_asset", CommandKind::Task, [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    // No remover is passed, so delete_project_file does the removals.
    return delete_asset(db, ctx.paths(), id);
  });
}

}  // namespace pvq::media
