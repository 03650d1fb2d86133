#pragma once
// The one place that knows every module: their commands, migrations and start-up hooks.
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

std::vector<StartupImportHook> startup_import_hooks();
std::vector<StartupServiceHook> startup_service_hooks();

}  // namespace pvq
