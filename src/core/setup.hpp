#pragma once
#include <expected>
#include <string>

#include "core/context.hpp"

namespace pvq {

// The start-up set-up, run once before any command: data directory, staged import, pvq.db,
// shared state, the start-up full-screen setting of window "main", sitepack and the project
// directory (created and allowed in the local-file protocol). Errors end the start.
std::expected<void, std::string> setup_app(AppServices& app);

// The start-up full-screen flag: true unless startup_fullscreen reads as some text other than "true".
bool read_startup_fullscreen(const std::filesystem::path& db_file);

}  // namespace pvq
