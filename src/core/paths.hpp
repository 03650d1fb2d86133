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

// True when `p` is `base` or lies below it, comparing whole components (both lexically normal).
bool path_within(const std::filesystem::path& p, const std::filesystem::path& base);

// The canonical form when the path exists (a missing tail kept as written); the lexically
// normal absolute form otherwise. Never with a trailing separator.
std::filesystem::path canonical_or_normal(const std::filesystem::path& p);

// Why a folder may not be opened to the page as a whole, or nothing: the file-system root, the
// home folder or a folder that holds it, the data folder or a folder that holds it (pvq.db
// would be readable). Compared canonically.
std::optional<std::string> too_wide_for_page(const std::filesystem::path& dir, const std::filesystem::path& data_dir);

// The refusal of a path outside what the page may reach.
std::string forbidden_path_text(const std::filesystem::path& p);

}  // namespace pvq
