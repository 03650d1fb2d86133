/*
 * Works out where the application keeps its data and judges which folders are too broad to open to
 * the page. The folder getters only join names onto data_dir or log_dir and answer an error text
 * when that folder is unknown. The width check first brings both sides to canonical form, then
 * compares them component by component.
 */
#include "core/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace pvq {

AppPaths AppPaths::at(const std::filesystem::path& data_dir) {
  AppPaths p;
  p.data_dir = data_dir;
  p.log_dir = data_dir / "logs";
  return p;
}

// An empty variable counts as unset. With neither variable usable both folders stay empty, and the
// getters then report the unknown path.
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

namespace {

namespace fs = std::filesystem;

// Components of a path without the empty one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  // Iterating "/a/b/" gives "/", "a", "b" and an empty last part; dropping that part makes it
  // equal to "/a/b".
  std::vector<fs::path> out;
  for (const auto& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

}  // namespace

// Whole components keep "/data/app2" from counting as inside "/data/app", which a text prefix test
// would allow. An empty base contains nothing. The size test must come first, since std::equal
// reads as many parts of p as base has.
bool path_within(const fs::path& p, const fs::path& base) {
  auto pc = components(p);
  auto bc = components(base);
  if (bc.empty() || bc.size() > pc.size()) return false;
  return std::equal(bc.begin(), bc.end(), pc.begin());
}

// Does not fail: if the path cannot be made absolute it goes on as given, and if it cannot be
// resolved the lexical form is returned.
fs::path canonical_or_normal(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  auto canon = fs::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal();
  // weakly_canonical keeps a trailing separator; scope entries never carry one.
  if (!canon.has_filename() && canon.has_parent_path() && canon != canon.root_path()) canon = canon.parent_path();
  return canon;
}

// The tested folder is the base here: with a home of /home/u, both /home/u and /home are refused,
// while /home/u/shows passes. An empty data_dir skips the last test.
std::optional<std::string> too_wide_for_page(const fs::path& dir, const fs::path& data_dir) {
  fs::path canon = canonical_or_normal(dir);
  if (canon == canon.root_path()) return "文件系统根目录";
  const char* home = std::getenv("HOME");
  if (home && *home && path_within(canonical_or_normal(home), canon)) return "主目录或其上级目录";
  if (!data_dir.empty() && path_within(canonical_or_normal(data_dir), canon)) return "应用数据目录或其上级目录";
  return std::nullopt;
}

std::string forbidden_path_text(const fs::path& p) {
  return "forbidden path: " + p.string() + ", it is outside the file access scope of this window";
}

}  // namespace pvq
