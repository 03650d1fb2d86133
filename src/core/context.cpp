/*
 * Gives command bodies the shared database, the check on which local files they may read, and
 * window answers for a process without windows. A check is a closure that returns the canonical
 * path to open or a refusal text. page_reads prefers the check set in the services and otherwise
 * builds one around the data folder.
 */
#include "core/context.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace pvq {

std::expected<std::reference_wrapper<DbState>, std::string> CommandContext::db(std::string_view command) const {
  if (!app_->db)
    return std::unexpected(
        fmt::format("state not managed for field `db` on command `{}`: the database is not open", command));
  return std::ref(*app_->db);
}

ReadCheck reads_within(std::vector<std::filesystem::path> dirs) {
  // Folders and candidates go through the same call, so path_within compares like with like.
  for (auto& d : dirs) d = canonical_or_normal(d);
  return [dirs = std::move(dirs)](const std::filesystem::path& p) -> std::expected<std::filesystem::path, std::string> {
    if (!p.is_absolute()) return std::unexpected(forbidden_path_text(p));
    auto canon = canonical_or_normal(p);
    for (const auto& d : dirs)
      if (path_within(canon, d)) return canon;
    return std::unexpected(forbidden_path_text(p));
  };
}

ReadCheck reads_anywhere() {
  return [](const std::filesystem::path& p) -> std::expected<std::filesystem::path, std::string> {
    return canonical_or_normal(p);
  };
}

ReadCheck CommandContext::page_reads() const {
  if (app_->page_reads) return app_->page_reads;
  auto data = app_->paths.data();
  // Without a data folder the list is empty, so every path is refused.
  return reads_within(data ? std::vector{*data} : std::vector<std::filesystem::path>{});
}

std::expected<void, std::string> HeadlessWindowHost::set_fullscreen(const std::string& label, bool) {
  return std::unexpected(fmt::format("window not found: {}", label));
}
std::expected<void, std::string> HeadlessWindowHost::set_decorations(const std::string& label, bool) {
  return std::unexpected(fmt::format("window not found: {}", label));
}
std::expected<bool, std::string> HeadlessWindowHost::is_fullscreen(const std::string& label) {
  return std::unexpected(fmt::format("window not found: {}", label));
}
void HeadlessWindowHost::exit(int status) {
  // With on_exit set, control returns to the caller; std::exit does not return.
  if (on_exit)
    on_exit(status);
  else
    std::exit(status);
}

}  // namespace pvq
