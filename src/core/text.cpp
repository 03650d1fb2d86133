#include "core/text.hpp"

#include <fmt/format.h>

#include <iterator>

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

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  // Short texts are common: a byte count within the limit cannot hold more characters than that.
  if (text.size() <= max_chars) {
    if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  }
  std::string valid;
  if (!utf8::is_valid(text.begin(), text.end())) {
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    text = valid;
  }
  auto it = text.begin();
  std::size_t n = 0;
  while (it != text.end() && n < max_chars) {
    utf8::unchecked::next(it);
    ++n;
  }
  if (it == text.end()) return std::string(text);
  std::string out(text.begin(), it);
  out += "...";
  return out;
}

}  // namespace pvq
