/*
 * Wraps SQLite handles in owning, move-only types and turns engine and conversion failures into
 * Error values. A Connection prepares Statements; a Statement is bound, stepped to a row and then
 * read by column, with readers that check the stored type instead of letting SQLite convert
 * freely. A Transaction rolls back on destruction unless its commit succeeded. Threads share one
 * Connection through DbState: lock() returns a DbLock that holds the mutex for its lifetime, and
 * an exception that unwinds through it makes later lock() calls fail.
 */
#include "core/db.hpp"

#include <exception>
#include <fmt/format.h>

#include <sqlite3.h>

#include "core/text.hpp"

namespace pvq::db {

namespace {
const char* storage_class_name(int t) {
  switch (t) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}
}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = std::exchange(o.st_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

Error Statement::engine_error() const { return Error{sqlite3_errmsg(db_), sqlite3_extended_errcode(db_)}; }

// Code 0 marks a conversion error. Reading a REAL with i64 from column 2, named size, gives
// "Invalid column type Real at index: 2, name: size".
Error Statement::type_error(int col) const {
  const char* name = sqlite3_column_name(st_, col);
  return Error{fmt::format("Invalid column type {} at index: {}, name: {}",
                           storage_class_name(sqlite3_column_type(st_, col)), col, name ? name : ""),
               0};
}

Result<void> Statement::bind(int pos, std::int64_t v) {
  if (sqlite3_bind_int64(st_, pos, v) != SQLITE_OK) return std::unexpected(engine_error());
  return {};
}
Result<void> Statement::bind(int pos, double v) {
  if (sqlite3_bind_double(st_, pos, v) != SQLITE_OK) return std::unexpected(engine_error());
  return {};
}
Result<void> Statement::bind(int pos, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now, so the caller's text may go away before
  // step().
  if (sqlite3_bind_text64(st_, pos, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return std::unexpected(engine_error());
  return {};
}
Result<void> Statement::bind(int pos, std::nullptr_t) {
  if (sqlite3_bind_null(st_, pos) != SQLITE_OK) return std::unexpected(engine_error());
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(engine_error());
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

Result<void> Statement::reset() {
  // sqlite3_reset repeats the error of the last step, which step() already returned, so its result
  // is dropped. Bindings survive a reset; clearing them to NULL keeps old values out of the next
  // run.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  return {};
}

bool Statement::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Result<std::string_view> Statement::text_view(int col) const {
  return text_view_of(col, sqlite3_column_type(st_, col));
}
Result<std::string_view> Statement::text_view_of(int col, int type) const {
  if (type != SQLITE_TEXT) return std::unexpected(type_error(col));
  // The length is asked for after the text, so that it describes the UTF-8 form just fetched.
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  std::string_view value(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, col)));
  // SQLite stores whatever bytes it was given; a text that is not UTF-8 must never reach a JSON
  // answer or a file name, so every module reads texts through this check.
  if (auto e = utf8_error(value))
    return std::unexpected(Error{fmt::format("Conversion error from type Text at index: {}, {}", col, *e), 0});
  return value;
}
Result<std::optional<std::string_view>> Statement::opt_text_view(int col) const {
  const int type = sqlite3_column_type(st_, col);
  if (type == SQLITE_NULL) return std::optional<std::string_view>{};
  auto t = text_view_of(col, type);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string_view>{*t};
}
Result<std::string> Statement::text(int col) const {
  auto t = text_view(col);
  if (!t) return std::unexpected(t.error());
  return std::string(*t);
}
Result<std::optional<std::string>> Statement::opt_text(int col) const {
  if (is_null(col)) return std::optional<std::string>{};
  auto t = text(col);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>{std::move(*t)};
}
Result<std::int64_t> Statement::i64(int col) const {
  // sqlite3_column_int64 would turn the text abc into 0, so the stored type is tested first.
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return std::unexpected(type_error(col));
  return static_cast<std::int64_t>(sqlite3_column_int64(st_, col));
}
Result<std::optional<std::int64_t>> Statement::opt_i64(int col) const {
  if (is_null(col)) return std::optional<std::int64_t>{};
  auto v = i64(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int64_t>{*v};
}
Result<std::int32_t> Statement::i32(int col) const {
  auto v = i64(col);
  if (!v) return std::unexpected(v.error());
  // 2147483647 passes; 2147483648 becomes an error instead of wrapping to a negative number.
  if (*v < INT32_MIN || *v > INT32_MAX)
    return std::unexpected(Error{fmt::format("Integer {} out of range at index {}", *v, col), 0});
  return static_cast<std::int32_t>(*v);
}
Result<std::optional<std::int32_t>> Statement::opt_i32(int col) const {
  if (is_null(col)) return std::optional<std::int32_t>{};
  auto v = i32(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<std::int32_t>{*v};
}
Result<double> Statement::f64(int col) const {
  int t = sqlite3_column_type(st_, col);
  // An INTEGER 3 is accepted and reads as 3.0; text, blobs and NULL are refused.
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(type_error(col));
  return sqlite3_column_double(st_, col);
}
Result<std::optional<double>> Statement::opt_f64(int col) const {
  if (is_null(col)) return std::optional<double>{};
  auto v = f64(col);
  if (!v) return std::unexpected(v.error());
  return std::optional<double>{*v};
}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // sqlite3_close_v2 puts off the real close while prepared statements remain, so a Statement
    // may be destroyed after its Connection.
    if (h_) sqlite3_close_v2(h_);
    h_ = std::exchange(o.h_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (h_) sqlite3_close_v2(h_);
}

Result<Connection> Connection::open(const std::filesystem::path& file) {
  sqlite3* h = nullptr;
  // NOMUTEX leaves it to callers to keep two threads from using the connection at once; DbState
  // does so with its mutex.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, so its message is copied first and
    // the handle then closed.
    Error e{h ? sqlite3_errmsg(h) : sqlite3_errstr(rc), rc};
    if (h) sqlite3_close_v2(h);
    return std::unexpected(e);
  }
  Connection c(h);
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, 5000);
  // An imported pvq.db is outside input: no writes to the schema through crafted SQL, and no
  // functions run from views or triggers it defines.
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (auto r = c.exec("PRAGMA trusted_schema = OFF"); !r) return std::unexpected(r.error());
  // Debian's SQLite leaves foreign keys off; cascades depend on them.
  if (auto r = c.exec("PRAGMA foreign_keys = ON"); !r) return std::unexpected(r.error());
  return c;
}

Result<void> Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminated string, which a view does not promise.
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(h_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    Error e{err ? err : sqlite3_errmsg(h_), sqlite3_extended_errcode(h_)};
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Only the first statement in sql is compiled; the null tail pointer means the rest is not
  // reported.
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    Error e{sqlite3_errmsg(h_), sqlite3_extended_errcode(h_)};
    if (st) sqlite3_finalize(st);
    return std::unexpected(e);
  }
  return Statement(h_, st);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(h_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(h_); }
std::string Connection::errmsg() const { return sqlite3_errmsg(h_); }

Result<Transaction> Transaction::begin(Connection& c) {
  // A plain BEGIN takes no database lock yet; the first read or write does, so a busy error can
  // come from that statement instead.
  if (auto r = c.exec("BEGIN"); !r) return std::unexpected(r.error());
  // The transaction keeps a pointer to c, so the Connection must stay in place until it ends.
  return Transaction(c);
}

Transaction::~Transaction() {
  if (c_) (void)c_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (!c_) return {};
  auto r = c_->exec("COMMIT");
  if (!r) return r;  // still open: the destructor rolls back
  c_ = nullptr;
  return {};
}

}  // namespace pvq::db

namespace pvq {

// Records how many exceptions are in flight now. A lock taken in a destructor during unwinding
// starts at 1 and ends at 1, so it does not poison the state.
DbLock::DbLock(DbState& s, std::unique_lock<std::mutex> l)
    : state_(&s), lock_(std::move(l)), exceptions_at_start_(std::uncaught_exceptions()) {}

DbLock::DbLock(DbLock&& o) noexcept
    : state_(std::exchange(o.state_, nullptr)),
      lock_(std::move(o.lock_)),
      exceptions_at_start_(o.exceptions_at_start_) {}

DbLock::~DbLock() {
  // lock_ is destroyed after this body, so the flag is written with the mutex still held. A
  // moved-from lock has a null state_ and does nothing.
  if (state_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) state_->poisoned_ = true;
}

db::Connection& DbLock::conn() { return state_->conn_; }

std::expected<DbLock, std::string> DbState::lock() {
  std::unique_lock<std::mutex> l(mu_);
  // Nothing clears the flag, so once it is set every later call ends here; l unlocks on return.
  if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
  return DbLock(*this, std::move(l));
}

bool DbState::poisoned() const { return poisoned_; }

}  // namespace pvq
