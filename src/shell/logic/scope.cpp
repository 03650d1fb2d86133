/*
 * Decides which paths may be served, read or written. Allowed folders and files are stored in
 * resolved form, and each check resolves the requested path the same way before comparing, so a
 * link inside an allowed folder is judged by where it leads. Callers should use the returned path,
 * since that is the one checked.
 */
#include "shell/logic/scope.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace pvq::shell {

namespace fs = std::filesystem;

namespace {

bool has_dot_dot(const fs::path& p) {
  // Compares whole components, so a name like `a..b` passes.
  return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

}  // namespace

void PathSet::allow_dir(const fs::path& dir) {
  // Resolved before locking, so file system access does not hold up other users of the set.
  auto c = canonical_or_normal(dir);
  std::lock_guard lk(mu_);
  if (std::find(dirs_.begin(), dirs_.end(), c) == dirs_.end()) dirs_.push_back(std::move(c));
}

void PathSet::allow_file(const fs::path& file) {
  auto c = canonical_or_normal(file);
  std::lock_guard lk(mu_);
  if (std::find(files_.begin(), files_.end(), c) == files_.end()) files_.push_back(std::move(c));
}

bool PathSet::contains(const fs::path& canon) const {
  std::lock_guard lk(mu_);
  for (const auto& d : dirs_)
    if (path_within(canon, d)) return true;
  return std::find(files_.begin(), files_.end(), canon) != files_.end();
}

std::vector<fs::path> PathSet::dirs() const {
  std::lock_guard lk(mu_);
  return dirs_;
}

std::expected<fs::path, AssetScope::Refusal> AssetScope::resolve(const fs::path& requested) const {
  // `..` is refused before resolving, since behind a link it can lead elsewhere than the text
  // suggests.
  if (!requested.is_absolute() || has_dot_dot(requested)) return std::unexpected(Refusal::Forbidden);
  std::error_code ec;
  fs::path canon = fs::canonical(requested, ec);
  if (ec) {
    // Only admit that a file is missing where the page may look.
    return std::unexpected(set_.contains(canonical_or_normal(requested)) ? Refusal::NotFound : Refusal::Forbidden);
  }
  if (!set_.contains(canon)) return std::unexpected(Refusal::Forbidden);
  // A folder or device inside the scope is reported as missing.
  if (!fs::is_regular_file(canon, ec)) return std::unexpected(Refusal::NotFound);
  return canon;
}

// Resolved once, like the allowed folders: every write check compares against it.
FileScope::FileScope(const fs::path& data_dir)
    : data_dir_(data_dir.empty() ? fs::path() : canonical_or_normal(data_dir)) {}

bool FileScope::is_protected(const fs::path& canon) const {
  // Without a data folder nothing is protected; the joined path below would otherwise be a
  // relative one.
  if (data_dir_.empty()) return false;
  if (path_within(canon, data_dir_ / ".pending_import")) return true;
  // The prefix also covers siblings such as `pvq.db-wal`, but only directly in the data folder.
  if (canon.parent_path() == data_dir_ && canon.filename().string().starts_with("pvq.db")) return true;
  return false;
}

std::expected<fs::path, std::string> FileScope::check_read(const fs::path& p) const {
  if (!p.is_absolute() || has_dot_dot(p)) return std::unexpected(forbidden_path_text(p));
  fs::path canon = canonical_or_normal(p);
  if (!set_.contains(canon)) return std::unexpected(forbidden_path_text(p));
  return canon;
}

std::expected<fs::path, std::string> FileScope::check_write(const fs::path& p) const {
  // A path ending in `/` or `/.` names no file to write.
  if (!p.is_absolute() || has_dot_dot(p) || !p.has_filename() || p.filename() == ".")
    return std::unexpected(forbidden_path_text(p));
  fs::path canon = canonical_or_normal(p);
  if (!set_.contains(canon) || is_protected(canon)) return std::unexpected(forbidden_path_text(p));
  return canon;
}

}  // namespace pvq::shell
