/*
 * Checks text for UTF-8 and turns a bad byte sequence into an error message or a replacement
 * character. One scanner, first_fault, serves both: utf8_error formats the fault it finds, and
 * lossy_utf8 calls it again on the rest after each fault. The column readers run utf8_error on a
 * text before handing it out, so a caller gets valid UTF-8 or a db::Error.
 */
#include "catalogue/db_text.hpp"

#include <fmt/format.h>

namespace pvq::catalogue {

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
    unsigned char c = b(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Lead bytes 0xC0 and 0xC1 could start only overlong forms, and 0xF5 and above would pass
    // U+10FFFF. They get width 0, like a stray continuation byte, and make a fault of one byte.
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
      // The k bytes before this one form the bad sequence: E2 82 41 gives length 2, and lossy_utf8
      // goes on at 41.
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
    // A sequence cut off by the end of the input takes all remaining bytes, so a final E2 82 gives
    // one U+FFFD, not two.
    std::size_t skip = f->error_len ? *f->error_len : s.size() - f->valid_up_to;
    s.remove_prefix(f->valid_up_to + skip);
  }
  return out;
}

db::Result<std::string> text_column(const db::Statement& st, int col) {
  auto t = st.text(col);
  if (!t) return t;
  if (auto e = utf8_error(*t))
    return std::unexpected(db::Error{fmt::format("Conversion error from type Text at index: {}, {}", col, *e), 0});
  return t;
}

db::Result<std::optional<std::string>> opt_text_column(const db::Statement& st, int col) {
  if (st.is_null(col)) return std::optional<std::string>{};
  auto t = text_column(st, col);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>{std::move(*t)};
}

}  // namespace pvq::catalogue
