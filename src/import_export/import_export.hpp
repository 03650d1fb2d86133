#pragma once
#include "core/dispatcher.hpp"

namespace pvq::import_export {

// Registers the project-directory commands, the folder scan and the full-package transfer.
void register_commands(CommandTable& table);

}  // namespace pvq::import_export
