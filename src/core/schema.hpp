#pragma once
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace pvq {

// Data migrations run after the schema exists (the catalogue's legacy migrations).
using DataMigration = std::function<db::Result<void>(db::Connection&)>;

db::Result<bool> column_exists(db::Connection& c, std::string_view table, std::string_view column);
db::Result<void> insert_default_setting(db::Connection& c, std::string_view key, std::string_view value);

// Opens pvq.db and brings its schema up to date; every step is safe to repeat.
db::Result<db::Connection> init_database(const std::filesystem::path& file,
                                         const std::vector<DataMigration>& migrations);

}  // namespace pvq
