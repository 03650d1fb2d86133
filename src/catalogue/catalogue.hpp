#pragma once
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "core/schema.hpp"

namespace pvq::catalogue {

// Registers every exhibit and background command.
void register_commands(CommandTable& table);

// Data migrations run by init_database on every start.
db::Result<void> migrate_legacy_exhibit_configs(db::Connection& c);
db::Result<void> backfill_tpoint_label_font_sizes(db::Connection& c);
// Both of them, in the order they run.
std::vector<DataMigration> data_migrations();

}  // namespace pvq::catalogue
