#pragma once
// Database values as the catalogue reads them: errors turned into command texts, and text columns
// checked for UTF-8 so that no invalid text ever reaches a JSON answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Runs a query and hands every row to `each` (which returns db::Result<void>); the first failure
// ends it.
template <class F, class... A>
db::Result<void> for_each_row(db::Connection& c, std::string_view sql, F&& each, const A&... args) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all(args...); !b) return b;
  for (;;) {
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return {};
    if (auto r = each(*st); !r) return r;
  }
}

// Every row of a query through `from_row` (which returns db::Result<T>).
template <class T, class F, class... A>
db::Result<std::vector<T>> read_rows(db::Connection& c, std::string_view sql, F&& from_row, const A&... args) {
  std::vector<T> out;
  auto r = for_each_row(
      c, sql,
      [&](const db::Statement& st) -> db::Result<void> {
        auto v = from_row(st);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
        return {};
      },
      args...);
  if (!r) return std::unexpected(r.error());
  return out;
}

// Runs one prepared writing statement for every element of `rows`; `bind(st, row)` binds it.
template <class Rows, class Bind>
db::Result<void> run_each(db::Connection& c, std::string_view sql, const Rows& rows, Bind&& bind) {
  if (rows.empty()) return {};
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  for (const auto& row : rows) {
    if (auto b = bind(*st, row); !b) return b;
    if (auto w = st->run(); !w) return w;
    st->reset();
  }
  return {};
}

}  // namespace pvq::catalogue
