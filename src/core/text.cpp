#include "core/text.hpp"

#include <fmt/format.h>

#include <glib.h>
#include <utf8cpp/utf8.h>

namespace pvq {

void append_escaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += static_cast<char>(c);
    }
  }
}

bool is_valid_utf8(std::string_view s) { return utf8::is_valid(s.begin(), s.end()); }

// GLib carries the Unicode case tables (special casings included); the standard library has none.
std::string lower_unicode(std::string_view s) {
  if (!is_valid_utf8(s) || s.find('\0') != std::string_view::npos) return std::string(s);
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out = low ? low : std::string(s);
  g_free(low);
  return out;
}

}  // namespace pvq
