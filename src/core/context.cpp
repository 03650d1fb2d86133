#include "core/context.hpp"

#include <cstdlib>
#include <fmt/format.h>

namespace pvq {

std::expected<std::reference_wrapper<DbState>, std::string> CommandContext::db(std::string_view command) const {
  if (!app_->db)
    return std::unexpected(fmt::format(
        "state not managed for field `db` on command `{}`: the database is not open", command));
  return std::ref(*app_->db);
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
  if (on_exit)
    on_exit(status);
  else
    std::exit(status);
}

}  // namespace pvq
