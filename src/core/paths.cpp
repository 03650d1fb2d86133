#include "core/paths.hpp"

#include <cstdlib>

namespace pvq {

AppPaths AppPaths::at(const std::filesystem::path& data_dir) {
  AppPaths p;
  p.data_dir = data_dir;
  p.log_dir = data_dir / "logs";
  return p;
}

AppPaths AppPaths::from_environment() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (xdg && *xdg && xdg[0] == '/') return at(std::filesystem::path(xdg) / kAppIdentifier);
  const char* home = std::getenv("HOME");
  if (home && *home) return at(std::filesystem::path(home) / ".local" / "share" / kAppIdentifier);
  return AppPaths{};
}

std::expected<std::filesystem::path, std::string> AppPaths::data() const {
  if (!data_dir) return std::unexpected(std::string(kUnknownPath));
  return *data_dir;
}
std::expected<std::filesystem::path, std::string> AppPaths::logs() const {
  if (!log_dir) return std::unexpected(std::string(kUnknownPath));
  return *log_dir;
}
std::expected<std::filesystem::path, std::string> AppPaths::sitepack() const {
  if (!data_dir) return std::unexpected(std::string(kUnknownPath));
  return *data_dir / "sitepack";
}
std::expected<std::filesystem::path, std::string> AppPaths::database() const {
  if (!data_dir) return std::unexpected(std::string(kUnknownPath));
  return *data_dir / "pvq.db";
}

}  // namespace pvq
