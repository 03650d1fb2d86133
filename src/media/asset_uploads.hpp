#pragma once
// Uploads into the asset library (sitepack/.assets plus an asset_library row) and into an
// exhibit's own folder.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "media/file_upload.hpp"

namespace pvq::media {

struct AssetUploadFields {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::int64_t> group_id;
};

// The display name: the given name (also when empty), else the stem of the original name, else
// the original name itself.
std::string asset_display_name(const std::optional<std::string>& name, const std::string& original_name);
// The tags as a compact JSON array with UTF-8 kept as it is ("[]" for none).
std::string asset_tags_text(const std::optional<std::vector<std::string>>& tags);

Answer upload_asset(DbState& db, const AppPaths& paths, const ByteSource& bytes, const std::string& original_name,
                    const AssetUploadFields& fields, const UploadNaming& naming = {});
// `may_read` decides which local files the caller may have copied into sitepack (and so served).
Answer upload_asset_from_path(DbState& db, const AppPaths& paths, const ReadCheck& may_read,
                              const std::string& source_path, const AssetUploadFields& fields,
                              const UploadNaming& naming = {});
Answer upload_file(DbState& db, const AppPaths& paths, std::int64_t exhibit_id, const ByteSource& bytes,
                   const std::string& original_name, const UploadNaming& naming = {});

void register_asset_upload_commands(CommandTable& table);

}  // namespace pvq::media
