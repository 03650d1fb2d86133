/*
 * Stores uploaded files, either as library assets with a database row or in the folder of an
 * exhibit without one. Both kinds of asset upload pass through store_asset and differ mainly in
 * the callback that stores the file and in the source of the display name. store_asset first
 * checks what could refuse the upload, then stores the file, converts a ".blend" into a GLB,
 * inserts the row and answers with the new asset. The database lock is taken in short stretches
 * and is free while files are written, so facts read earlier may have changed by the insert.
 */
#include "media/asset_uploads.hpp"

#include <functional>

#include <fmt/format.h>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/logging.hpp"
#include "media/asset_groups.hpp"
#include "media/asset_library.hpp"
#include "media/blend_upload.hpp"
#include "media/environment_files.hpp"
#include "media/environment_maps.hpp"
#include "media/media_paths.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAssetsFolder = ".assets";

// How the stored file comes to be: from the call's bytes or copied from a local path.
using StoreFile = std::function<std::expected<UploadResult, std::string>()>;

// Everything one asset upload created on disk, removed again when no row will point at it.
struct StoredFiles {
  std::vector<fs::path> files;
  void add_result(const fs::path& data, const UploadResult& r) {
    files.emplace_back(r.absolute_path);
    // The first character is dropped so that the rest joins as a relative path; std::filesystem
    // would discard data if the right side began with '/'.
    if (r.thumbnail_path) files.push_back(data / r.thumbnail_path->substr(1));
  }
  void remove_all() const {
    for (const auto& f : files) {
      // The error_code overload does not throw on filesystem errors, so one file that cannot be
      // removed does not stop the others.
      std::error_code ignored;
      fs::remove(f, ignored);
    }
  }
};

// blend_test_path is the name that decides on a conversion. An empty display_source means that the
// display name is drawn from the original_name of the stored result.
Answer store_asset(DbState& db, const AppPaths& paths, std::string_view tag, std::string_view blend_test_path,
                   const StoreFile& store, const std::optional<std::string>& display_source,
                   const AssetUploadFields& fields) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  // The group is known before any byte is stored, so a missing group leaves nothing behind.
  if (fields.group_id) {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    if (auto g = get_asset_group_name(lock->conn(), fields.group_id); !g) return std::unexpected(g.error());
  }
  std::optional<BlendConversion> convert;
  if (is_blend_path(blend_test_path)) {
    // Blender is looked for before the store as well, so an upload that could not be converted for
    // want of it writes no file.
    auto road = prepare_blend_asset_upload(db);
    if (!road) return std::unexpected(road.error());
    convert = std::move(*road);
  }

  auto stored = store();
  if (!stored) return std::unexpected(stored.error());
  StoredFiles created;
  // The paths have to be noted before the next statement moves from *stored.
  created.add_result(*data, *stored);
  UploadResult result = std::move(*stored);
  if (convert) {
    auto glb = (*convert)(result);
    // The converter from prepare_blend_asset_upload has already called remove_blend_upload_files
    // at this point, so this return does not call remove_all.
    if (!glb) return std::unexpected(glb.error());
    result = std::move(*glb);
    // From here the list covers both the ".blend" and the GLB, so a failed insert removes the
    // files of both.
    created.add_result(*data, result);
  }

  AssetItem item;
  // After a conversion, the type, paths and size are those of the GLB.
  item.asset_type = result.file_type;
  item.name = asset_display_name(fields.name, display_source ? *display_source : result.original_name);
  item.original_name = result.original_name;
  item.file_path = result.relative_path;
  item.preview_path = result.thumbnail_path;
  item.file_size = static_cast<std::int64_t>(result.file_size);
  item.tags = asset_tags_text(fields.tags);

  auto insert = [&]() -> std::expected<void, std::string> {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    auto& c = lock->conn();
    // The group is looked up again because it may have been deleted while the lock was free. The
    // name found here also goes into the answer.
    auto group = get_asset_group_name(c, fields.group_id);
    if (!group) return std::unexpected(group.error());
    auto ins = c.execute(
        "INSERT INTO asset_library (asset_type, name, original_name, file_path, preview_path, file_size, tags, "
        "group_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        item.asset_type, item.name, item.original_name, item.file_path, item.preview_path, item.file_size, item.tags,
        fields.group_id);
    if (!ins) return std::unexpected("保存资产记录失败: " + ins.error().message);
    item.id = c.last_insert_rowid();
    item.group_id = fields.group_id;
    item.group_name = std::move(*group);
    return {};
  };
  if (auto ok = insert(); !ok) {
    created.remove_all();  // no file stays without its row
    return std::unexpected(ok.error());
  }
  log::info(fmt::format("[{}] 资产上传成功: id={}, path={}", tag, item.id, item.file_path));
  // The INSERT does not name created_at and the row is not read back; the answer carries the
  // current time.
  item.created_at = now_timestamp_text();
  return asset_answer(item);
}

}  // namespace

std::string asset_display_name(const std::optional<std::string>& name, const std::string& original_name) {
  if (name) return *name;
  // Folders and extension are left out: "models/chair.glb" gives "chair".
  std::string stem = split_file_name(last_path_component(original_name)).stem;
  return stem.empty() ? original_name : stem;
}

std::string asset_tags_text(const std::optional<std::vector<std::string>>& tags) {
  if (!tags) return "[]";
  return dump_lenient(Json(*tags));
}

Answer upload_asset(DbState& db, const AppPaths& paths, const ByteSource& bytes, const std::string& original_name,
                    const AssetUploadFields& fields, const UploadNaming& naming) {
  log::info(fmt::format("[upload_asset] 开始上传资产: original_name={}, size={} bytes", original_name, bytes.size()));
  return store_asset(
      db, paths, "upload_asset", original_name,
      [&] { return save_uploaded_file(paths, kAssetsFolder, bytes, original_name, naming); }, original_name, fields);
}

Answer upload_asset_from_path(DbState& db, const AppPaths& paths, const ReadCheck& may_read,
                              const std::string& source_path, const AssetUploadFields& fields,
                              const UploadNaming& naming) {
  log::info(fmt::format("[upload_asset_from_path] 开始上传资产: source_path={}", source_path));
  // The source is read only when store_asset runs the callback, after the group and Blender
  // checks. No display source is given, so the name comes from the stored result.
  return store_asset(
      db, paths, "upload_asset_from_path", source_path,
      [&] { return save_uploaded_file_from_path(paths, kAssetsFolder, source_path, may_read, naming); }, std::nullopt,
      fields);
}

Answer upload_file(DbState& db, const AppPaths& paths, std::int64_t exhibit_id, const ByteSource& bytes,
                   const std::string& original_name, const UploadNaming& naming) {
  log::info(fmt::format("[upload_file] 开始上传: exhibit_id={}, original_name={}", exhibit_id, original_name));
  std::string folder;
  {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    // COALESCE falls back to project_name when folder_name is NULL. An empty folder_name is not
    // NULL and is used as it stands.
    auto row =
        lock->conn().query_row("SELECT COALESCE(folder_name, project_name) FROM exhibits WHERE id = ?1", exhibit_id);
    if (!row) return std::unexpected("获取展品信息失败: " + row.error().message);
    auto name = row->text(0);
    if (!name) return std::unexpected("获取展品信息失败: " + name.error().message);
    folder = std::move(*name);
    log::info(fmt::format("[upload_file] 获取到 folder_name: {}", folder));
  }
  auto stored = save_uploaded_file(paths, folder, bytes, original_name, naming);
  if (!stored) return std::unexpected(stored.error());
  return to_json(*stored);
}

void register_asset_upload_commands(CommandTable& t) {
  auto fields = [](const ArgReader& a) -> std::expected<AssetUploadFields, std::string> {
    PVQ_TAKE(name, a.opt_text("name"));
    PVQ_TAKE(tags, a.opt_text_list("tags"));
    PVQ_TAKE(group, a.opt_i64("groupId"));
    return AssetUploadFields{name, tags, group};
  };
  // fields is captured by copy, since the handler is called after this function has returned.
  t.add_db("upload_asset", CommandKind::Task, [fields](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    // Declared in the handler's own scope so that the buffer handed to byte_source lives until the
    // upload has finished with bytes.
    std::vector<std::uint8_t> in_memory;
    PVQ_TAKE(bytes, a.byte_source("fileData", in_memory));
    PVQ_TAKE(original_name, a.text("originalName"));
    PVQ_TAKE(f, fields(a));
    return upload_asset(db, ctx.paths(), bytes, original_name, f);
  });
  t.add_db("upload_asset_from_path", CommandKind::Task,
           [fields](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
             PVQ_TAKE(source, a.text("sourcePath"));
             PVQ_TAKE(f, fields(a));
             return upload_asset_from_path(db, ctx.paths(), ctx.page_reads(), source, f);
           });
  t.add_db("upload_file", CommandKind::Task, [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(exhibit_id, a.i64("exhibitId"));
    std::vector<std::uint8_t> in_memory;
    PVQ_TAKE(bytes, a.byte_source("fileData", in_memory));
    PVQ_TAKE(original_name, a.text("originalName"));
    return upload_file(db, ctx.paths(), exhibit_id, bytes, original_name);
  });
}

}  // namespace pvq::media
