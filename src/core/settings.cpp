/*
 * Reads values from the settings table and turns them into configuration the program can use.
 * load_setting reduces a failed query, a missing row and a missing text alike to "no value", and
 * the readers built on it put their own default there. The project folder is chosen in two steps:
 * resolve_project_dir fetches the stored text and project_dir_from_value judges it without
 * touching the database.
 */
#include "core/settings.hpp"

#include <cstdlib>
#include <mutex>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace pvq {

std::optional<std::string> load_setting(db::Connection& c, std::string_view key) {
  auto st = c.prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return std::nullopt;
  if (!st->bind(1, key)) return std::nullopt;
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  auto v = st->opt_text(0);
  if (!v) return std::nullopt;
  return *v;
}

std::uint16_t parse_http_port(const std::optional<std::string>& value) {
  if (!value) return kDefaultHttpPort;
  std::string_view s = *value;
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return kDefaultHttpPort;
  // Checking the range after each digit stops a long number before it can overflow: "65536" is
  // refused at its last digit, while "0080" gives 80. Zero passes the loop and is caught after it.
  unsigned v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return kDefaultHttpPort;
    v = v * 10 + static_cast<unsigned>(ch - '0');
    if (v > 65535) return kDefaultHttpPort;  // leading zeros are fine, a larger value is not
  }
  if (v == 0 || v > 65535) return kDefaultHttpPort;
  return static_cast<std::uint16_t>(v);
}

RemoteControlConfig load_remote_control_config(db::Connection& c) {
  RemoteControlConfig cfg;
  // Only the exact text "true" enables it; a missing setting or "TRUE" compares unequal and leaves
  // it off.
  cfg.enabled = load_setting(c, "remote_control_enabled") == std::optional<std::string>("true");
  auto name = load_setting(c, "remote_control_device_name");
  cfg.device_name = (name && !is_blank(*name)) ? *name : default_device_name();
  cfg.http_port = parse_http_port(load_setting(c, "remote_control_http_port"));
  return cfg;
}

std::expected<std::filesystem::path, std::string> project_dir_from_value(const std::optional<std::string>& value,
                                                                         const std::filesystem::path& data_dir) {
  std::string v = value.value_or("sitepack");
  std::filesystem::path p(v);
  // Whole components are compared, so "a..b" passes and "x/../y" is refused. This runs before the
  // join, so the data folder's own path is not examined.
  for (const auto& part : p)
    if (part == "..") return std::unexpected(std::string("含 .. 路径段"));
  if (v.empty() || v[0] != '/') p = data_dir / p;
  // Tested after the join, so relative and absolute values meet the same limit.
  if (auto wide = too_wide_for_page(p, data_dir)) return std::unexpected(*wide);
  return p;
}

std::filesystem::path resolve_project_dir(db::Connection& c, const std::filesystem::path& data_dir,
                                          std::optional<std::string>* refusal) {
  std::optional<std::string> value;
  if (auto st = c.query_row("SELECT value FROM settings WHERE key = 'project_dir'")) {
    if (auto t = st->text(0)) value = *t;  // NULL or a non-text value counts as missing
  }
  auto p = project_dir_from_value(value, data_dir);
  if (p) return *p;
  if (refusal) *refusal = p.error();
  // The caller's `refusal` is written only when a value is refused, so it should be empty
  // beforehand.
  return data_dir / "sitepack";
}

std::string config_version_of(std::string_view config_text) {
  try {
    auto j = Json::parse(config_text);
    if (j.is_object()) {
      auto it = j.find("version");
      if (it != j.end() && it->is_string() && !is_blank(it->get_ref<const std::string&>()))
        return it->get<std::string>();
    }
  } catch (const std::exception&) {
  }
  return "1.0.0";
}

const std::string& embedded_config_version() {
  // Parsed once, on the first call; the returned reference stays valid afterwards.
  static const std::string v = config_version_of(embedded_config_json());
  return v;
}

std::string default_device_name() {
  // A value that is not UTF-8 counts as unset; a set but blank COMPUTERNAME ends the search.
  auto read = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v && is_valid_utf8(v) ? v : nullptr;
  };
  const char* v = read("COMPUTERNAME");
  if (!v) v = read("HOSTNAME");
  if (!v || is_blank(v)) return "PVQ Show";
  return v;
}

}  // namespace pvq
