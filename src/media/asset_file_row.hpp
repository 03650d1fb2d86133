#pragma once
// The kind and stored path of one asset, as the external-tool commands read it before letting the
// database go.
#include <cstdint>
#include <expected>
#include <string>

#include "core/db.hpp"

namespace pvq::media {

struct AssetFileRow {
  std::string asset_type;
  std::string file_path;
};

struct AssetRowError {
  db::Error error;
  bool at_prepare = false;  // the statement itself could not be prepared
};

// "SELECT asset_type, file_path FROM asset_library WHERE id = ?1"; no row is db::kNoRows.
std::expected<AssetFileRow, AssetRowError> read_asset_file_row(db::Connection& c, std::int64_t id);

}  // namespace pvq::media
