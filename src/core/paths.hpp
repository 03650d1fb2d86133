#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace pvq {

inline constexpr std::string_view kAppIdentifier = "com.vlmr.pvq";
inline constexpr std::string_view kUnknownPath = "unknown path";

// The application's folders. Resolving creates nothing.
struct AppPaths {
  std::optional<std::filesystem::path> data_dir;  // $XDG_DATA_HOME/com.vlmr.pvq
  std::optional<std::filesystem::path> log_dir;   // <data dir>/logs

  // From XDG_DATA_HOME, else HOME/.local/share; neither gives no directory ("unknown path").
  static AppPaths from_environment();
  static AppPaths at(const std::filesystem::path& data_dir);

  std::expected<std::filesystem::path, std::string> data() const;
  std::expected<std::filesystem::path, std::string> logs() const;
  std::expected<std::filesystem::path, std::string> sitepack() const;
  std::expected<std::filesystem::path, std::string> database() const;
};

}  // namespace pvq
