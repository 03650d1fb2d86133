/*
 * Holds the arguments of one call and turns them into typed values or error texts. InvokeArgs
 * splits the top-level object once, on first need, into raw spans that Scanner has checked;
 * ArgReader then parses just the member a command asks for. Bytes sent beside the text are placed
 * where the text says null, and are later taken as binary by bytes or byte_source, or spelled as a
 * number list by raw. Taking them removes them, and const methods change this state too, so one
 * object must not be used from several threads at once.
 */
#include "core/args.hpp"

#include "core/io.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace pvq {

// Shortest round-trip digits, laid out the way the JSON reader's messages show floats:
// fixed notation while the decimal point falls within 16 digits ("2.0", "0.5", "123.25"),
// scientific beyond that ("1e21", "1.8446744073709552e19", "1e-7").
std::string float_text(double d) {
  // Handled first because the text to_chars gives for these has no exponent, and the code below
  // depends on finding an 'e'.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision argument to_chars gives the shortest digits that read back as the same
  // double, at most 17, so the buffer has ample room.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "-1.2345e+19"
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out += '-';
    pos = 1;
  }
  // 123.25 arrives as "1.2325e+02": the digits become "12325" and the exponent 2, so `point` is 3
  // and the fixed branch prints "123" + "." + "25".
  auto e = sci.find('e');
  std::string digits;
  for (std::size_t k = pos; k < e; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp10 = std::stoi(sci.substr(e + 1));
  int point = exp10 + 1;  // digits before the decimal point
  int len = static_cast<int>(digits.size());
  // When there are no more digits than places, zeros fill the gap and ".0" marks a float: 1e15 has
  // `point` 16 and prints as 1000000000000000.0, while 1e16 has 17 and goes to the scientific
  // branch.
  if (point > 0 && point <= 16) {
    if (len <= point) {
      out += digits + std::string(static_cast<std::size_t>(point - len), '0') + ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point > -5 && point <= 0) {
    // Small values get up to four zeros after the point: 0.00001 has `point` -4 and prints in
    // full, while 0.000001 has -5 and becomes "1e-6".
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (len > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

std::string describe_json(const Json& v) {
  // Signed and unsigned integers are separate cases because a value above the int64 maximum can
  // only be fetched correctly as uint64.
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: {
      std::string out = "string \"";
      append_escaped(out, v.get_ref<const std::string&>());
      out += '"';
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unit";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

namespace {
// For a value of the right kind but out of range; invalid_type is for the wrong kind altogether.
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_json(found) + ", expected " + std::string(expected);
}

// The JSON library stores a parsed non-negative integer as unsigned, and is_number_integer is true
// for both kinds, so the unsigned test has to come first. A float is a type mismatch even when it
// is whole, as 3.0 is.
template <class T>
std::expected<T, std::string> read_int(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared in 64 bits before narrowing: 2147483648 read as i32 is refused with "invalid value:
    // integer `2147483648`, expected i32" instead of wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<T>) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    } else {
      // The sign is tested before the cast, which would turn -1 into the largest uint64.
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

std::expected<std::int64_t, std::string> read_i64(const Json& v) { return read_int<std::int64_t>(v, "i64"); }
std::expected<std::int32_t, std::string> read_i32(const Json& v) { return read_int<std::int32_t>(v, "i32"); }
std::expected<std::uint64_t, std::string> read_u64(const Json& v) { return read_int<std::uint64_t>(v, "u64"); }

std::expected<bool, std::string> read_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

// Integers are accepted as well, so 5 reads as 5.0; beyond 2^53 an integer may be rounded.
std::expected<double, std::string> read_f64(const Json& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

std::expected<std::string, std::string> read_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// ---------------------------------------------------------------------------------------------
// Top-level splitter. Written by hand because no JSON library here yields the raw text span of a
// member without building its DOM, and a `fileData` member may hold hundreds of MB of numbers.

namespace {

// Bounds the stack of open containers in Scanner::value, which grows by one character per nesting
// level.
constexpr std::size_t kMaxDepth = 10000;

// The cast makes characters below '0' wrap to large values, so a single comparison covers both
// ends of the range.
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// A cursor over JSON text that checks syntax without building values. Each reading method starts
// at `i` and leaves it just past what it accepted; on false, `error` says why. The view is
// borrowed, so the text must outlive the scanner.
struct Scanner {
  std::string_view s;
  std::size_t i = 0;
  std::string error;

  bool fail(std::string_view what) {
    // The first failure is kept, since later ones would only be consequences of it. Positions are
    // reported counting from 1.
    if (error.empty()) error = fmt::format("syntax error while parsing value - {} at byte {}", what, i + 1);
    return false;
  }
  void ws() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool string() {
    if (i >= s.size() || s[i] != '"') return fail("expected string");
    ++i;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      // Bytes from 0x20 up pass unchecked, parts of multi-byte characters included. Whether they
      // form valid UTF-8 is left to the JSON parser that reads the span later.
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        ++i;
        if (i >= s.size()) break;
        char e = s[i];
        if (e == 'u') {
          // Ends with `i` on the fourth hex digit, and the shared increment below steps past it,
          // just as it does for a one-letter escape.
          for (int k = 0; k < 4; ++k) {
            ++i;
            if (i >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i]))) return fail("invalid escape");
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return fail("invalid escape");
        }
      }
      ++i;
    }
    return fail("unterminated string");
  }
  bool number() {
    std::size_t start = i;
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) return fail("invalid number");
    // Nothing more is consumed after a leading zero, so in [01] the number ends at 0 and the
    // caller then refuses the 1 with "expected ',' or ']'".
    if (s[i] == '0') {
      ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
      while (i < s.size() && is_digit(s[i])) ++i;
    } else {
      // value() sends every character that starts no other kind of value here, which is why the
      // message speaks of a literal and not of a number.
      return fail("invalid literal");
    }
    if (i < s.size() && s[i] == '.') {
      ++i;
      // A digit must follow the point, so "1." is refused; the exponent below has the same rule.
      if (i >= s.size() || !is_digit(s[i])) return fail("invalid number");
      while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      if (i >= s.size() || !is_digit(s[i])) return fail("invalid number");
      while (i < s.size() && is_digit(s[i])) ++i;
    }
    return i > start;
  }
  bool literal(std::string_view word) {
    // substr shortens the piece at the end of the text, so a cut-off word such as "tru" simply
    // compares unequal.
    if (s.substr(i, word.size()) != word) return fail("invalid literal");
    i += word.size();
    return true;
  }
  // Skips one complete value without recursion.
  bool value() {
    // The outer loop reads the start of a value, the inner one handles what follows a finished
    // value. For {"a":[1]} it pushes '{', reads the key and colon, pushes '[', reads 1, then pops
    // both at ']' and '}' and returns on the empty stack.
    std::vector<char> stack;  // '{' or '['
    for (;;) {
      ws();
      if (i >= s.size()) return fail("unexpected end of input");
      char c = s[i];
      bool scalar_done = false;
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxDepth) return fail("nesting too deep");
        stack.push_back(c);
        ++i;
        ws();
        // An empty container is closed here because the paths below demand a key or a value. A
        // trailing comma therefore stays an error: after "[1," the ']' is read as the start of a
        // value.
        if (i < s.size() && s[i] == (c == '{' ? '}' : ']')) {
          ++i;
          stack.pop_back();
          scalar_done = true;
        } else if (c == '{') {
          // The first key and its colon are consumed on opening the object, later ones after each
          // comma, so the outer loop always stands before a value.
          if (!string()) return false;
          ws();
          if (i >= s.size() || s[i] != ':') return fail("expected ':'");
          ++i;
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        if (!string()) return false;
        scalar_done = true;
      } else if (c == 't') {
        if (!literal("true")) return false;
        scalar_done = true;
      } else if (c == 'f') {
        if (!literal("false")) return false;
        scalar_done = true;
      } else if (c == 'n') {
        if (!literal("null")) return false;
        scalar_done = true;
      } else {
        if (!number()) return false;
        scalar_done = true;
      }
      (void)scalar_done;
      // After a complete value: close containers or move to the next element.
      for (;;) {
        // Returns right after the value, without looking further; the caller decides what may
        // follow.
        if (stack.empty()) return true;
        ws();
        if (i >= s.size()) return fail("unexpected end of input");
        char top = stack.back();
        if (s[i] == ',') {
          ++i;
          if (top == '{') {
            ws();
            if (!string()) return false;
            ws();
            if (i >= s.size() || s[i] != ':') return fail("expected ':'");
            ++i;
          }
          // Leaves only the inner loop, so the next value is read by the outer one.
          break;
        }
        if (s[i] == (top == '{' ? '}' : ']')) {
          // A closed container is itself a finished value of the one around it, so the inner loop
          // goes round again.
          ++i;
          stack.pop_back();
          continue;
        }
        return fail(top == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }
};

}  // namespace

InvokeArgs::InvokeArgs(std::string json_text) : text_(std::move(json_text)) {}

// Marking the split as done keeps a binary payload from ever being scanned as JSON. ArgReader asks
// is_bytes() first and refuses keyed access with its own message.
InvokeArgs InvokeArgs::from_bytes(std::vector<std::uint8_t> bytes) {
  InvokeArgs a(std::string(bytes.begin(), bytes.end()));
  a.is_bytes_ = true;
  a.split_done_ = true;
  return a;
}

// The flag is set before the work, so a failed split is not repeated either. members_ holds views
// into text_, which must therefore stay unchanged and in place from here on.
void InvokeArgs::split() const {
  if (split_done_) return;
  split_done_ = true;
  Scanner sc{text_, 0, {}};
  sc.ws();
  if (sc.i < text_.size() && text_[sc.i] == '{') {
    is_object_ = true;
    ++sc.i;
    sc.ws();
    if (sc.i < text_.size() && text_[sc.i] == '}') {
      ++sc.i;
    } else {
      for (;;) {
        sc.ws();
        std::size_t ks = sc.i;
        // string() has already recorded its error, so leaving the loop is enough; the check at the
        // end of the method picks it up.
        if (!sc.string()) break;
        std::string key;
        try {
          key = Json::parse(std::string_view(text_).substr(ks, sc.i - ks)).get<std::string>();
        } catch (const std::exception& e) {
          sc.fail("invalid string");
          break;
        }
        sc.ws();
        if (sc.i >= text_.size() || text_[sc.i] != ':') {
          sc.fail("expected ':'");
          break;
        }
        ++sc.i;
        sc.ws();
        std::size_t vs = sc.i;
        if (!sc.value()) break;
        std::string_view span = std::string_view(text_).substr(vs, sc.i - vs);
        bool replaced = false;
        for (auto& m : members_) {
          if (m.first == key) {
            m.second = span;  // last one wins, as with a JSON object reader
            replaced = true;
          }
        }
        if (!replaced) members_.emplace_back(std::move(key), span);
        sc.ws();
        if (sc.i < text_.size() && text_[sc.i] == ',') {
          ++sc.i;
          continue;
        }
        if (sc.i < text_.size() && text_[sc.i] == '}') {
          ++sc.i;
          break;
        }
        sc.fail("expected ',' or '}'");
        break;
      }
    }
  } else {
    // A top-level value that is not an object still has its syntax checked, but leaves members_
    // empty, so a lookup reports its key as missing.
    sc.value();
  }
  if (sc.error.empty()) {
    sc.ws();
    if (sc.i != text_.size()) sc.fail("trailing characters");
  }
  if (!sc.error.empty()) {
    // All or nothing: members gathered before the error are dropped, so no command sees part of a
    // malformed call.
    syntax_error_ = sc.error;
    is_object_ = false;
    members_.clear();
  }
}

const std::string& InvokeArgs::syntax_error() const {
  split();
  return syntax_error_;
}

bool InvokeArgs::is_object() const {
  split();
  return is_object_;
}

namespace {

// A command that reads a byte argument as a JSON value sees the array of numbers it stands for.
void append_byte_list(std::string& out, const std::vector<std::uint8_t>& bytes) {
  // A byte takes at most three digits and a comma, and the brackets add two, so the text is not
  // reallocated while it grows.
  out.reserve(out.size() + bytes.size() * 4 + 2);
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    char buf[4];
    auto r = std::to_chars(buf, buf + sizeof buf, bytes[i]);
    out.append(buf, r.ptr);
  }
  out += ']';
}

// The reference tokens of a JSON pointer ("/a~1b/0" -> "a/b", "0"); nothing when malformed.
std::optional<std::vector<std::string>> pointer_tokens(std::string_view pointer) {
  // The empty pointer names the whole document and has no first token, which the callers need as
  // the member's key.
  if (pointer.empty()) return std::nullopt;
  try {
    Json::json_pointer p{std::string(pointer)};
    std::vector<std::string> out;
    // Tokens can only be taken off the end of the pointer, so each goes in front of those already
    // collected.
    for (; !p.empty(); p.pop_back()) out.insert(out.begin(), p.back());
    return out;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// The span [start, end) of the value that `tokens` (after the first) name inside the
// well-formed value at `at` of `s`; nothing when they name no value. Of repeated keys the last
// one counts, as with the JSON reader.
std::optional<std::pair<std::size_t, std::size_t>> locate(std::string_view s, std::size_t at,
                                                          const std::vector<std::string>& tokens) {
  // The caller has already followed the first token through members_, and `at` is where that
  // member's value begins. In {"a":{"b":null}} the tokens a and b with `at` 5 give the span [10,
  // 14).
  Scanner sc{s, at, {}};
  auto next = [&] {
    sc.ws();
    return sc.i < s.size() ? s[sc.i] : '\0';
  };
  for (std::size_t t = 1; t < tokens.size(); ++t) {
    const std::string& token = tokens[t];
    const char open = next();
    if (open != '{' && open != '[') return std::nullopt;
    ++sc.i;
    if (next() == (open == '{' ? '}' : ']')) return std::nullopt;
    std::optional<std::size_t> found;
    std::size_t index = 0, wanted = 0;
    if (open == '[') {
      // An array index must be all digits without a leading zero, so "1x", "-1" and "01" name
      // nothing, while "0" is accepted.
      auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), wanted);
      if (token.empty() || ec != std::errc() || ptr != token.data() + token.size() ||
          (token.size() > 1 && token[0] == '0'))
        return std::nullopt;
    }
    // Walks the container to its end even after a match, because a later duplicate key must
    // replace an earlier one. An index past the last element simply leaves `found` empty.
    for (;;) {
      if (open == '{') {
        sc.ws();
        std::size_t ks = sc.i;
        if (!sc.string()) return std::nullopt;
        std::string_view quoted = s.substr(ks, sc.i - ks);
        // A key without a backslash equals its text between the quotes, so only keys with escapes
        // pay for a parse.
        bool same = quoted.find('\\') == std::string_view::npos ? quoted.substr(1, quoted.size() - 2) == token
                                                                : Json::parse(quoted).get<std::string>() == token;
        if (next() != ':') return std::nullopt;
        ++sc.i;
        sc.ws();
        if (same) found = sc.i;
      } else {
        sc.ws();
        if (index++ == wanted) found = sc.i;
      }
      if (!sc.value()) return std::nullopt;
      const char c = next();
      if (c != ',') break;
      ++sc.i;
    }
    if (!found) return std::nullopt;
    // The walk has passed the matching value, so the cursor goes back to its start before the next
    // token is applied.
    sc.i = *found;
  }
  sc.ws();
  const std::size_t start = sc.i;
  if (!sc.value()) return std::nullopt;
  return std::pair{start, sc.i};
}

}  // namespace

// Attached bytes are looked up before members_, because the member's own text is still the null
// they were placed on. A file is first turned into an attached list, which then takes the same
// route.
std::optional<std::string_view> InvokeArgs::raw(std::string_view key) const {
  split();
  if (auto file = take_byte_file(key)) {
    // Read as text: the file's bytes become an attached list like any other.
    auto bytes = file->read_all();
    attached_.emplace_back(std::string(key), bytes ? std::move(*bytes) : std::vector<std::uint8_t>{});
  }
  for (const auto& [k, bytes] : attached_) {
    if (k != key) continue;
    auto text = std::make_unique<std::string>();
    append_byte_list(*text, bytes);
    // The string is held through a pointer, so the returned view stays valid when spelled_ grows.
    return std::string_view(*spelled_.emplace_back(std::move(text)));
  }
  for (auto& m : members_) {
    if (m.first != key) continue;
    // The rewritten span replaces the member's own and its entries leave nested_, so a second call
    // returns the stored text without building it again.
    if (std::any_of(nested_.begin(), nested_.end(), [&](const NestedBytes& n) { return n.key == key; }))
      m.second = spell_nested(key, m.second);
    return m.second;
  }
  return std::nullopt;
}

// The offsets in nested_ count from the start of text_, so `member` must still be a span of text_
// and not an already spelled copy.
std::string_view InvokeArgs::spell_nested(std::string_view key, std::string_view member) const {
  std::vector<NestedBytes> mine;
  for (auto it = nested_.begin(); it != nested_.end();) {
    if (it->key == key) {
      mine.push_back(std::move(*it));
      it = nested_.erase(it);
    } else {
      ++it;
    }
  }
  // Placements may have been made in any order, but the copy below runs forwards through the text
  // once.
  std::sort(mine.begin(), mine.end(), [](const NestedBytes& a, const NestedBytes& b) { return a.start < b.start; });
  std::size_t pos = static_cast<std::size_t>(member.data() - text_.data());
  const std::size_t end = pos + member.size();
  auto text = std::make_unique<std::string>();
  // Copies the text up to each null and puts the number list in its place: [null,7] with the bytes
  // 1 and 2 becomes [[1,2],7].
  for (auto& n : mine) {
    text->append(text_, pos, n.start - pos);
    append_byte_list(*text, n.bytes);
    pos = n.end;
    n.bytes = {};  // spelled: the binary copy goes
  }
  text->append(text_, pos, end - pos);
  return std::string_view(*spelled_.emplace_back(std::move(text)));
}

// Accepts bytes only where the call's text has a literal null that is not yet filled. A top-level
// member goes to attached_, where it can be taken as binary; a deeper place goes to nested_ and is
// spelled out when raw() reads the member.
std::expected<void, std::string> InvokeArgs::place_bytes(std::string_view pointer, std::vector<std::uint8_t> bytes) {
  const auto nowhere = [&] {
    return std::unexpected(fmt::format("byte argument `{}` has no place in the call's arguments", pointer));
  };
  if (is_bytes_) return nowhere();
  split();
  if (!syntax_error_.empty()) return std::unexpected(syntax_error_);
  auto tokens = pointer_tokens(pointer);
  if (!tokens || tokens->empty()) return nowhere();
  const std::string& key = tokens->front();
  auto member = std::find_if(members_.begin(), members_.end(), [&](const auto& m) { return m.first == key; });
  if (member == members_.end()) return nowhere();
  // Valid only while the span lies in text_. Bytes must therefore be placed before raw() spells
  // the same member, which points its span elsewhere.
  const std::size_t at = static_cast<std::size_t>(member->second.data() - text_.data());
  auto span = locate(text_, at, *tokens);
  if (!span || std::string_view(text_).substr(span->first, span->second - span->first) != "null") return nowhere();
  if (tokens->size() == 1) {
    // The text keeps saying null after a placement, so a second one for the same key can only be
    // noticed through these two lists.
    const auto is_key = [&](const auto& a) { return a.first == key; };
    if (std::any_of(attached_.begin(), attached_.end(), is_key) || std::any_of(files_.begin(), files_.end(), is_key))
      return nowhere();
    attach_bytes(key, std::move(bytes));
    return {};
  }
  // The start offset identifies a null uniquely, even when two pointers spell the way to it
  // differently.
  if (std::any_of(nested_.begin(), nested_.end(), [&](const NestedBytes& n) { return n.start == span->first; }))
    return nowhere();
  nested_.push_back({key, span->first, span->second, std::move(bytes)});
  return {};
}

std::expected<void, std::string> InvokeArgs::place_byte_file(std::string_view pointer,
                                                             std::shared_ptr<const ByteFile> file) {
  // A file can stand only for a whole top-level member. For a deeper place it is read into memory
  // at once, and a malformed pointer takes the same way to get place_bytes' refusal.
  auto tokens = pointer_tokens(pointer);
  if (!tokens || tokens->size() != 1) {
    auto bytes = file->read_all();
    if (!bytes)
      return std::unexpected(
          fmt::format("the bytes of `{}` could not be read: {}", pointer, os_error_text(bytes.error())));
    return place_bytes(pointer, std::move(*bytes));
  }
  // Checked as an empty placement, then the empty list gives way to the file.
  if (auto placed = place_bytes(pointer, {}); !placed) return placed;
  take_bytes(tokens->front());
  files_.emplace_back(tokens->front(), std::move(file));
  return {};
}

// Hands the file over and forgets it, so a second call for the same key gives null.
std::shared_ptr<const ByteFile> InvokeArgs::take_byte_file(std::string_view key) const {
  for (auto it = files_.begin(); it != files_.end(); ++it) {
    if (it->first != key) continue;
    auto out = std::move(it->second);
    files_.erase(it);
    return out;
  }
  return nullptr;
}

void InvokeArgs::attach_bytes(std::string key, std::vector<std::uint8_t> bytes) {
  for (auto& [k, b] : attached_)
    if (k == key) {
      b = std::move(bytes);
      return;
    }
  attached_.emplace_back(std::move(key), std::move(bytes));
}

// Bytes can be taken once. Afterwards the key falls back to its null in the text, so a second
// ArgReader::bytes fails with "invalid type: null, expected a sequence" and not with a missing
// key.
std::optional<std::vector<std::uint8_t>> InvokeArgs::take_bytes(std::string_view key) const {
  for (auto it = attached_.begin(); it != attached_.end(); ++it) {
    if (it->first != key) continue;
    auto out = std::move(it->second);
    attached_.erase(it);
    return out;
  }
  return std::nullopt;
}

std::string call_bytes_refusal(std::uint64_t sent, std::uint64_t cap) {
  return fmt::format("byte arguments of one call are limited to {} bytes (this call sent {} bytes)", cap, sent);
}

// ---------------------------------------------------------------------------------------------

std::string ArgReader::fail(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, reason);
}

namespace {
// Turns the parser's exception into a value, so callers can put the command and key in front of
// it.
std::expected<Json, std::string> parse_span(std::string_view span) {
  try {
    return Json::parse(span);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}
}  // namespace

// An explicit null counts as present and is returned as such; the typed getters then refuse it as
// a mismatch.
ArgReader::R<Json> ArgReader::required(std::string_view key) const {
  if (args_.is_bytes())
    return std::unexpected(fail(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd_, key)));
  if (!args_.syntax_error().empty()) return std::unexpected(fail(key, args_.syntax_error()));
  auto span = args_.raw(key);
  if (!span) return std::unexpected(fail(key, fmt::format("command {} missing required key {}", cmd_, key)));
  auto v = parse_span(*span);
  // A span that passed Scanner can still fail here, for example 1e999, which has valid syntax but
  // does not fit a double.
  if (!v) return std::unexpected(fail(key, v.error()));
  return v;
}

// A missing key and an explicit null give the same empty result, while a bytes payload or a syntax
// error still fails.
ArgReader::R<std::optional<Json>> ArgReader::optional(std::string_view key) const {
  if (args_.is_bytes())
    return std::unexpected(fail(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd_, key)));
  if (!args_.syntax_error().empty()) return std::unexpected(fail(key, args_.syntax_error()));
  auto span = args_.raw(key);
  if (!span) return std::optional<Json>{};
  auto v = parse_span(*span);
  if (!v) return std::unexpected(fail(key, v.error()));
  if (v->is_null()) return std::optional<Json>{};
  return std::optional<Json>{std::move(*v)};
}

// An error from required() already names the key and command and is passed on unchanged; the
// reader's bare reason gets that prefix here.
#define PVQ_REQUIRED_SCALAR(NAME, TYPE, READER)                    \
  ArgReader::R<TYPE> ArgReader::NAME(std::string_view key) const { \
    auto v = required(key);                                        \
    if (!v) return std::unexpected(v.error());                     \
    auto r = READER(*v);                                           \
    if (!r) return std::unexpected(fail(key, r.error()));          \
    return *r;                                                     \
  }

PVQ_REQUIRED_SCALAR(i64, std::int64_t, read_i64)
PVQ_REQUIRED_SCALAR(boolean, bool, read_bool)
PVQ_REQUIRED_SCALAR(number, double, read_f64)
PVQ_REQUIRED_SCALAR(text, std::string, read_string)
#undef PVQ_REQUIRED_SCALAR

#define PVQ_OPTIONAL_SCALAR(NAME, TYPE, READER)                                   \
  ArgReader::R<std::optional<TYPE>> ArgReader::NAME(std::string_view key) const { \
    auto v = optional(key);                                                       \
    if (!v) return std::unexpected(v.error());                                    \
    if (!*v) return std::optional<TYPE>{};                                        \
    auto r = READER(**v);                                                         \
    if (!r) return std::unexpected(fail(key, r.error()));                         \
    return std::optional<TYPE>{std::move(*r)};                                    \
  }

PVQ_OPTIONAL_SCALAR(opt_text, std::string, read_string)
PVQ_OPTIONAL_SCALAR(opt_i64, std::int64_t, read_i64)
PVQ_OPTIONAL_SCALAR(opt_bool, bool, read_bool)
PVQ_OPTIONAL_SCALAR(opt_u64, std::uint64_t, read_u64)
#undef PVQ_OPTIONAL_SCALAR

ArgReader::R<Json> ArgReader::json_value(std::string_view key) const { return required(key); }

// The first element that is not an i64 fails the whole list, and the message describes that
// element without its position.
ArgReader::R<std::vector<std::int64_t>> ArgReader::i64_list(std::string_view key) const {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return std::unexpected(fail(key, invalid_type(*v, "a sequence")));
  std::vector<std::int64_t> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto r = read_i64(e);
    if (!r) return std::unexpected(fail(key, r.error()));
    out.push_back(*r);
  }
  return out;
}

ArgReader::R<std::optional<std::vector<std::string>>> ArgReader::opt_text_list(std::string_view key) const {
  auto v = optional(key);
  if (!v) return std::unexpected(v.error());
  // Missing or null means no list at all, whereas an empty array gives a list that is present but
  // empty.
  if (!*v) return std::optional<std::vector<std::string>>{};
  const Json& arr = **v;
  if (!arr.is_array()) return std::unexpected(fail(key, invalid_type(arr, "a sequence")));
  std::vector<std::string> out;
  for (const auto& e : arr) {
    auto r = read_string(e);
    if (!r) return std::unexpected(fail(key, r.error()));
    out.push_back(std::move(*r));
  }
  return std::optional<std::vector<std::string>>{std::move(out)};
}

ArgReader::R<ByteSource> ArgReader::byte_source(std::string_view key, std::vector<std::uint8_t>& storage) const {
  // A file is passed on without being read into memory. With a bytes payload or a syntax error
  // this step is skipped, so bytes() below words the refusal; `storage` is filled only when no
  // file was found.
  if (!args_.is_bytes() && args_.syntax_error().empty())
    if (auto file = args_.take_byte_file(key)) return ByteSource(std::move(file));
  auto b = bytes(key);
  if (!b) return std::unexpected(b.error());
  storage = std::move(*b);
  return ByteSource(storage);
}

// Tries attached bytes, then a file, then a number list in the text. The list is parsed by hand to
// avoid building a JSON node for each byte.
ArgReader::R<std::vector<std::uint8_t>> ArgReader::bytes(std::string_view key) const {
  if (args_.is_bytes())
    return std::unexpected(fail(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd_, key)));
  if (!args_.syntax_error().empty()) return std::unexpected(fail(key, args_.syntax_error()));
  if (auto attached = args_.take_bytes(key)) return std::move(*attached);
  if (auto file = args_.take_byte_file(key)) {
    auto all = file->read_all();
    if (!all) return std::unexpected(fail(key, os_error_text(all.error())));
    return std::move(*all);
  }
  auto span_opt = args_.raw(key);
  if (!span_opt) return std::unexpected(fail(key, fmt::format("command {} missing required key {}", cmd_, key)));
  std::string_view s = *span_opt;
  // Anything but an array goes through the real parser, so the message can name what was found.
  if (s.empty() || s[0] != '[') {
    auto v = parse_span(s);
    if (!v) return std::unexpected(fail(key, v.error()));
    return std::unexpected(fail(key, invalid_type(*v, "a sequence")));
  }
  std::vector<std::uint8_t> out;
  // An element takes at least one digit and one separator, so half the text length is enough for
  // every element: [1,2] has 5 characters and reserves 2.
  out.reserve(s.size() / 2);
  const char* const base = s.data();
  const char* const end = base + s.size();
  const char* p = base + 1;
  auto is_ws = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
  while (p < end && is_ws(*p)) ++p;
  if (p < end && *p == ']') return out;
  for (;;) {
    while (p < end && is_ws(*p)) ++p;
    // Fast path: a plain decimal integer of one to three digits without a leading zero.
    const char* q = p;
    // Reading stops after four digits, one more than allowed: 1234 is seen to be too long, and
    // `value` cannot overflow.
    unsigned value = 0;
    while (q < end && is_digit(*q) && q - p < 4) value = value * 10 + static_cast<unsigned>(*q++ - '0');
    std::size_t digits = static_cast<std::size_t>(q - p);
    // The number must end at a separator. 255 passes; 256 and 12.5 take the slow path, which
    // reports an invalid value for the first and an invalid type for the second.
    bool plain = digits > 0 && digits < 4 && value <= 255 && !(digits > 1 && *p == '0') && q < end &&
                 (*q == ',' || *q == ']' || is_ws(*q));
    if (plain) {
      out.push_back(static_cast<std::uint8_t>(value));
      p = q;
    } else {
      // Describe the offending element the way the JSON reader would.
      std::size_t start = static_cast<std::size_t>(p - base);
      // Finds where the element ends, so only that piece is parsed and not the rest of the list.
      Scanner sc{s, start, {}};
      sc.value();
      auto elem = parse_span(s.substr(start, sc.i - start));
      if (!elem) return std::unexpected(fail(key, elem.error()));
      auto r = read_int<std::uint8_t>(*elem, "u8");
      if (!r) return std::unexpected(fail(key, r.error()));
      // Reached by a form the fast path declines but the reader accepts, such as -0.
      out.push_back(*r);
      p = base + sc.i;
    }
    while (p < end && is_ws(*p)) ++p;
    if (p < end && *p == ',') {
      ++p;
      continue;
    }
    if (p < end && *p == ']') break;
    return std::unexpected(fail(key, "syntax error in byte array"));
  }
  return out;
}

}  // namespace pvq
