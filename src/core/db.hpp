#pragma once
// A thin layer over the SQLite C API. Errors are values whose text is already the command's error
// text (engine message, "Query returned no rows", "Invalid column type ...", "Integer ... out of
// range ...", "Conversion error from type Text ..."). Written here rather than taken from a wrapper library because
// those throw, and every command answers errors as values.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace pvq::db {

struct Error {
  std::string message;
  int code = 0;  // extended SQLite code, 0 for conversion errors
};
template <class T>
using Result = std::expected<T, Error>;

// query_row's error when the query yields nothing; callers that treat "absent" as an answer test
// for it with is_no_rows.
inline constexpr std::string_view kNoRows = "Query returned no rows";
inline bool is_no_rows(const Error& e) { return e.message == kNoRows; }

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Statement(Statement&& o) noexcept : db_(o.db_), st_(std::exchange(o.st_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding (1-based positions).
  Result<void> bind(int pos, std::int64_t v);
  Result<void> bind(int pos, int v) { return bind(pos, static_cast<std::int64_t>(v)); }
  Result<void> bind(int pos, double v);
  Result<void> bind(int pos, std::string_view v);
  Result<void> bind(int pos, const char* v) { return bind(pos, std::string_view(v)); }
  Result<void> bind(int pos, const std::string& v) { return bind(pos, std::string_view(v)); }
  Result<void> bind(int pos, std::nullptr_t);
  template <class T>
  Result<void> bind(int pos, const std::optional<T>& v) {
    if (!v) return bind(pos, nullptr);
    return bind(pos, *v);
  }
  template <class... A>
  Result<void> bind_all(const A&... a) {
    int pos = 0;
    Result<void> r;
    ((r = r ? bind(++pos, a) : r), ...);
    return r;
  }

  // true: a row is ready; false: done.
  Result<bool> step();
  // Runs to completion (for writes).
  Result<void> run();
  Result<void> reset();

  // Column readers with the conversion rules of the command layer (0-based index). A text must
  // be valid UTF-8, else "Conversion error from type Text at index: N, <decoder's description>".
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  // The same checks, the text left in the statement (valid until the next step or reset).
  Result<std::string_view> text_view(int col) const;
  Result<std::optional<std::string_view>> opt_text_view(int col) const;
  Result<std::int64_t> i64(int col) const;
  Result<std::optional<std::int64_t>> opt_i64(int col) const;
  Result<std::int32_t> i32(int col) const;
  Result<std::optional<std::int32_t>> opt_i32(int col) const;
  Result<double> f64(int col) const;
  Result<std::optional<double>> opt_f64(int col) const;
  bool is_null(int col) const;

  sqlite3_stmt* raw() const { return st_; }

 private:
  Result<std::string_view> text_view_of(int col, int type) const;
  Error engine_error() const;
  Error type_error(int col) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* h) : h_(h) {}
  Connection(Connection&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Every connection to pvq.db is opened here: read-write, create, URI names, no library mutex,
  // extended codes, 5000 ms busy timeout, foreign keys on.
  static Result<Connection> open(const std::filesystem::path& file);

  Result<void> exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds and runs a writing statement; returns the number of changed rows.
  template <class... A>
  Result<std::int64_t> execute(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    if (auto r = st->run(); !r) return std::unexpected(r.error());
    return changes();
  }
  // Prepares, binds and steps once; kNoRows when there is none.
  template <class... A>
  Result<Statement> query_row(std::string_view sql, const A&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all(args...); !b) return std::unexpected(b.error());
    auto has = st->step();
    if (!has) return std::unexpected(has.error());
    if (!*has) return std::unexpected(Error{std::string(kNoRows), 0});
    return std::move(*st);
  }

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  std::string errmsg() const;
  bool valid() const { return h_ != nullptr; }
  sqlite3* raw() const { return h_; }

 private:
  sqlite3* h_ = nullptr;
};

// BEGIN ... COMMIT; rolls back when destroyed uncommitted.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& c);
  Transaction(Transaction&& o) noexcept : c_(std::exchange(o.c_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Result<void> commit();

 private:
  explicit Transaction(Connection& c) : c_(&c) {}
  Connection* c_;
};

}  // namespace pvq::db

namespace pvq {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

class DbState;

// Holds the shared connection; marks the state poisoned when the holder unwinds by exception.
class DbLock {
 public:
  DbLock(DbLock&& o) noexcept;
  DbLock(const DbLock&) = delete;
  ~DbLock();
  db::Connection& conn();
  db::Connection* operator->() { return &conn(); }

 private:
  friend class DbState;
  DbLock(DbState& s, std::unique_lock<std::mutex> l);
  DbState* state_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_start_;
};

// The one shared connection of the process, behind a blocking mutex.
class DbState {
 public:
  explicit DbState(db::Connection c) : conn_(std::move(c)) {}
  // The lock, or "poisoned lock: another task failed inside".
  std::expected<DbLock, std::string> lock();
  bool poisoned() const;

 private:
  friend class DbLock;
  std::mutex mu_;
  bool poisoned_ = false;
  db::Connection conn_;
};

}  // namespace pvq
