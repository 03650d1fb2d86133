#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"

namespace pvq {

// A staged-import step run before pvq.db is opened: nothing, a message to log, or an error.
using StartupImportHook =
    std::function<std::expected<std::optional<std::string>, std::string>(const std::filesystem::path& data_dir)>;
// Work started at the end of set-up (services that apply saved settings).
using StartupServiceHook = std::function<void(AppServices&)>;

struct Modules;

// The start-up set-up, run once before any command: data directory, staged import, pvq.db,
// shared state, the start-up full-screen setting of window "main", sitepack and the project
// directory (created and allowed in the local-file protocol). Errors end the start. The modules give
// the import hooks, the migrations and the service hooks.
std::expected<void, std::string> setup_app(AppServices& app, const Modules& modules);

// The start-up full-screen flag: true unless startup_fullscreen reads as some text other than "true".
bool read_startup_fullscreen(const std::filesystem::path& db_file);

}  // namespace pvq
