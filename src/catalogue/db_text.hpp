#pragma once
// Database values as the catalogue reads them: errors turned into command texts, and text columns
// checked for UTF-8 so that no invalid text ever reaches a JSON answer.
#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace pvq::catalogue {

// A database error as the command's answer: its message already is the command's error text.
inline std::unexpected<std::string> fail(db::Error e) { return std::unexpected(std::move(e.message)); }

// Nothing for valid UTF-8; otherwise the decoder's description
// ("invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5").
std::optional<std::string> utf8_error(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// A TEXT column that must hold valid UTF-8; otherwise
// "Conversion error from type Text at index: N, <description>".
db::Result<std::string> text_column(const db::Statement& st, int col);
db::Result<std::optional<std::string>> opt_text_column(const db::Statement& st, int col);

// Reads the columns of one row in the order asked and keeps the first failure, so a record can be
// built in one expression and checked once.
class RowReader {
 public:
  explicit RowReader(const db::Statement& st) : st_(st) {}
  std::string text(int col) { return take(text_column(st_, col)); }
  std::optional<std::string> opt_text(int col) { return take(opt_text_column(st_, col)); }
  std::int64_t i64(int col) { return take(st_.i64(col)); }
  std::optional<std::int64_t> opt_i64(int col) { return take(st_.opt_i64(col)); }
  std::int32_t i32(int col) { return take(st_.i32(col)); }
  std::optional<std::int32_t> opt_i32(int col) { return take(st_.opt_i32(col)); }
  double f64(int col) { return take(st_.f64(col)); }

  template <class T>
  db::Result<T> finish(T value) {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  template <class V>
  V take(db::Result<V> r) {
    if (r) return std::move(*r);
    if (!error_) error_ = r.error();
    return V{};
  }
  const db::Statement& st_;
  std::optional<db::Error> error_;
};

}  // namespace pvq::catalogue
