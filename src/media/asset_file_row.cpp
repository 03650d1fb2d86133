/*
 * Reads the type and stored path of one asset by its id, and marks a failed prepare apart from a
 * later failure.
 */
#include "media/asset_file_row.hpp"

#include "core/db_rows.hpp"
#include "core/text.hpp"

namespace pvq::media {

std::expected<AssetFileRow, AssetRowError> read_asset_file_row(db::Connection& c, std::int64_t id) {
  auto st = c.prepare("SELECT asset_type, file_path FROM asset_library WHERE id = ?1");
  if (!st) return std::unexpected(AssetRowError{st.error(), true});
  // Failures after the prepare go through here, so at_prepare is false for a missing row as well.
  auto fail = [](db::Error e) { return std::unexpected(AssetRowError{std::move(e), false}); };
  if (auto b = st->bind(1, id); !b) return fail(b.error());
  auto has = st->step();
  if (!has) return fail(has.error());
  if (!*has) return fail(db::Error{std::string(db::kNoRows), 0});
  db::RowReader rr(*st);
  AssetFileRow row{rr.text(0), rr.text(1)};
  auto done = rr.finish(std::move(row));
  if (!done) return fail(done.error());
  return std::move(*done);
}

}  // namespace pvq::media
