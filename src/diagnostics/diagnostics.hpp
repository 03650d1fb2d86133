#pragma once
#include "core/dispatcher.hpp"

namespace pvq::diagnostics {

// Registers this module's commands.
void register_commands(CommandTable& table);

}  // namespace pvq::diagnostics
