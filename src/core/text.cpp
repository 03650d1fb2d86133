#include "core/text.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <glib.h>
#include <utf8cpp/utf8.h>

namespace pvq {

namespace {

struct Utf8Fault {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;  // nothing: the input ended inside a sequence
};

// Validates like a strict UTF-8 decoder (no surrogates, no overlongs, nothing above U+10FFFF) and
// reports the first fault with the length of the bad sequence, so the texts match the usual
// decoder descriptions.
std::optional<Utf8Fault> first_fault(std::string_view s) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xbf; };
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time: most texts are mostly ASCII.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
    if (width == 0) return Utf8Fault{i, 1};
    if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
    unsigned char c1 = b(i + 1);
    bool ok1 = false;
    if (width == 2) {
      ok1 = cont(c1);
    } else if (width == 3) {
      ok1 = c == 0xe0 ? (c1 >= 0xa0 && c1 <= 0xbf) : c == 0xed ? (c1 >= 0x80 && c1 <= 0x9f) : cont(c1);
    } else {
      ok1 = c == 0xf0 ? (c1 >= 0x90 && c1 <= 0xbf) : c == 0xf4 ? (c1 >= 0x80 && c1 <= 0x8f) : cont(c1);
    }
    if (!ok1) return Utf8Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      if (!cont(b(i + k))) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view s) {
  auto f = first_fault(s);
  if (!f) return std::nullopt;
  if (f->error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *f->error_len, f->valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", f->valid_up_to);
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    auto f = first_fault(s);
    if (!f) {
      out.append(s);
      break;
    }
    out.append(s.substr(0, f->valid_up_to));
    out.append("\xEF\xBF\xBD");
    std::size_t skip = f->error_len ? *f->error_len : s.size() - f->valid_up_to;
    s.remove_prefix(f->valid_up_to + skip);
  }
  return out;
}

namespace {
// Writes the escape of one C0 or DEL character; false for any other byte.
bool append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\0': out += "\\0"; return true;
    default:
      if (c >= 0x20 && c != 0x7f) return false;
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
      return true;
  }
}
}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (!append_control_escape(out, c))
      out += static_cast<char>(c);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string escape_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (append_control_escape(out, c)) continue;
    // U+0080..U+009F (NEL among them) are two bytes in UTF-8: 0xC2 and 0x80..0x9F.
    if (c == 0xc2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(next));
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) { return !first_fault(s); }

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

// GLib carries the Unicode case tables (special casings included); the standard library has none.
std::string lower_unicode(std::string_view s) {
  if (!is_valid_utf8(s) || s.find('\0') != std::string_view::npos) return std::string(s);
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out = low ? low : std::string(s);
  g_free(low);
  return out;
}

}  // namespace pvq
