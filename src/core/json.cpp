#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "core/text.hpp"

namespace pvq {

namespace {
template <class To, class From>
To convert(const From& v) {
  switch (v.type()) {
    case From::value_t::object: {
      To out = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = convert<To>(it.value());
      return out;
    }
    case From::value_t::array: {
      To out = To::array();
      for (const auto& e : v) out.push_back(convert<To>(e));
      return out;
    }
    case From::value_t::string:
      return To(v.template get_ref<const std::string&>());
    case From::value_t::boolean:
      return To(v.template get<bool>());
    case From::value_t::number_integer:
      return To(v.template get<std::int64_t>());
    case From::value_t::number_unsigned:
      return To(v.template get<std::uint64_t>());
    case From::value_t::number_float:
      return To(v.template get<double>());
    case From::value_t::binary:
      return To::binary(v.get_binary());
    case From::value_t::null:
    case From::value_t::discarded:
    default:
      return To(nullptr);
  }
}
}  // namespace

std::size_t json_text_depth(std::string_view s) {
  std::size_t depth = 0, max_depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) max_depth = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return max_depth;
}

namespace {

// String bytes that need no look: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Checks JSON text with the library parser's rules (strict RFC 8259: no comments, UTF-8 and
// surrogate pairs checked, a number that overflows a double refused) without building anything.
// Written by hand because the library's lexer copies every token, which is most of the cost of
// reading a long stored document only to leave most of it out.
class JsonCheck {
 public:
  explicit JsonCheck(std::string_view s) : s_(s) {}

  std::size_t pos = 0;

  bool at_end() const { return pos == s_.size(); }
  void ws() {
    while (pos < s_.size() && (s_[pos] == ' ' || s_[pos] == '\t' || s_[pos] == '\n' || s_[pos] == '\r')) ++pos;
  }
  bool eat(char c) {
    if (pos < s_.size() && s_[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }

  bool string() {
    if (!eat('"')) return false;
    const std::size_t start = pos;
    bool non_ascii = false;
    while (pos < s_.size()) {
      while (pos < s_.size() && kPlainAscii[static_cast<unsigned char>(s_[pos])]) ++pos;
      if (pos == s_.size()) break;
      const auto c = static_cast<unsigned char>(s_[pos]);
      if (c == '"') {
        ++pos;
        // Escapes are ASCII, so the raw bytes hold every multi-byte sequence as written.
        return !non_ascii || is_valid_utf8(s_.substr(start, pos - 1 - start));
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape()) return false;
        continue;
      }
      non_ascii |= c >= 0x80;
      ++pos;
    }
    return false;
  }

  // One value at `pos` (leading whitespace allowed) that opens at most `max_levels` arrays and
  // objects inside each other; nesting kept on a stack of its own, so no text can exhaust the
  // call stack.
  bool value(std::size_t max_levels) {
    std::vector<char> open;
    for (;;) {
      ws();
      if (pos >= s_.size()) return false;
      const char c = s_[pos];
      if (c == '{' || c == '[') {
        if (open.size() >= max_levels) return false;
        ++pos;
        ws();
        if (!eat(c == '{' ? '}' : ']')) {
          open.push_back(c);
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
      } else if (c == 't' || c == 'f' || c == 'n') {
        if (!literal(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
      } else if (!number()) {
        return false;
      }
      // After a value: close what ends here, or go on to the next element.
      for (;;) {
        if (open.empty()) return true;
        ws();
        if (eat(',')) {
          if (open.back() == '{' && !member_key()) return false;
          break;
        }
        if (!eat(open.back() == '{' ? '}' : ']')) return false;
        open.pop_back();
      }
    }
  }

  // `"key" :` with the whitespace around it.
  bool member_key() {
    ws();
    if (!string()) return false;
    ws();
    return eat(':');
  }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Four hex digits at `pos`, or -1.
  int code_unit() {
    if (s_.size() - pos < 4) return -1;
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex(s_[pos++]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }
  bool escape() {
    ++pos;  // the backslash
    if (pos >= s_.size()) return false;
    switch (s_[pos++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    const int u = code_unit();
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return false;
    if (u < 0xD800 || u > 0xDBFF) return true;
    // A high surrogate must be followed by an escaped low one.
    if (!eat('\\') || !eat('u')) return false;
    const int low = code_unit();
    return low >= 0xDC00 && low <= 0xDFFF;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }
  bool digit() const { return pos < s_.size() && s_[pos] >= '0' && s_[pos] <= '9'; }
  std::size_t digits() {
    std::size_t n = 0;
    while (digit()) ++pos, ++n;
    return n;
  }
  bool number() {
    const std::size_t start = pos;
    eat('-');
    if (!digit()) return false;
    // Where the first significant digit stands: the value lies in [10^(e-1), 10^e).
    long long e = 0;
    bool nonzero = false;
    if (eat('0')) {
      if (digit()) return false;  // a leading zero ends the number; the parser refuses what follows
    } else {
      e = static_cast<long long>(digits());
      nonzero = true;
    }
    if (eat('.')) {
      const std::size_t frac = pos;
      if (digits() == 0) return false;
      if (!nonzero) {
        std::size_t k = frac;
        while (k < pos && s_[k] == '0') ++k;
        nonzero = k < pos;
        e = -static_cast<long long>(k - frac);
      }
    }
    long long exp = 0;
    if (eat('e') || eat('E')) {
      const bool negative = eat('-');
      if (!negative) eat('+');
      if (!digit()) return false;
      while (digit()) {
        if (exp < 1000000000000000) exp = exp * 10 + (s_[pos] - '0');
        ++pos;
      }
      if (negative) exp = -exp;
    }
    // The parser refuses a number that overflows a double (underflow to zero is accepted).
    if (!nonzero || e + exp <= 308) return true;
    if (e + exp >= 310) return false;
    double d = 0;
    auto r = std::from_chars(s_.data() + start, s_.data() + pos, d);
    return r.ec == std::errc();
  }

  std::string_view s_;
};

bool is_left_out(std::string_view raw_key, std::span<const std::string_view> left_out) {
  if (raw_key.find('\\') == std::string_view::npos)
    return std::find(left_out.begin(), left_out.end(), raw_key) != left_out.end();
  // An escaped key compares by its decoded text (the scan has already checked it).
  std::string quoted = '"' + std::string(raw_key) + '"';
  Json key = Json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  return key.is_string() &&
         std::find(left_out.begin(), left_out.end(), key.get_ref<const std::string&>()) != left_out.end();
}

}  // namespace

std::optional<Json> parse_object_without(std::string_view text, std::span<const std::string_view> left_out,
                                         std::size_t max_depth) {
  if (max_depth == 0) return std::nullopt;
  JsonCheck in(text);
  if (text.starts_with("\xEF\xBB\xBF")) in.pos = 3;  // the parser skips a byte order mark
  in.ws();
  if (!in.eat('{')) return std::nullopt;
  // The kept members' texts, parsed by the library as one object: duplicate keys and every value
  // come out exactly as a whole parse gives them.
  std::string kept = "{";
  kept.reserve(text.size() / 4 + 2);
  in.ws();
  if (!in.eat('}')) {
    for (;;) {
      in.ws();
      const std::size_t key_at = in.pos;
      if (!in.string()) return std::nullopt;
      const std::string_view raw_key = text.substr(key_at + 1, in.pos - key_at - 2);
      in.ws();
      if (!in.eat(':') || !in.value(max_depth - 1)) return std::nullopt;
      if (!is_left_out(raw_key, left_out)) {
        if (kept.size() > 1) kept += ',';
        kept.append(text.substr(key_at, in.pos - key_at));
      }
      in.ws();
      if (in.eat(',')) continue;
      if (in.eat('}')) break;
      return std::nullopt;
    }
  }
  in.ws();
  if (!in.at_end()) return std::nullopt;
  kept += '}';
  Json doc = Json::parse(kept, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

OJson to_ordered(const Json& doc) { return convert<OJson>(doc); }
Json to_sorted(const OJson& value) { return convert<Json>(value); }

std::expected<std::string, std::string> dump_json(const OJson& value) {
  try {
    return value.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> dump_json(const AnswerValue& value) { return value.dump(); }

const OJson& AnswerValue::json() const {
  if (text_ && !parsed_) {
    doc_ = OJson::parse(*text_);
    parsed_ = true;
  }
  return doc_;
}

std::expected<std::string, std::string> AnswerValue::dump() const& {
  if (text_) return *text_;
  return dump_json(doc_);
}

std::expected<std::string, std::string> AnswerValue::dump() && {
  if (text_) return std::move(*text_);
  return dump_json(doc_);
}

std::string dump_lenient(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_lenient(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }

}  // namespace pvq
