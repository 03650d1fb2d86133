#pragma once
// Background records: the image or video behind the exhibits.
#include <cstdint>

#include "catalogue/records.hpp"
#include "core/context.hpp"
#include "core/json.hpp"

namespace pvq::catalogue {

inline constexpr std::string_view kBackgroundMissing = "背景不存在";

Answer get_backgrounds(DbState& db, const AppPaths& paths);
Answer save_background(DbState& db, const BackgroundItem& item);
Answer delete_background(DbState& db, std::int64_t id);

}  // namespace pvq::catalogue
