#pragma once
#include "core/dispatcher.hpp"

namespace pvq {

// init_app, get_app_version, set_fullscreen, is_fullscreen, exit_application, get_setting, set_setting.
void register_app_commands(CommandTable& table);

// Bodies (plain functions, testable without a window).
std::expected<void, std::string> init_app(const AppPaths& paths);
Answer get_setting(DbState& db, const std::string& key);
Answer set_setting(DbState& db, const std::string& key, const std::string& value);

}  // namespace pvq
