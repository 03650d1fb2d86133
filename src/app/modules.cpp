/*
 * Gathers what the feature modules offer into one Modules value: their commands go into a shared
 * table, and their migrations and hooks are listed beside it. Each call builds a fresh value.
 */
#include "app/modules.hpp"

#include "catalogue/catalogue.hpp"
#include "core/app_commands.hpp"
#include "diagnostics/diagnostics.hpp"
#include "import_export/export_parts.hpp"
#include "import_export/import_export.hpp"
#include "import_export/pending_apply.hpp"
#include "media/media.hpp"
#include "remote_control/remote_control.hpp"

namespace pvq::app {

namespace {

CommandTable command_table() {
  CommandTable t;
  register_app_commands(t);
  catalogue::register_commands(t);
  media::register_commands(t);
  diagnostics::register_commands(t);
  import_export::register_commands(t);
  remote_control::register_commands(t);
  return t;
}

}  // namespace

// Returned by value, so a caller can pass it to setup_app and then move the commands into its
// Dispatcher.
Modules modules() {
  return Modules{
      .commands = command_table(),
      .migrations = catalogue::data_migrations(),
      .import_hooks = {import_export::apply_pending_import},
      .service_hooks = {diagnostics::sweep_at_startup, import_export::sweep_export_parts_at_startup,
                        remote_control::start_service_at_startup},
  };
}

}  // namespace pvq::app
