#include "app/modules.hpp"

#include "catalogue/catalogue.hpp"
#include "core/app_commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "import_export/import_export.hpp"
#include "media/media.hpp"
#include "remote_control/remote_control.hpp"

namespace pvq {

CommandTable build_command_table() {
  CommandTable t;
  register_app_commands(t);
  catalogue::register_commands(t);
  media::register_commands(t);
  diagnostics::register_commands(t);
  import_export::register_commands(t);
  remote_control::register_commands(t);
  return t;
}

std::vector<DataMigration> data_migrations() {
  return {catalogue::migrate_legacy_exhibit_configs, catalogue::backfill_tpoint_label_font_sizes};
}

std::vector<StartupImportHook> startup_import_hooks() { return {}; }
std::vector<StartupServiceHook> startup_service_hooks() { return {remote_control::start_service_at_startup}; }

}  // namespace pvq
