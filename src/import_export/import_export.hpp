#pragma once
#include "core/dispatcher.hpp"

namespace pvq::import_export {

// Registers the project-directory commands and the folder scan.
void register_commands(CommandTable& table);

}  // namespace pvq::import_export
