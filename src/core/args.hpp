#pragma once
// Argument decoding for commands. Every invalid-argument text is produced here, so no command
// formats those texts itself.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_file.hpp"
#include "core/json.hpp"

namespace pvq {

// How a JSON value is named inside a mismatch text ("integer `5`", "string \"a\"", "map", ...).
std::string describe_json(const Json& v);
// "invalid type: <found>, expected <what>"
std::string invalid_type(const Json& found, std::string_view expected);
// Shortest decimal form of a double that reads back the same, always with a fraction or exponent.
std::string float_text(double d);

// Readers for single values; the error is the bare reason (no "invalid args" prefix).
std::expected<std::int64_t, std::string> read_i64(const Json& v);
std::expected<std::int32_t, std::string> read_i32(const Json& v);
std::expected<std::uint64_t, std::string> read_u64(const Json& v);
std::expected<bool, std::string> read_bool(const Json& v);
std::expected<double, std::string> read_f64(const Json& v);
std::expected<std::string, std::string> read_string(const Json& v);

// The argument payload of one call: a JSON text (normally an object) or raw bytes.
// The top-level object is split into members without building a DOM, so a huge byte array
// under one key is decoded straight into bytes and every other key is parsed on demand.
class InvokeArgs {
 public:
  InvokeArgs() : InvokeArgs(std::string("{}")) {}
  explicit InvokeArgs(std::string json_text);
  static InvokeArgs from_json(const Json& value) { return InvokeArgs(value.dump()); }
  static InvokeArgs from_bytes(std::vector<std::uint8_t> bytes);

  bool is_bytes() const { return is_bytes_; }
  // Empty when the text is valid JSON; otherwise the parser's message.
  const std::string& syntax_error() const;
  bool is_object() const;
  // Raw JSON text of a top-level member; nothing when absent or when the payload is no object.
  std::optional<std::string_view> raw(std::string_view key) const;

  // A top-level member whose value arrived as binary (a byte argument sent beside the text): the
  // command reads it with ArgReader::bytes exactly as if it had been a JSON array of numbers.
  void attach_bytes(std::string key, std::vector<std::uint8_t> bytes);
  bool has_attached_bytes() const { return !attached_.empty() || !nested_.empty() || !files_.empty(); }
  // Hands the attached bytes of `key` over (once; the call keeps no copy).
  std::optional<std::vector<std::uint8_t>> take_bytes(std::string_view key) const;
  // Puts bytes that arrived as binary at `pointer` (a JSON pointer: "/fileData", "/item/data",
  // "/list/0"), where the text holds null. A top-level one is attached as above; a deeper one
  // reaches the command as the list of numbers it stands for, spelled only when its top-level
  // member is read. A pointer to no null of the text is refused.
  std::expected<void, std::string> place_bytes(std::string_view pointer, std::vector<std::uint8_t> bytes);
  // As place_bytes, for bytes that arrived into a file: a top-level one stays in its file (the
  // command reads it with ArgReader::byte_source); a deeper one is read into memory.
  std::expected<void, std::string> place_byte_file(std::string_view pointer, std::shared_ptr<const ByteFile> file);
  // Hands the file of `key` over (once).
  std::shared_ptr<const ByteFile> take_byte_file(std::string_view key) const;

 private:
  // Bytes placed below a top-level member: they replace the text's null at [start, end).
  struct NestedBytes {
    std::string key;
    std::size_t start, end;
    std::vector<std::uint8_t> bytes;
  };
  void split() const;
  std::string_view spell_nested(std::string_view key, std::string_view member) const;
  std::string text_;
  bool is_bytes_ = false;
  mutable bool split_done_ = false;
  mutable bool is_object_ = false;
  mutable std::string syntax_error_;
  mutable std::vector<std::pair<std::string, std::string_view>> members_;
  mutable std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attached_;
  mutable std::vector<NestedBytes> nested_;
  mutable std::vector<std::pair<std::string, std::shared_ptr<const ByteFile>>> files_;
  mutable std::vector<std::unique_ptr<std::string>> spelled_;  // attached bytes read as JSON text
};

// Byte arguments of one call that arrive as binary are limited to this many bytes in all.
inline constexpr std::uint64_t kMaxCallBytes = 512ull << 20;
// "byte arguments of one call are limited to 536870912 bytes (this call sent N bytes)"
std::string call_bytes_refusal(std::uint64_t sent, std::uint64_t cap = kMaxCallBytes);

// Decodes the keys of one call in order, producing the exact invalid-argument texts.
class ArgReader {
 public:
  ArgReader(std::string_view command, const InvokeArgs& args) : cmd_(command), args_(args) {}
  template <class T>
  using R = std::expected<T, std::string>;

  R<std::int64_t> i64(std::string_view key) const;
  R<bool> boolean(std::string_view key) const;
  R<double> number(std::string_view key) const;
  R<std::string> text(std::string_view key) const;
  // Any JSON value (null included); keys of objects come back sorted.
  R<Json> json_value(std::string_view key) const;
  R<std::vector<std::int64_t>> i64_list(std::string_view key) const;
  // A JSON array of integers 0..255, scanned straight into bytes.
  R<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  // The same argument where it is: a byte argument that arrived into a file stays there.
  R<ByteSource> byte_source(std::string_view key, std::vector<std::uint8_t>& storage) const;

  R<std::optional<std::string>> opt_text(std::string_view key) const;
  R<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
  R<std::optional<bool>> opt_bool(std::string_view key) const;
  R<std::optional<std::uint64_t>> opt_u64(std::string_view key) const;
  R<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;

  // A record read by `reader` (which returns the record reader's reason on failure).
  template <class T>
  R<T> record(std::string_view key, const std::function<std::expected<T, std::string>(const Json&)>& reader) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    auto r = reader(*v);
    if (!r) return std::unexpected(fail(key, r.error()));
    return std::move(*r);
  }
  // A JSON array of records; the first element that fails ends the read with its reason.
  template <class T>
  R<std::vector<T>> record_list(std::string_view key,
                                const std::function<std::expected<T, std::string>(const Json&)>& reader) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!v->is_array()) return std::unexpected(fail(key, invalid_type(*v, "a sequence")));
    std::vector<T> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
      auto r = reader(e);
      if (!r) return std::unexpected(fail(key, r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }

  // "invalid args `key` for command `cmd`: reason"
  std::string fail(std::string_view key, std::string_view reason) const;
  const std::string_view command() const { return cmd_; }

 private:
  // The parsed value of a required key, or the missing-key / bytes-payload / syntax text.
  R<Json> required(std::string_view key) const;
  // The parsed value of an optional key (nothing when absent or null).
  R<std::optional<Json>> optional(std::string_view key) const;

  std::string_view cmd_;
  const InvokeArgs& args_;
};

}  // namespace pvq

// Declares `var` as the value of `expr` (a std::expected with a text error) or returns that error
// from the enclosing command body, so a body decodes its keys in order and the first failure
// answers the call.
#define PVQ_TAKE(var, expr)                              \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto&& var = *var##_r;
