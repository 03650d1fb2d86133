#pragma once
#include "core/dispatcher.hpp"

namespace pvq::diagnostics {

// Registers this module's commands.
void register_commands(CommandTable& table);

// Start-up work: removes the temporary files that killed log trims left behind.
void sweep_at_startup(AppServices& app);

}  // namespace pvq::diagnostics
