#pragma once
// What the program's modules hand to core: core runs these but knows none of the modules, so it
// links on its own. src/app builds the value; the program, pvq-invoke, tests and benches pass it in.
#include <vector>

#include "core/dispatcher.hpp"
#include "core/schema.hpp"
#include "core/setup.hpp"

namespace pvq {

struct Modules {
  CommandTable commands;                          // every command of every module
  std::vector<DataMigration> migrations;          // run by init_database, in order
  std::vector<StartupImportHook> import_hooks;    // run before pvq.db is opened, in order
  std::vector<StartupServiceHook> service_hooks;  // run at the end of set-up, in order
};

}  // namespace pvq
