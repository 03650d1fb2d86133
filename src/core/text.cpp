/*
 * Text helpers that work on raw bytes and treat UTF-8 explicitly, plus time formatting. One
 * scanner, first_fault, decides what valid UTF-8 is for the validity test, the error text and the
 * lossy conversion, while truncate_chars relies on the utf8cpp library. Trimming, blank tests and
 * splitting share ws_len as their definition of white space and return views into the caller's
 * text, which must outlive them.
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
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
      // memcpy reads the word without needing aligned data. The mask tests the top bit of all
      // eight bytes at once, so byte order does not matter; any non-ASCII byte sends the block to
      // the checks below.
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
    // Bytes that cannot start a character get width 0: 0x80..0xBF are continuations, 0xC0 and 0xC1
    // would only make overlong forms, and 0xF5 and above would pass U+10FFFF.
    std::size_t width = (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
    if (width == 0) return Utf8Fault{i, 1};
    if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
    unsigned char c1 = b(i + 1);
    bool ok1 = false;
    if (width == 2) {
      ok1 = cont(c1);
    } else if (width == 3) {
      // After 0xE0 a second byte below 0xA0 would be overlong, and after 0xED one above 0x9F would
      // be a surrogate. The four-byte case likewise limits 0xF0 (overlong) and 0xF4 (above
      // U+10FFFF).
      ok1 = c == 0xe0 ? (c1 >= 0xa0 && c1 <= 0xbf) : c == 0xed ? (c1 >= 0x80 && c1 <= 0x9f) : cont(c1);
    } else {
      ok1 = c == 0xf0 ? (c1 >= 0x90 && c1 <= 0xbf) : c == 0xf4 ? (c1 >= 0x80 && c1 <= 0x8f) : cont(c1);
    }
    if (!ok1) return Utf8Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      // The fault covers the k good bytes and not the one that broke the sequence. For E2 82 41
      // the length is 2, so a caller resumes at 41 and keeps the "A".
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
  if (f->error_len)
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *f->error_len, f->valid_up_to);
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
    // An incomplete sequence reaches the end of the input, so all that remains is skipped under
    // one U+FFFD. The skip is at least 1, so the loop advances; each pass scans the shortened
    // view, and the indexes are relative to it.
    std::size_t skip = f->error_len ? *f->error_len : s.size() - f->valid_up_to;
    s.remove_prefix(f->valid_up_to + skip);
  }
  return out;
}

namespace {
// Writes the escape of one C0 or DEL character; false for any other byte.
bool append_control_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case '\0':
      out += "\\0";
      return true;
    default:
      if (c >= 0x20 && c != 0x7f) return false;
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
      return true;
  }
}
}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  // Works byte by byte, so the C1 controls that escape_controls rewrites pass through here
  // unchanged.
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
  // Declared outside the block because `text` may be pointed at it and is used until the return.
  std::string valid;
  if (!utf8::is_valid(text.begin(), text.end())) {
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    text = valid;
  }
  auto it = text.begin();
  std::size_t n = 0;
  while (it != text.end() && n < max_chars) {
    // The unchecked step does no bounds or validity tests; it relies on the text having been
    // validated or repaired above.
    utf8::unchecked::next(it);
    ++n;
  }
  if (it == text.end()) return std::string(text);
  // The dots come on top of the limit: "abcd" with a limit of 3 gives "abc...".
  std::string out(text.begin(), it);
  out += "...";
  return out;
}

// GLib carries the Unicode case tables (special casings included); the standard library has none.
std::string lower_unicode(std::string_view s) {
  // The result is read back as a C string, so text with an embedded NUL would be cut short; it is
  // returned unchanged instead.
  if (!is_valid_utf8(s) || s.find('\0') != std::string_view::npos) return std::string(s);
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out = low ? low : std::string(s);
  g_free(low);
  return out;
}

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
    // Covers U+2000..U+200A, U+2028, U+2029 and U+202F; the zero-width space U+200B is not
    // included.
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
    // The length must match exactly, so that the character found ends at `end` and not before it.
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
  // Stops at `b`, so a text of nothing but white space gives an empty view.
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
      // Single-byte steps are enough: ws_len matches only ASCII or lead bytes, so it cannot match
      // in the middle of a valid character.
      ++i;
    }
  }
  if (s.size() > start) out.push_back(s.substr(start));
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal takes no end for `b` and would read past a
  // shorter one.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

std::string rfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  // Adding the offset first lets the UTC calendar arithmetic yield local fields. floor rounds
  // towards the past, so half a second before 1970 becomes second -1 plus 500,000,000 ns, and the
  // fraction is not negative.
  auto local = floor<nanoseconds>(t) + utc_offset;
  auto secs = floor<seconds>(local);
  auto ns = (local - secs).count();
  auto day = floor<days>(secs);
  year_month_day ymd(day);
  hh_mm_ss hms(secs - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (ns != 0) {
    // The shortest exact form is chosen: 120,000,000 ns gives ".120", and 1,500 ns needs all nine
    // digits, ".000001500".
    if (ns % 1'000'000 == 0)
      out += fmt::format(".{:03}", ns / 1'000'000);
    else if (ns % 1'000 == 0)
      out += fmt::format(".{:06}", ns / 1'000);
    else
      out += fmt::format(".{:09}", ns);
  }
  auto off = utc_offset.count();
  char sign = off < 0 ? '-' : '+';
  // The sign is split off before dividing, so -12600 seconds gives "-03:30" with no negative
  // minutes.
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, off % 3600 / 60);
}

std::string rfc3339_local(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  // tm_gmtoff is the offset in seconds east of UTC at that moment, daylight saving included.
  return rfc3339(t, std::chrono::seconds(tm.tm_gmtoff));
}

}  // namespace pvq
