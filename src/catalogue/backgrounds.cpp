/*
 * Lists, saves and deletes rows of the backgrounds table and answers in JSON. Saving turns media
 * paths into their stored form, and listing resolves the preview and source paths again. Each
 * operation holds the state lock until it returns, and a failed lock or query comes back as the
 * error.
 */
#include "catalogue/backgrounds.hpp"

#include <vector>

#include "core/db_rows.hpp"
#include "catalogue/media_paths.hpp"

namespace pvq::catalogue {

namespace {

// Columns are read by position, so the indexes must follow the SELECT list in get_backgrounds.
db::Result<BackgroundItem> background_from_row(const db::Statement& st) {
  db::RowReader r(st);
  BackgroundItem b{r.opt_i64(0), r.text(1), r.opt_text(2), r.text(3), r.text(4), r.opt_text(5), r.i32(6)};
  return r.finish(std::move(b));
}

}  // namespace

Answer get_backgrounds(DbState& state, const AppPaths& paths) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  auto items = db::read_rows<BackgroundItem>(
      c,
      "SELECT id, name, preview_path, src_path, item_type, reflection_hdri_path, sort_order FROM backgrounds ORDER BY "
      "sort_order, id",
      background_from_row);
  if (!items) return fail(items.error());
  // The resolver uses the locked connection, so the lock must outlive the loop below.
  MediaPathResolver resolve(c, *data);
  return write_answer([&](JsonWriter& w) {
    w.begin_array();
    for (auto& b : *items) {
      b.preview_path = resolve(b.preview_path);
      b.src_path = resolve(b.src_path).value_or("");
      write_json(w, b);
    }
    w.end_array();
  });
}

Answer save_background(DbState& state, const BackgroundItem& item) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  const bool image = item.item_type == "img";
  const std::string source = to_stored_media_path(item.src_path);
  std::string preview;
  // An image without a preview uses its source: saving only a.jpg fills both columns from a.jpg.
  // Other types get no such fallback.
  if (image)
    preview = item.preview_path ? to_stored_media_path(item.preview_path) : source;
  else
    preview = to_stored_media_path(item.preview_path);
  // Other types store an empty reflection, so changing an image's type on update clears it.
  const std::string reflection = image ? to_stored_media_path(item.reflection_hdri_path) : std::string();

  if (item.id) {
    auto n = c.execute(
        "UPDATE backgrounds SET name = ?1, preview_path = ?2, src_path = ?3, item_type = ?4, reflection_hdri_path = "
        "?5, sort_order = ?6 WHERE id = ?7",
        item.name, preview, source, item.item_type, reflection, item.sort_order, *item.id);
    if (!n) return fail(n.error());
    // An update of a row that is gone must not look like a successful save.
    if (*n == 0) return std::unexpected(std::string(kBackgroundMissing));
    return OJson(*item.id);
  }
  auto r = c.execute(
      "INSERT INTO backgrounds (name, preview_path, src_path, item_type, reflection_hdri_path, sort_order) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      item.name, preview, source, item.item_type, reflection, item.sort_order);
  if (!r) return fail(r.error());
  // The row id belongs to the connection's latest insert, so it is read before the lock is
  // released.
  return OJson(c.last_insert_rowid());
}

Answer delete_background(DbState& state, std::int64_t id) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  // The row count is not checked, so deleting an absent id also answers null.
  if (auto r = lock->conn().execute("DELETE FROM backgrounds WHERE id = ?1", id); !r) return fail(r.error());
  return OJson(nullptr);
}

}  // namespace pvq::catalogue
