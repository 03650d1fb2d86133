#pragma once
// Exhibit records: listing, saving, order, flags and the default exhibit.
#include <cstdint>
#include <vector>

#include "catalogue/records.hpp"
#include "core/context.hpp"
#include "core/json.hpp"

namespace pvq::catalogue {

inline constexpr std::string_view kExhibitMissing = "展品不存在";

// Whether a row with this id exists.
db::Result<bool> exhibit_exists(db::Connection& c, std::int64_t id);

// The four item types a new exhibit may have.
bool is_accepted_item_type(std::string_view type);

Answer get_exhibits(DbState& db, const AppPaths& paths);
Answer save_exhibit(DbState& db, const AppPaths& paths, const ExhibitItem& item);
Answer update_exhibit_orders(DbState& db, const std::vector<ExhibitSortUpdate>& orders);
Answer set_exhibit_enabled(DbState& db, std::int64_t id, bool enabled);
Answer set_exhibit_loop_enabled(DbState& db, std::int64_t id, bool enabled);
Answer clear_exhibit_preview(DbState& db, std::int64_t id);
Answer set_default_exhibit(DbState& db, std::int64_t id);
Answer get_default_exhibit(DbState& db);

}  // namespace pvq::catalogue
