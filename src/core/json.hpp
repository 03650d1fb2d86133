#pragma once
// JSON types shared by every module.
//   Json  – free-form documents; keys kept sorted (the display configuration, app.log lines).
//   OJson – records; keys kept in insertion (declaration) order.
#include <concepts>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pvq {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A command's value: a document, or the JSON text a streaming writer (json_writer.hpp) already
// produced, so a long list is written once and never held as a document.
class AnswerValue {
 public:
  AnswerValue() = default;
  template <class T>
  requires(std::constructible_from<OJson, T> && !std::same_as<std::remove_cvref_t<T>, AnswerValue>) AnswerValue(T&& v)
      : doc_(std::forward<T>(v)) {}
  static AnswerValue from_text(std::string json_text) {
    AnswerValue a;
    a.text_ = std::move(json_text);
    return a;
  }

  bool is_text() const { return text_.has_value(); }
  // The value as a document (a written text is parsed back; for callers that look inside).
  const OJson& json() const;
  // The JSON text; a document that holds a text that is not UTF-8 gives the writer's error.
  std::expected<std::string, std::string> dump() const&;
  std::expected<std::string, std::string> dump() &&;

  friend bool operator==(const AnswerValue& a, const OJson& b) { return a.json() == b; }

  // Read access as a document, for callers that look inside an answer (tests, tools).
  operator const OJson&() const { return json(); }
  template <class K>
  const OJson& operator[](const K& key) const {
    return json()[key];
  }
  template <class T>
  T get() const {
    return json().template get<T>();
  }
  template <class K>
  const OJson& at(const K& key) const {
    return json().at(key);
  }
  std::size_t size() const { return json().size(); }
  const OJson& back() const { return json().back(); }
  auto begin() const { return json().begin(); }
  auto end() const { return json().end(); }
  bool is_null() const { return json().is_null(); }
  bool is_array() const { return json().is_array(); }
  bool is_object() const { return json().is_object(); }
  bool contains(std::string_view key) const { return json().contains(key); }

 private:
  mutable OJson doc_;
  std::optional<std::string> text_;
  mutable bool parsed_ = false;
};

// The deepest nesting of arrays and objects accepted in a JSON text from outside the program: the
// library's copies and writer recurse, so deeper texts are refused before a document is built.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in a JSON text, found without parsing it (brackets
// inside strings do not count).
std::size_t json_text_depth(std::string_view text);

// Json::parse of an object text, without the top-level members whose key is one of `left_out`:
// their values are checked as the library's parser checks them (an invalid one fails the whole
// text) but never built. Nothing when the text is not valid JSON, holds no object or nests arrays
// and objects deeper than `max_depth` (the object itself is level 1).
std::optional<Json> parse_object_without(std::string_view text, std::span<const std::string_view> left_out,
                                         std::size_t max_depth);

// A command's value or its one error text.
using Answer = std::expected<AnswerValue, std::string>;

// Converts a sorted document into the answer type; keys stay in sorted order.
OJson to_ordered(const Json& doc);
// Converts a record value to a sorted document (for callers that need lookups by key).
Json to_sorted(const OJson& value);

// Serialises an answer value; strict UTF-8, so a text the writer cannot write becomes an error.
std::expected<std::string, std::string> dump_json(const OJson& value);
std::expected<std::string, std::string> dump_json(const AnswerValue& value);
// Compact JSON that never throws: a text that is not UTF-8 is written with U+FFFD in place of
// each invalid sequence instead of being refused.
std::string dump_lenient(const Json& value);
std::string dump_lenient(const OJson& value);

}  // namespace pvq
