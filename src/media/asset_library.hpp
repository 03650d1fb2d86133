#pragma once
// The asset library: rows of asset_library, each one file in sitepack/.assets.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::media {

struct AssetItem {
  std::int64_t id = 0;
  std::string asset_type;
  std::string name;
  std::string original_name;
  std::string file_path;
  std::optional<std::string> preview_path;
  std::int64_t file_size = 0;
  std::string tags;  // the stored JSON array text, unchanged
  std::string created_at;
  std::optional<std::int64_t> group_id;
  std::optional<std::string> group_name;
};

// Keys in declaration order. Every asset answer goes through this one writer.
OJson to_json(const AssetItem& item);

// The statement of one listing and its parameters, in placeholder order.
struct AssetListQuery {
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> params;
};
// "无效的分组筛选参数" for a filter that is neither "all", "ungrouped" nor a signed 64-bit integer.
std::expected<AssetListQuery, std::string> build_list_assets_query(const std::optional<std::string>& asset_type,
                                                                   const std::optional<std::string>& search,
                                                                   const std::optional<std::string>& group_filter);

using FileRemover = std::function<std::expected<void, std::string>(const AppPaths&, std::string_view)>;

Answer list_assets(DbState& db, const std::optional<std::string>& asset_type, const std::optional<std::string>& search,
                   const std::optional<std::string>& group_filter);
Answer rename_asset(DbState& db, std::int64_t id, const std::string& name);
// Files first (failures ignored), the row last; the lock is held only around the two statements.
// `remove` is the project-file removal (tests observe the gap between the two locks through it).
Answer delete_asset(DbState& db, const AppPaths& paths, std::int64_t id, const FileRemover& remove = {});

void register_asset_library_commands(CommandTable& table);

}  // namespace pvq::media
