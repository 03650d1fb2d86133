#pragma once
// Asset groups: named sets of library assets (table asset_groups, asset_library.group_id).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"

namespace pvq::media {

struct AssetGroup {
  std::int64_t id = 0;
  std::string name;
  std::string created_at;
};

OJson to_json(const AssetGroup& g);

// The name of a given group ("分组不存在" / "读取分组失败: ..."); nothing for no group. The caller
// holds the database lock.
std::expected<std::optional<std::string>, std::string> get_asset_group_name(db::Connection& c,
                                                                            std::optional<std::int64_t> group_id);
// "分组名称已存在" for a duplicate name, else "<action>失败: <database text>".
std::string map_group_write_error(const db::Error& e, std::string_view action);

Answer list_asset_groups(DbState& db);
Answer create_asset_group(DbState& db, std::string_view name);
Answer rename_asset_group(DbState& db, std::int64_t id, std::string_view name);
Answer delete_asset_group(DbState& db, std::int64_t id);
Answer move_assets_to_group(DbState& db, const std::vector<std::int64_t>& asset_ids,
                            std::optional<std::int64_t> group_id);

void register_asset_group_commands(CommandTable& table);

}  // namespace pvq::media
