#include "core/settings.hpp"

#include <cstdlib>
#include <mutex>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace pvq {

namespace {

// Length of the Unicode white-space character at s[i], 0 when none.
std::size_t ws_len(std::string_view s, std::size_t i) {
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = u(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xa0)) return 2;
  if (c == 0xe1 && i + 2 < s.size() && u(i + 1) == 0x9a && u(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && i + 2 < s.size()) {
    unsigned char b = u(i + 1), d = u(i + 2);
    if (b == 0x80 && ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
    if (b == 0x81 && d == 0x9f) return 3;  // U+205F
  }
  if (c == 0xe3 && i + 2 < s.size() && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends at s[end-1], 0 when none.
std::size_t ws_len_back(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    std::size_t start = end - n;
    if (ws_len(s, start) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view trim_ws(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    auto n = ws_len(s, b);
    if (!n) break;
    b += n;
  }
  std::size_t e = s.size();
  while (e > b) {
    auto n = ws_len_back(s, e);
    if (!n) break;
    e -= n;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim_ws(s).empty(); }

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    if (auto n = ws_len(s, i)) {
      if (i > start) out.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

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
  if (s.empty() || s.size() > 5) return kDefaultHttpPort;
  unsigned v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return kDefaultHttpPort;
    v = v * 10 + static_cast<unsigned>(ch - '0');
  }
  if (v == 0 || v > 65535) return kDefaultHttpPort;
  return static_cast<std::uint16_t>(v);
}

RemoteControlConfig load_remote_control_config(db::Connection& c) {
  RemoteControlConfig cfg;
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
  for (const auto& part : p)
    if (part == "..") return std::unexpected(std::string("含 .. 路径段"));
  if (v.empty() || v[0] != '/') p = data_dir / p;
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
