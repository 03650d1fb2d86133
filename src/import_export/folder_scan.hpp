#pragma once
// Records exhibit and background folders that were copied by hand into `sitepack`.
#include "core/db.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::import_export {

// Rows with this name, or with this folder (folders made through the interface carry a generated
// name that is not the exhibit's project name).
db::Result<std::int64_t> count_exhibits_by_name_or_folder(db::Connection& c, std::string_view name);
db::Result<std::int64_t> count_backgrounds_by_name(db::Connection& c, std::string_view name);

Answer scan_and_import(DbState& db, const AppPaths& paths);

}  // namespace pvq::import_export
