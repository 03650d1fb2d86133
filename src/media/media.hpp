#pragma once
#include "core/dispatcher.hpp"

namespace pvq::media {

// Registers this module's commands.
void register_commands(CommandTable& table);

}  // namespace pvq::media
