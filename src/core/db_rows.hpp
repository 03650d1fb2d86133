#pragma once
// Row loops over a prepared statement: every row through a callback or a converter, and one
// writing statement run for every element of a range. The first failure ends the loop.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace pvq::db {

// A database error as the command's answer: its message already is the command's error text.
inline std::unexpected<std::string> fail(Error e) { return std::unexpected(std::move(e.message)); }

// Reads the columns of one row in the order asked and keeps the first failure, so a record can be
// built in one expression and checked once.
class RowReader {
 public:
  explicit RowReader(const Statement& st) : st_(st) {}
  std::string text(int col) { return take(st_.text(col)); }
  std::optional<std::string> opt_text(int col) { return take(st_.opt_text(col)); }
  // Borrowed from the statement: valid until its next step.
  std::string_view text_view(int col) { return take(st_.text_view(col)); }
  std::optional<std::string_view> opt_text_view(int col) { return take(st_.opt_text_view(col)); }
  std::int64_t i64(int col) { return take(st_.i64(col)); }
  std::optional<std::int64_t> opt_i64(int col) { return take(st_.opt_i64(col)); }
  std::int32_t i32(int col) { return take(st_.i32(col)); }
  std::optional<std::int32_t> opt_i32(int col) { return take(st_.opt_i32(col)); }
  double f64(int col) { return take(st_.f64(col)); }
  std::optional<double> opt_f64(int col) { return take(st_.opt_f64(col)); }

  template <class T>
  Result<T> finish(T value) {
    if (error_) return std::unexpected(*error_);
    return value;
  }

 private:
  template <class V>
  V take(Result<V> r) {
    if (r) return std::move(*r);
    if (!error_) error_ = r.error();
    return V{};
  }
  const Statement& st_;
  std::optional<Error> error_;
};

// Runs a query and hands every row to `each` (which returns Result<void>); the first failure
// ends it.
template <class F, class... A>
Result<void> for_each_row(Connection& c, std::string_view sql, F&& each, const A&... args) {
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

// Every row of a query through `from_row` (which returns Result<T>).
template <class T, class F, class... A>
Result<std::vector<T>> read_rows(Connection& c, std::string_view sql, F&& from_row, const A&... args) {
  std::vector<T> out;
  auto r = for_each_row(
      c, sql,
      [&](const Statement& st) -> Result<void> {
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
Result<void> run_each(Connection& c, std::string_view sql, const Rows& rows, Bind&& bind) {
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

}  // namespace pvq::db
