// Start-up data migrations: display configurations that older versions kept only in
// exhibits.config_json move into the configuration columns and child tables.
#include <vector>

#include "catalogue/catalogue.hpp"
#include "core/db_rows.hpp"
#include "catalogue/display_config.hpp"

namespace pvq::catalogue {

namespace {

struct ConfigRow {
  std::int64_t id;
  std::string config_json;
};

db::Result<std::vector<ConfigRow>> read_config_rows(db::Connection& c, std::string_view sql) {
  return db::read_rows<ConfigRow>(c, sql, [](const db::Statement& st) {
    db::RowReader r(st);
    ConfigRow row{r.i64(0), r.text(1)};
    return r.finish(std::move(row));
  });
}

db::Result<void> migrate_row(db::Connection& c, std::int64_t id, const Json& doc) {
  if (auto r = write_exhibit_columns(c, id, exhibit_columns_from(doc, ""), std::nullopt); !r) return r;
  if (auto a = anim_row_from(doc))
    if (auto r = write_anim_row(c, id, *a); !r) return r;
  if (auto r = write_point_rows(c, id, point_rows_from(doc), RowWrite::Migrate); !r) return r;
  if (auto r = write_button_rows(c, id, button_rows_from(doc), RowWrite::Migrate); !r) return r;
  return write_image_rows(c, id, image_rows_from(doc), RowWrite::Migrate);
}

}  // namespace

db::Result<void> migrate_legacy_exhibit_configs(db::Connection& c) {
  auto rows =
      read_config_rows(c, "SELECT id, config_json FROM exhibits WHERE config_json IS NOT NULL AND plus_mode IS NULL");
  if (!rows) return std::unexpected(rows.error());
  for (const auto& row : *rows) {
    auto doc = parse_document(row.config_json);
    if (!doc) continue;  // stays unmigrated and is looked at again next start
    // One transaction per row: a row whose child rows fail keeps plus_mode NULL and its
    // configuration is migrated again at the next start instead of being half-written.
    auto tx = db::Transaction::begin(c);
    if (!tx) return std::unexpected(tx.error());
    if (auto r = migrate_row(c, row.id, *doc); !r) return r;
    if (auto r = tx->commit(); !r) return r;
  }
  return {};
}

db::Result<void> backfill_tpoint_label_font_sizes(db::Connection& c) {
  auto rows = read_config_rows(c, "SELECT id, config_json FROM exhibits WHERE config_json IS NOT NULL");
  if (!rows) return std::unexpected(rows.error());
  auto tx = db::Transaction::begin(c);
  if (!tx) return std::unexpected(tx.error());
  // Only points whose stored size differs are written, so a normal start writes nothing.
  auto st = c.prepare(
      "UPDATE exhibit_plus_tpoints SET label_font_size = ?1 WHERE exhibit_id = ?2 AND point_key = ?3 AND "
      "label_font_size IS NOT ?1");
  if (!st) return std::unexpected(st.error());
  for (const auto& row : *rows) {
    auto doc = parse_document(row.config_json);
    if (!doc || !doc->is_object()) continue;
    auto points = doc->find("plus_tpoints");
    if (points == doc->end() || !points->is_object()) continue;
    for (auto it = points->begin(); it != points->end(); ++it) {
      if (!it->is_object()) continue;
      auto size = it->find("labelFontSize");
      if (size == it->end() || !size->is_number()) continue;
      if (auto b = st->bind_all(label_font_size_from(size->get<double>()), row.id, it.key()); !b) return b;
      if (auto r = st->run(); !r) return r;
      st->reset();
    }
  }
  return tx->commit();
}

std::vector<DataMigration> data_migrations() {
  return {migrate_legacy_exhibit_configs, backfill_tpoint_label_font_sizes};
}

}  // namespace pvq::catalogue
