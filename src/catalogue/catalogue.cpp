#include "catalogue/catalogue.hpp"

// Placeholder until the catalogue module lands: registers nothing, migrates nothing.
namespace pvq::catalogue {
void register_commands(CommandTable&) {}
db::Result<void> migrate_legacy_exhibit_configs(db::Connection&) { return {}; }
db::Result<void> backfill_tpoint_label_font_sizes(db::Connection&) { return {}; }
}  // namespace pvq::catalogue
