#pragma once
// A streaming JSON writer: records and lists go straight to their text, in the order the caller
// writes them, with the same bytes nlohmann's dump() gives for the same values (escapes, numbers,
// invalid UTF-8). Lists of thousands of records then cost no document per record.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace pvq {

// What a text that is not UTF-8 becomes: a refusal (nlohmann's type_error 316 is thrown, as
// dump() does), or U+FFFD in place of each invalid sequence (as dump_lenient).
enum class InvalidUtf8 { Refuse, Replace };

// Appends `s` as a JSON string literal, quotes included.
void append_json_string(std::string& out, std::string_view s, InvalidUtf8 mode = InvalidUtf8::Refuse);

// A text already known to be valid UTF-8 (read through the database's checked readers, or made
// valid): written without checking it a second time.
struct Utf8Text {
  std::string_view text;
};
void append_json_string(std::string& out, Utf8Text s);
// Appends a double as nlohmann writes it ("1.0", "1e+16", null when not finite).
void append_json_number(std::string& out, double d);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, InvalidUtf8 mode = InvalidUtf8::Refuse)
      : out_(out), start_(out.size()), mode_(mode) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view k) {
    separate();
    append_json_string(out_, k, mode_);
    out_ += ':';
    return *this;
  }
  // A key the program spells itself (a record's field name): printable ASCII without a quote or
  // a backslash, so it is written as it is.
  JsonWriter& plain_key(std::string_view k) {
    separate();
    out_ += '"';
    out_.append(k);
    out_ += "\":";
    return *this;
  }
  // Room for `n` more bytes, when the caller knows about how long the text will be.
  void reserve(std::size_t n) { out_.reserve(out_.size() + n); }
  // Bytes written so far.
  std::size_t size() const { return out_.size() - start_; }

  JsonWriter& null() {
    separate();
    out_ += "null";
    return *this;
  }
  JsonWriter& value(std::nullptr_t) { return null(); }
  JsonWriter& value(bool b) {
    separate();
    out_ += b ? "true" : "false";
    return *this;
  }
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) JsonWriter& value(T n) {
    separate();
    append_integer(n);
    return *this;
  }
  JsonWriter& value(double d) {
    separate();
    append_json_number(out_, d);
    return *this;
  }
  JsonWriter& value(std::string_view s) {
    separate();
    append_json_string(out_, s, mode_);
    return *this;
  }
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(Utf8Text s) {
    separate();
    append_json_string(out_, s);
    return *this;
  }
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  template <class T>
  JsonWriter& value(const std::optional<T>& v) {
    return v ? value(*v) : null();
  }
  // A document, written as its own dump() would write it.
  JsonWriter& value(const Json& doc);
  JsonWriter& value(const OJson& doc);
  // A value that is already JSON text.
  JsonWriter& raw(std::string_view json_text) {
    separate();
    out_.append(json_text);
    return *this;
  }

  template <class T>
  JsonWriter& field(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

 private:
  // A comma before every value or key that is not the first of its list or object. The text
  // written so far tells: nothing, an opening bracket or a key's colon needs none.
  void separate() {
    if (out_.size() == start_) return;
    char last = out_.back();
    if (last != '[' && last != '{' && last != ':') out_ += ',';
  }
  JsonWriter& open(char c) {
    separate();
    out_ += c;
    return *this;
  }
  JsonWriter& close(char c) {
    out_ += c;
    return *this;
  }
  void append_integer(std::int64_t n);
  void append_integer(std::uint64_t n);
  template <std::integral T>
  void append_integer(T n) {
    if constexpr (std::is_signed_v<T>)
      append_integer(static_cast<std::int64_t>(n));
    else
      append_integer(static_cast<std::uint64_t>(n));
  }

  std::string& out_;
  std::size_t start_;
  InvalidUtf8 mode_;
};

// Runs `write` over a fresh text and answers that text; a refused invalid text answers the
// writer's error, as the answer's dump would have.
template <class F>
Answer write_answer(F&& write) {
  std::string text;
  try {
    JsonWriter w(text);
    if constexpr (std::is_void_v<decltype(write(w))>) {
      write(w);
    } else {
      auto r = write(w);
      if (!r) return std::unexpected(std::move(r.error()));
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return AnswerValue::from_text(std::move(text));
}

}  // namespace pvq
