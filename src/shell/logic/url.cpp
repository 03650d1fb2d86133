/*
 * Converts between local paths and asset URLs, and decides which URLs count as pages of the
 * program. Both path directions work one slash-separated segment at a time, so percent coding
 * never has to tell a separator from data. A window URL with a scheme or a leading `//` must
 * already lie in the page origin; the rest is joined to it.
 */
#include "shell/logic/url.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

#include <cctype>

namespace pvq::shell {

namespace {

// The colon counts only when nothing but scheme characters precede it: `mailto:x` has a scheme,
// while `index.html#/a:b` stops at `#` and is relative.
bool starts_with_scheme(std::string_view url) {
  // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must be there: in `%4` i + 2 equals the size, 2, so it is refused, while `%41`
    // gives 4 * 16 + 1 = 65, an `A`.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

std::string percent_encode_component(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // Unsigned, so byte 0xE4 gives indexes 14 and 4, `%E4`; a negative char would index outside
  // kHex.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
        c == '(' || c == ')') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::expected<std::filesystem::path, std::string> asset_url_path_to_file(std::string_view url_path) {
  if (url_path.empty() || url_path[0] != '/') return std::unexpected("the path is not absolute");
  std::string out;
  std::size_t pos = 1;
  // The `<=` lets a trailing slash yield one last empty segment, so `/a/` stays `/a/`.
  while (pos <= url_path.size()) {
    std::size_t end = url_path.find('/', pos);
    if (end == std::string_view::npos) end = url_path.size();
    // Splitting comes before decoding, so an escaped `%2F` is still inside its segment and gets
    // refused below.
    auto seg = percent_decode(url_path.substr(pos, end - pos));
    if (!seg) return std::unexpected("malformed percent escape");
    if (seg->find('/') != std::string::npos || seg->find('\0') != std::string::npos || *seg == "." || *seg == "..")
      return std::unexpected("illegal path segment");
    out += '/';
    out += *seg;
    pos = end + 1;
  }
  return std::filesystem::path(out);
}

std::string asset_url_for(const std::filesystem::path& p) {
  std::string s = p.generic_string();
  std::string out(kAssetUrlPrefix);
  std::size_t pos = (!s.empty() && s[0] == '/') ? 1 : 0;
  bool first = true;
  while (pos <= s.size()) {
    std::size_t end = s.find('/', pos);
    if (end == std::string::npos) end = s.size();
    if (!first) out += '/';
    out += percent_encode_component(std::string_view(s).substr(pos, end - pos));
    first = false;
    pos = end + 1;
  }
  return out;
}

bool is_page_url(std::string_view url) {
  if (url == kPageOrigin) return true;
  return url.starts_with(kPageOrigin) && url.size() > kPageOrigin.size() &&
         (url[kPageOrigin.size()] == '/' || url[kPageOrigin.size()] == '?' || url[kPageOrigin.size()] == '#');
}

std::expected<std::string, std::string> resolve_window_url(std::string_view url) {
  if (starts_with_scheme(url) || url.starts_with("//")) {
    if (is_page_url(url)) return std::string(url);
    return std::unexpected(fmt::format("refusing to open `{}`: only pages of the program can be opened", url));
  }
  while (url.starts_with('/')) url.remove_prefix(1);
  if (url.empty()) url = "index.html";
  return fmt::format("{}/{}", kPageOrigin, url);
}

}  // namespace pvq::shell
