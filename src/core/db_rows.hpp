#pragma once
// Row loops over a prepared statement: every row through a callback or a converter, and one
// writing statement run for every element of a range. The first failure ends the loop.
#include <string_view>
#include <utility>
#include <vector>

#include "core/db.hpp"

namespace pvq::db {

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
