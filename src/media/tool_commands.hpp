#pragma once
#include "core/dispatcher.hpp"

namespace pvq::media {

// The Blender and FFmpeg commands. Those that start a child run as tasks: they never hold the
// command worker, and they take the database lock only around their own statements.
void register_tool_commands(CommandTable& table);

}  // namespace pvq::media
