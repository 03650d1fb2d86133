#pragma once
// The settings store and the helpers other modules read settings through. None of the readers
// fails: a database problem gives their defaults.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"

namespace pvq {

struct RemoteControlConfig {
  bool enabled = false;
  std::string device_name;
  std::uint16_t http_port = 3902;
};

inline constexpr std::uint16_t kDefaultHttpPort = 3902;

std::optional<std::string> load_setting(db::Connection& c, std::string_view key);
RemoteControlConfig load_remote_control_config(db::Connection& c);
// The project folder: the stored one, or `sitepack` below the data folder when none is stored or
// the stored one is refused (see project_dir_from_value). `refusal`, when given, receives why.
std::filesystem::path resolve_project_dir(db::Connection& c, const std::filesystem::path& data_dir,
                                          std::optional<std::string>* refusal = nullptr);
// The project folder a stored value names ("sitepack" when none), or why it may not be one: a
// ".." component, or a folder too wide to open to the page. Any value not starting with '/'
// ("D:\Show" too) lies below the data folder.
std::expected<std::filesystem::path, std::string> project_dir_from_value(const std::optional<std::string>& value,
                                                                         const std::filesystem::path& data_dir);
// "+8080" -> 8080; anything else that is not 1..65535 in decimal -> 3902.
std::uint16_t parse_http_port(const std::optional<std::string>& value);

// The "version" of the compiled-in configuration; "1.0.0" when missing or blank.
const std::string& embedded_config_version();
// Parses a configuration text by the same rule (tests).
std::string config_version_of(std::string_view config_text);
// The compiled-in configuration text.
std::string_view embedded_config_json();

// COMPUTERNAME, else HOSTNAME, untrimmed; "PVQ Show" when unset or blank.
std::string default_device_name();

}  // namespace pvq
