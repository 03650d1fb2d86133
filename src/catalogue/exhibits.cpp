/*
 * Lists, saves, reorders and flags the rows of the exhibits table, and keeps track of the default
 * one. The commands hold the state lock for as long as they use the connection, and they answer
 * JSON or an error text. A listing streams from the statement through exhibit_row straight into
 * the JSON writer, so the views in a row live only until the next row is read. Saving either
 * updates a row by id or inserts one with a freshly drawn folder name. Changes that span several
 * statements run in a transaction, and single-flag changes share update_exhibit.
 */
#include "catalogue/exhibits.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/db_rows.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/media_paths.hpp"
#include "core/logging.hpp"

namespace pvq::catalogue {

namespace fs = std::filesystem;

namespace {

// Paths resolved into one buffer per column, reused row after row.
struct RowPaths {
  MediaPathResolver& resolve;
  // One buffer per path column, since the four paths of a row must exist side by side until the
  // row is written.
  std::string buffers[4];
  std::optional<Utf8Text> operator()(int k, std::optional<std::string_view> stored) {
    // A NULL column and a path the resolver turns down both become an absent value. A successful
    // result points into buffers[k], which the next row overwrites.
    if (!stored || !resolve.into(buffers[k], *stored)) return std::nullopt;
    return Utf8Text{buffers[k]};
  }
};

// One row of the listing query, its paths resolved; the texts stay in the statement.
db::Result<ExhibitRowView> exhibit_row(const db::Statement& st, RowPaths& path) {
  // The column numbers follow the SELECT list in get_exhibits, from 0 for id to 16 for
  // display_name. A column added or moved there must be renumbered here too.
  db::RowReader r(st);
  auto text = [&](int col) { return Utf8Text{r.text_view(col)}; };
  auto opt_text = [&](int col) -> std::optional<Utf8Text> {
    auto t = r.opt_text_view(col);
    if (!t) return std::nullopt;
    return Utf8Text{*t};
  };
  ExhibitRowView e;
  e.id = r.opt_i64(0);
  e.project_name = text(1);
  e.description = opt_text(2);
  e.preview_path = path(0, r.opt_text_view(3));
  e.model_path = path(1, r.opt_text_view(4));
  e.video_path = path(2, r.opt_text_view(5));
  e.item_type = text(6);
  e.audio_path = path(3, r.opt_text_view(7));
  e.config_json = opt_text(8);
  e.sort_order = r.i32(9);
  e.created_at = opt_text(10);
  e.updated_at = opt_text(11);
  // Rows with NULL flags count as not default, enabled and part of the loop.
  e.is_default = r.opt_i32(12).value_or(0);
  e.is_enabled = r.opt_i32(13).value_or(1);
  e.include_in_loop = r.opt_i32(14).value_or(1);
  e.folder_name = opt_text(15);
  e.display_name = opt_text(16);
  return r.finish(e);
}

// One UPDATE of a single exhibit; an id that matches no row answers kExhibitMissing.
template <class... A>
Answer update_exhibit(DbState& state, std::string_view sql, const A&... args) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  auto n = lock->conn().execute(sql, args...);
  if (!n) return fail(n.error());
  // The statement ran but changed no row, so the id is unknown. A database failure has already
  // been answered above.
  if (*n == 0) return std::unexpected(std::string(kExhibitMissing));
  return OJson(nullptr);
}

}  // namespace

db::Result<bool> exhibit_exists(db::Connection& c, std::int64_t id) {
  auto st = c.query_row("SELECT 1 FROM exhibits WHERE id = ?1", id);
  if (st) return true;
  // Only "no rows" means false. Other failures are passed on, so a caller cannot mistake a broken
  // query for a missing exhibit.
  if (db::is_no_rows(st.error())) return false;
  return std::unexpected(st.error());
}

bool is_accepted_item_type(std::string_view type) {
  // Checked for new rows only. Updates compare with the stored type instead, so an existing row of
  // another type can still be saved.
  return type == "m3d" || type == "vd" || type == "demo_test" || type == "gaussian_test";
}

Answer get_exhibits(DbState& state, const AppPaths& paths) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  MediaPathResolver resolve(c, *data);
  RowPaths row_paths{resolve, {}};
  // Each row is written as soon as it is read: a list of thousands holds no record but the current
  // one, and its texts are copied once, into the answer.
  // The previous listing's length: a catalogue changes little between calls, so the text is
  // reserved once instead of grown by copying.
  static std::atomic<std::size_t> last_length{0};
  return write_answer([&](JsonWriter& w) -> std::expected<void, std::string> {
    const std::size_t hint = last_length.load(std::memory_order_relaxed);
    // Reserves the last length plus an eighth, so 80000 bytes last time give 90000 now. The first
    // call reserves nothing. The value is only a size hint, hence the relaxed ordering.
    w.reserve(hint + hint / 8);
    w.begin_array();
    auto r = db::for_each_row(
        c,
        "SELECT id, project_name, description, preview_path, model_path, video_path, item_type, audio_path, "
        "config_json, sort_order, created_at, updated_at, is_default, is_enabled, include_in_loop, folder_name, "
        "display_name FROM exhibits ORDER BY sort_order, id",
        [&](const db::Statement& st) -> db::Result<void> {
          auto e = exhibit_row(st, row_paths);
          if (!e) return std::unexpected(e.error());
          // The row has to be written before the callback returns, because its texts and paths are
          // views that the next step replaces.
          write_json(w, *e);
          return {};
        });
    if (!r) return std::unexpected(std::move(r.error().message));
    w.end_array();
    // Reached only after a complete listing, so a failed one does not shrink the hint.
    last_length.store(w.size(), std::memory_order_relaxed);
    return {};
  });
}

Answer save_exhibit(DbState& state, const AppPaths& paths, const ExhibitItem& item) {
  log::info(
      fmt::format("[save_exhibit] 接收到数据: id={}, project_name={}, item_type={}, is_enabled={}, include_in_loop={}",
                  item.id ? fmt::format("Some({})", *item.id) : std::string("None"), item.project_name, item.item_type,
                  item.is_enabled, item.include_in_loop));
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  // An empty name is replaced by a placeholder title, on insert and on update alike.
  const std::string name = item.project_name.empty() ? std::string("未命名展品") : item.project_name;
  const std::string description = item.description.value_or("");
  const std::string config = item.config_json.value_or("");
  const std::string preview = to_stored_media_path(item.preview_path);
  const std::string model = to_stored_media_path(item.model_path);
  const std::string video = to_stored_media_path(item.video_path);
  const std::string audio = to_stored_media_path(item.audio_path);

  // An item with an id updates that row; without one, a new row is inserted further down.
  if (item.id) {
    std::string stored_type;
    {
      auto st = c.query_row("SELECT item_type FROM exhibits WHERE id = ?1", *item.id);
      if (!st) return std::unexpected("读取展品类型失败: " + st.error().message);
      auto t = st->text(0);
      if (!t) return std::unexpected("读取展品类型失败: " + t.error().message);
      stored_type = std::move(*t);
    }
    // The type is fixed at creation. An id without a row never gets this far, because the query
    // above already fails.
    if (stored_type != item.item_type) return std::unexpected(std::string("展品创建后不允许修改项目类型"));
    // An empty path or configuration keeps the stored value: NULLIF turns '' into NULL and
    // COALESCE falls back to the column. With ?6 = '' the old preview_path stays, which is why
    // removing a preview needs clear_exhibit_preview. The description has no such fallback, so a
    // missing one overwrites the old text with ''. The folder name is left alone even when the
    // project is renamed.
    auto r = c.execute(
        "UPDATE exhibits SET project_name = ?1, description = ?2, sort_order = ?3, is_enabled = ?4, "
        "include_in_loop = ?5, preview_path = COALESCE(NULLIF(?6, ''), preview_path), model_path = "
        "COALESCE(NULLIF(?7, ''), model_path), video_path = COALESCE(NULLIF(?8, ''), video_path), audio_path = "
        "COALESCE(NULLIF(?9, ''), audio_path), config_json = COALESCE(NULLIF(?10, ''), config_json), item_type = "
        "?11, updated_at = CURRENT_TIMESTAMP WHERE id = ?12",
        name, description, item.sort_order, item.is_enabled, item.include_in_loop, preview, model, video, audio, config,
        item.item_type, *item.id);
    if (!r) return fail(r.error());
    return OJson(*item.id);
  }

  if (!is_accepted_item_type(item.item_type)) return std::unexpected("不支持的展品类型: " + item.item_type);
  auto data = paths.data();
  // Carries a database error out of the callback below, which can only return a bool.
  std::optional<db::Error> lookup_error;
  // A name is taken when a row or a folder on disk uses it. Rows without folder_name live under
  // their project_name, the same rule as exhibit_folder_name, so both columns are compared.
  auto taken = [&](const std::string& folder) {
    auto st = c.query_row(
        "SELECT 1 FROM exhibits WHERE folder_name = ?1 OR (folder_name IS NULL AND project_name = ?1)", folder);
    if (st) return true;
    if (!db::is_no_rows(st.error())) {
      // Returning false ends the drawing loop in new_folder_name; the saved error is then checked
      // before the name is used.
      lookup_error = st.error();
      return false;
    }
    std::error_code ec;
    // If the data directory cannot be determined, the database check alone decides.
    return data && fs::exists(exhibit_folder_path(*data, folder), ec);
  };
  std::string folder = new_folder_name(taken);
  if (lookup_error) return fail(*lookup_error);
  auto r = c.execute(
      "INSERT INTO exhibits (project_name, description, preview_path, model_path, video_path, item_type, "
      "audio_path, config_json, sort_order, folder_name, is_enabled, include_in_loop) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      name, description, preview, model, video, item.item_type, audio, config, item.sort_order, folder, item.is_enabled,
      item.include_in_loop);
  if (!r) return fail(r.error());
  // Read while the lock is still held, because the value belongs to the connection and another
  // insert would change it.
  return OJson(c.last_insert_rowid());
}

Answer update_exhibit_orders(DbState& state, const std::vector<ExhibitSortUpdate>& orders) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  auto tx = db::Transaction::begin(c);
  if (!tx) return fail(tx.error());
  // The new positions become visible together at the commit, so a listing never sees a
  // half-applied order.
  auto w = db::run_each(c, "UPDATE exhibits SET sort_order = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2", orders,
                        [](db::Statement& st, const ExhibitSortUpdate& o) { return st.bind_all(o.sort_order, o.id); });
  if (!w) return fail(w.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return OJson(nullptr);
}

Answer set_exhibit_enabled(DbState& state, std::int64_t id, bool enabled) {
  // The bool is widened to 0 or 1, since the column holds integers.
  return update_exhibit(state, "UPDATE exhibits SET is_enabled = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                        std::int64_t{enabled}, id);
}

Answer set_exhibit_loop_enabled(DbState& state, std::int64_t id, bool enabled) {
  return update_exhibit(state, "UPDATE exhibits SET include_in_loop = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                        std::int64_t{enabled}, id);
}

Answer clear_exhibit_preview(DbState& state, std::int64_t id) {
  // Writes NULL, which the listing reports as an absent preview path.
  return update_exhibit(state, "UPDATE exhibits SET preview_path = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?1",
                        id);
}

Answer set_default_exhibit(DbState& state, std::int64_t id) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  auto tx = db::Transaction::begin(c);
  if (!tx) return fail(tx.error());
  // An unknown id must not leave the display without its default exhibit.
  auto exists = exhibit_exists(c, id);
  if (!exists) return fail(exists.error());
  if (!*exists) return std::unexpected(std::string(kExhibitMissing));
  // Clears the flag on the whole table before setting it on one row, which leaves a single default
  // whatever was marked before. The shared transaction keeps the state without a default from
  // being committed.
  if (auto r = c.execute("UPDATE exhibits SET is_default = 0"); !r) return fail(r.error());
  if (auto r = c.execute("UPDATE exhibits SET is_default = 1 WHERE id = ?1", id); !r) return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return OJson(nullptr);
}

Answer get_default_exhibit(DbState& state) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  auto st = lock->conn().query_row("SELECT id FROM exhibits WHERE is_default = 1 LIMIT 1");
  if (!st) {
    // Having no default exhibit is a normal state and answers null, not an error.
    if (db::is_no_rows(st.error())) return OJson(nullptr);
    return fail(st.error());
  }
  auto id = st->i64(0);
  if (!id) return fail(id.error());
  return OJson(*id);
}

}  // namespace pvq::catalogue
