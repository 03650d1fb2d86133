/*
 * Lists, creates, renames and deletes asset groups and moves assets between them, answering with
 * JSON or an error text for the user. A command handler takes its arguments, and the function
 * behind it holds the database lock until it returns, so no other holder of that lock can come
 * between a check and the write that depends on it. Deleting and moving change several rows, so
 * they run in a transaction that counts only once it is committed. get_asset_group_name is the
 * shared lookup and takes no lock itself.
 */
#include "media/asset_groups.hpp"

#include <fmt/format.h>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/db_rows.hpp"

namespace pvq::media {

namespace {

constexpr std::string_view kEmptyName = "分组名称不能为空";
constexpr std::string_view kNoGroup = "分组不存在";

// Puts the database text directly after the prefix, so the prefix has to bring its own separator.
std::unexpected<std::string> failed(std::string_view prefix, const db::Error& e) {
  return std::unexpected(fmt::format("{}{}", prefix, e.message));
}

}  // namespace

OJson to_json(const AssetGroup& g) {
  OJson o = OJson::object();
  o["id"] = g.id;
  o["name"] = g.name;
  o["created_at"] = g.created_at;
  return o;
}

std::expected<std::optional<std::string>, std::string> get_asset_group_name(db::Connection& c,
                                                                            std::optional<std::int64_t> group_id) {
  // No group is a valid answer and not an error: it yields an empty optional without a query,
  // which lets move_assets_to_group take assets out of their groups.
  if (!group_id) return std::optional<std::string>();
  auto row = c.query_row("SELECT name FROM asset_groups WHERE id = ?1", *group_id);
  if (!row) {
    // Only a missing row means that the group does not exist; other database errors keep their own
    // text.
    if (db::is_no_rows(row.error())) return std::unexpected(std::string(kNoGroup));
    return failed("读取分组失败: ", row.error());
  }
  auto name = row->text(0);
  if (!name) return failed("读取分组失败: ", name.error());
  return std::optional<std::string>(std::move(*name));
}

std::string map_group_write_error(const db::Error& e, std::string_view action) {
  // The duplicate is recognised by SQLite's message text, so this depends on that exact wording.
  if (e.message.find("UNIQUE constraint failed") != std::string::npos) return "分组名称已存在";
  return fmt::format("{}失败: {}", action, e.message);
}

Answer list_asset_groups(DbState& db) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto groups = db::read_rows<AssetGroup>(lock->conn(), "SELECT id, name, created_at FROM asset_groups ORDER BY id ASC",
                                          [](const db::Statement& st) {
                                            db::RowReader r(st);
                                            AssetGroup g{r.i64(0), r.text(1), r.text(2)};
                                            return r.finish(std::move(g));
                                          });
  if (!groups) return failed("读取分组列表失败: ", groups.error());
  OJson out = OJson::array();
  for (const auto& g : *groups) out.push_back(to_json(g));
  return out;
}

Answer create_asset_group(DbState& db, std::string_view raw_name) {
  // Trimming comes before the empty check, so a name made only of blanks is refused and " Chair "
  // is stored as "Chair".
  std::string name(trim_ws(raw_name));
  if (name.empty()) return std::unexpected(std::string(kEmptyName));
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto& c = lock->conn();
  if (auto r = c.execute("INSERT INTO asset_groups (name) VALUES (?1)", name); !r)
    return std::unexpected(map_group_write_error(r.error(), "创建分组"));
  // This id belongs to the latest insert on the connection, so it must be read before the lock is
  // released.
  const std::int64_t id = c.last_insert_rowid();
  // The INSERT gives only the name; created_at is filled in by the database and read back for the
  // answer.
  auto row = c.query_row("SELECT created_at FROM asset_groups WHERE id = ?1", id);
  if (!row) return failed("读取分组创建时间失败: ", row.error());
  auto created = row->text(0);
  if (!created) return failed("读取分组创建时间失败: ", created.error());
  return to_json(AssetGroup{id, std::move(name), std::move(*created)});
}

Answer rename_asset_group(DbState& db, std::int64_t id, std::string_view raw_name) {
  std::string name(trim_ws(raw_name));
  if (name.empty()) return std::unexpected(std::string(kEmptyName));
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto changed = lock->conn().execute("UPDATE asset_groups SET name = ?1 WHERE id = ?2", name, id);
  if (!changed) return std::unexpected(map_group_write_error(changed.error(), "重命名分组"));
  // SQLite counts the rows the WHERE matched, even when the value stays the same, so zero means
  // that no group has this id and not that the name was unchanged.
  if (*changed == 0) return std::unexpected(std::string(kNoGroup));
  return OJson(nullptr);
}

Answer delete_asset_group(DbState& db, std::int64_t id) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto& c = lock->conn();
  // Checked first because the UPDATE and DELETE below would also succeed, changing nothing, for an
  // unknown id.
  if (auto row = c.query_row("SELECT id FROM asset_groups WHERE id = ?1", id); !row) {
    if (db::is_no_rows(row.error())) return std::unexpected(std::string(kNoGroup));
    return failed("读取分组失败: ", row.error());
  }
  // Members are ungrouped and the group removed together, or neither (rolled back on return).
  auto tx = db::Transaction::begin(c);
  if (!tx) return failed("删除分组失败: ", tx.error());
  if (auto r = c.execute("UPDATE asset_library SET group_id = NULL WHERE group_id = ?1", id); !r)
    return failed("重置资产分组失败: ", r.error());
  if (auto r = c.execute("DELETE FROM asset_groups WHERE id = ?1", id); !r) return failed("删除分组失败: ", r.error());
  if (auto r = tx->commit(); !r) return failed("删除分组失败: ", r.error());
  return OJson(nullptr);
}

Answer move_assets_to_group(DbState& db, const std::vector<std::int64_t>& asset_ids,
                            std::optional<std::int64_t> group_id) {
  // An empty list succeeds at once, before the group is looked up, so an unknown group_id gives no
  // error in that case.
  if (asset_ids.empty()) return OJson(nullptr);
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto& c = lock->conn();
  if (auto g = get_asset_group_name(c, group_id); !g) return std::unexpected(g.error());
  auto tx = db::Transaction::begin(c);
  if (!tx) return failed("移动资产失败: ", tx.error());
  auto st = c.prepare("UPDATE asset_library SET group_id = ?1 WHERE id = ?2");
  if (!st) return failed("移动资产失败: ", st.error());
  for (std::int64_t asset : asset_ids) {
    if (auto b = st->bind_all(group_id, asset); !b) return failed("移动资产失败: ", b.error());
    if (auto r = st->run(); !r) return failed("移动资产失败: ", r.error());
    // One unknown id cancels the whole move. With ids 4 and 9, where 9 does not exist, asset 4 has
    // already been updated, but this return leaves the transaction uncommitted and that update is
    // rolled back.
    if (c.changes() == 0) return std::unexpected(fmt::format("资产不存在: {}", asset));
    (void)st->reset();
  }
  *st = db::Statement();
  if (auto r = tx->commit(); !r) return failed("移动资产失败: ", r.error());
  return OJson(nullptr);
}

void register_asset_group_commands(CommandTable& t) {
  t.add_db("list_asset_groups", CommandKind::Sync,
           [](CommandContext&, DbState& db, const ArgReader&) -> Answer { return list_asset_groups(db); });
  t.add_db("create_asset_group", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(name, a.text("name"));
    return create_asset_group(db, name);
  });
  t.add_db("rename_asset_group", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    PVQ_TAKE(name, a.text("name"));
    return rename_asset_group(db, id, name);
  });
  t.add_db("delete_asset_group", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return delete_asset_group(db, id);
  });
  t.add_db("move_assets_to_group", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(ids, a.i64_list("assetIds"));
    // groupId is optional: leaving it out ungroups the listed assets.
    PVQ_TAKE(group, a.opt_i64("groupId"));
    return move_assets_to_group(db, ids, group);
  });
}

}  // namespace pvq::media
