#include "core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace pvq {

namespace {

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0 when it is not one
// (overlong forms, surrogates and values above U+10FFFF are not).
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  auto tail = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  if (b >= 0xC2 && b <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (b == 0xE0) return tail(i + 1, 0xA0) && tail(i + 2) ? 3 : 0;
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return tail(i + 1) && tail(i + 2) ? 3 : 0;
  if (b == 0xED) return tail(i + 1, 0x80, 0x9F) && tail(i + 2) ? 3 : 0;
  if (b == 0xF0) return tail(i + 1, 0x90) && tail(i + 2) && tail(i + 3) ? 4 : 0;
  if (b >= 0xF1 && b <= 0xF3) return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
  if (b == 0xF4) return tail(i + 1, 0x80, 0x8F) && tail(i + 2) && tail(i + 3) ? 4 : 0;
  return 0;
}

// A document through the library's own writer, straight into the answer's text.
template <class Doc>
void dump_into(std::string& out, const Doc& doc, InvalidUtf8 mode) {
  nlohmann::detail::serializer<Doc> writer(
      nlohmann::detail::output_adapter<char>(out), ' ',
      mode == InvalidUtf8::Refuse ? Doc::error_handler_t::strict : Doc::error_handler_t::replace);
  writer.dump(doc, false, false, 0);
}

// A text with an invalid sequence goes through nlohmann's own writer, so its refusal text (with
// the byte's index) or its replacement rules stay exactly the library's.
void append_invalid(std::string& out, std::string_view s, InvalidUtf8 mode) {
  dump_into(out, Json(std::string(s)), mode);
}

constexpr char kHex[] = "0123456789abcdef";

// Bytes copied as they are: printable ASCII but the quote and the backslash; with `utf8`, every
// byte of a multi-byte sequence too (for texts known to be valid).
constexpr std::array<bool, 256> plain_bytes(bool utf8) {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x100; ++c) t[c] = c != '"' && c != '\\' && (c < 0x80 || utf8);
  return t;
}
constexpr auto kPlain = plain_bytes(false);
constexpr auto kPlainUtf8 = plain_bytes(true);

// The escaping loop; `Checked` validates multi-byte sequences as it goes.
template <bool Checked>
void append_string(std::string& out, std::string_view s, InvalidUtf8 mode) {
  const std::size_t mark = out.size();
  if (out.capacity() < mark + s.size() + 2) out.reserve(mark + s.size() + 2);
  out.push_back('"');
  const auto& plain = Checked ? kPlain : kPlainUtf8;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    while (i < n && plain[p[i]]) ++i;
    if (i == n) break;
    const unsigned char c = p[i];
    if (c >= 0x80) {
      std::size_t len = utf8_sequence(s, i);
      if (len == 0) {
        out.resize(mark);
        append_invalid(out, s, mode);
        return;
      }
      i += len;
      continue;
    }
    out.append(s.data() + run, i - run);
    char esc[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t esc_len = 2;
    switch (c) {
      case '"':
        esc[1] = '"';
        break;
      case '\\':
        esc[1] = '\\';
        break;
      case '\b':
        esc[1] = 'b';
        break;
      case '\t':
        esc[1] = 't';
        break;
      case '\n':
        esc[1] = 'n';
        break;
      case '\f':
        esc[1] = 'f';
        break;
      case '\r':
        esc[1] = 'r';
        break;
      default:
        esc[1] = 'u';
        esc[2] = '0';
        esc[3] = '0';
        esc[4] = kHex[c >> 4];
        esc[5] = kHex[c & 0xF];
        esc_len = 6;
    }
    out.append(esc, esc_len);
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

}  // namespace

void append_json_string(std::string& out, std::string_view s, InvalidUtf8 mode) { append_string<true>(out, s, mode); }

void append_json_string(std::string& out, Utf8Text s) { append_string<false>(out, s.text, InvalidUtf8::Replace); }

void append_json_number(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
  out.append(buf, end);
}

void JsonWriter::append_integer(std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

void JsonWriter::append_integer(std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
}

JsonWriter& JsonWriter::value(const Json& doc) {
  separate();
  dump_into(out_, doc, mode_);
  return *this;
}

JsonWriter& JsonWriter::value(const OJson& doc) {
  separate();
  dump_into(out_, doc, mode_);
  return *this;
}

}  // namespace pvq
