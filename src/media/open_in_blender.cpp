/*
 * Opens a .glb model in Blender through a .blend file of the same name beside it, which is created
 * by an import run if it does not exist yet. The asset and exhibit entry points read their path
 * and the manual Blender setting from the database, and release its lock before any Blender work
 * starts. All ways end in open_with, which requires the model to lie inside one of the given
 * roots. Import runs for the same .blend path take turns through the shared g_blend_locks.
 */
#include "media/open_in_blender.hpp"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "catalogue/media_paths.hpp"
#include "core/io.hpp"
#include "core/settings.hpp"
#include "media/asset_file_row.hpp"
#include "media/blender.hpp"
#include "media/blender_runs.hpp"
#include "media/child_process.hpp"
#include "media/environment_files.hpp"
#include "media/media_paths.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOnlyGlb = "仅支持 .glb 模型使用 Blender 编辑";

// One lock per .blend path: a second open of the same model waits for the first one's import run
// instead of writing the same file at the same time.
class BlendLocks {
 public:
  // Returns the mutex for `key`, shared with whoever holds it at the moment. The map keeps only
  // weak references, so the caller must hold on to the returned pointer for as long as the mutex
  // is locked.
  std::shared_ptr<std::mutex> get(const std::string& key) {
    std::lock_guard lock(mu_);
    // Drops entries nobody holds any more, which keeps the map from growing with every model ever
    // opened.
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
    auto& slot = locks_[key];
    // Null for a new key, or when the last holder has just let go; a fresh mutex is right in both
    // cases, as nobody can be waiting on the old one.
    auto m = slot.lock();
    if (!m) {
      m = std::make_shared<std::mutex>();
      slot = m;
    }
    return m;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};
BlendLocks g_blend_locks;

// Any stat failure counts as absent, not just a missing file, and a directory counts as present.
bool has_metadata(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// From the GLB check on, with a usable Blender.
std::expected<BlenderOpenResult, std::string> open_with(const BlenderStatus& blender, const std::string& glb_path,
                                                        const std::vector<fs::path>& roots) {
  fs::path glb(glb_path);
  if (!has_metadata(glb)) return std::unexpected("GLB 文件不存在: " + glb_path);
  // A row from an imported database may name any file; the .blend would be written beside it.
  bool inside = false;
  // One matching root is enough; with an empty list every model is refused.
  for (const auto& root : roots) inside = inside || lies_inside(glb, root);
  if (!inside) return std::unexpected(std::string("非法文件路径"));

  BlenderOpenResult r;
  r.blender_path = blender.path;
  r.glb_path = glb_path;
  r.blend_path = replace_extension_text(glb_path, "blend");
  fs::path blend(r.blend_path);
  {
    // `m` is declared before the guard so that it is destroyed after it: the mutex is unlocked
    // while it still exists.
    auto m = g_blend_locks.get(r.blend_path);
    std::lock_guard lock(*m);
    // Checked under the lock, so a second caller that waited finds the finished file and skips the
    // import. An existing .blend is never written again here, which keeps the user's edits.
    if (!has_metadata(blend)) {
      std::error_code ec;
      if (blend.has_parent_path()) fs::create_directories(blend.parent_path(), ec);
      if (ec) return std::unexpected("创建 Blender 目录失败: " + os_error_text(ec.value()));
      auto script = write_blender_import_script();
      if (!script) return std::unexpected(script.error());
      auto run = run_blender_import_helper(blender.path, script->script, glb, blend);
      // Comes before the result is examined, so it happens after a failed run too.
      script->dir.release();
      if (!run) return std::unexpected(run.error());
      r.blend_created = true;
    }
  }
  // Outside the lock, so other opens of this model need not wait for the launch. If the launch
  // fails, the .blend stays, and the next open reports blend_created as false.
  if (auto launched = launch_blender_gui(blender.path, blend); !launched) return std::unexpected(launched.error());
  return r;
}

std::expected<BlenderStatus, std::string> usable_blender(const std::optional<std::string>& manual_path) {
  return require_blender_path(get_blender_status(manual_path));
}

}  // namespace

OJson to_json(const BlenderOpenResult& r) {
  OJson j = OJson::object();
  j["blender_path"] = r.blender_path;
  j["glb_path"] = r.glb_path;
  j["blend_path"] = r.blend_path;
  j["blend_created"] = r.blend_created;
  j["addon_path"] = r.addon_path;
  return j;
}

std::expected<void, std::string> launch_blender_gui(const std::string& blender, const fs::path& blend) {
  // Blender reads a leading '-' as an option, so such a relative name is made absolute.
  fs::path arg = blend.string().starts_with('-') ? fs::absolute(blend) : blend;
  // Success means that a process was started; whether Blender could load the file is not known
  // here.
  auto pid = spawn_detached({blender, arg.string()});
  if (!pid) return std::unexpected("启动 Blender 打开工程失败: " + pid.error().text);
  return {};
}

std::expected<BlenderOpenResult, std::string> open_glb_in_blender(const std::optional<std::string>& manual_path,
                                                                  const std::string& glb_path,
                                                                  const std::vector<fs::path>& roots) {
  // The extension test needs no Blender, so a wrong file type is reported even where Blender is
  // not usable.
  if (!is_glb_path(glb_path)) return std::unexpected(std::string(kOnlyGlb));
  auto blender = usable_blender(manual_path);
  if (!blender) return std::unexpected(blender.error());
  return open_with(*blender, glb_path, roots);
}

std::expected<BlenderOpenResult, std::string> open_model_asset_in_blender(DbState& db, const AppPaths& paths,
                                                                          std::int64_t asset_id) {
  std::string asset_type, file_path;
  std::optional<std::string> manual;
  {
    // The lock covers only the reads. Everything needed later is moved into locals, so a long
    // import run does not block the database.
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    auto row = read_asset_file_row(lock->conn(), asset_id);
    if (!row) {
      const auto& e = row.error();
      if (e.at_prepare) return std::unexpected(e.error.message);
      // A missing row gets its own message with the id, apart from a read that really failed.
      if (db::is_no_rows(e.error)) return std::unexpected("资产不存在: " + std::to_string(asset_id));
      return std::unexpected("读取资产失败: " + e.error.message);
    }
    asset_type = std::move(row->asset_type);
    file_path = std::move(row->file_path);
    manual = load_setting(lock->conn(), kBlenderManualPathKey);
  }
  if (asset_type != "model") return std::unexpected(std::string("仅支持对模型资产执行 Blender 编辑"));
  if (!is_glb_path(file_path)) return std::unexpected(std::string(kOnlyGlb));
  auto blender = usable_blender(manual);
  if (!blender) return std::unexpected(blender.error());
  auto data = paths.data();
  if (!data) return std::unexpected("读取应用数据目录失败: " + data.error());
  auto sitepack = paths.sitepack();
  if (!sitepack) return std::unexpected("读取应用数据目录失败: " + sitepack.error());
  // Goes to open_with directly, since the extension and Blender have been checked above. Only
  // sitepack is accepted as a root for assets.
  return open_with(*blender, resolve_app_data_path(*data, file_path).string(), {*sitepack});
}

std::expected<BlenderOpenResult, std::string> open_exhibit_model_in_blender(DbState& db, const AppPaths& paths,
                                                                            std::int64_t exhibit_id) {
  auto data = paths.data();
  if (!data) return std::unexpected("读取应用数据目录失败: " + data.error());
  auto sitepack = paths.sitepack();
  if (!sitepack) return std::unexpected("读取应用数据目录失败: " + sitepack.error());
  std::string label;
  std::optional<std::string> model, manual;
  fs::path project_dir;
  {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    auto& c = lock->conn();
    auto st = c.query_row("SELECT display_name, project_name, model_path FROM exhibits WHERE id = ?1", exhibit_id);
    if (!st) {
      if (db::is_no_rows(st.error())) return std::unexpected("展品不存在: " + std::to_string(exhibit_id));
      return std::unexpected("读取展品失败: " + st.error().message);
    }
    db::RowReader rr(*st);
    auto display = rr.opt_text(0);
    auto project = rr.text(1);
    auto stored = rr.opt_text(2);
    // The three values above count only once finish has succeeded, so nothing is derived from them
    // earlier.
    if (auto ok = rr.finish(0); !ok) return std::unexpected("读取展品失败: " + ok.error().message);
    // Only a NULL display name falls back to the project name; an empty one is kept.
    label = display ? *display : project;
    // Model path, setting and project directory all need the connection, so they are fetched
    // before the lock ends.
    model = catalogue::resolve_media_path(c, *data, stored);
    manual = load_setting(c, kBlenderManualPathKey);
    project_dir = resolve_project_dir(c, *data);
  }
  if (!model || is_blank(*model)) return std::unexpected("当前展品“" + label + "”未绑定模型文件");
  // open_glb_in_blender tests this again, but its message could not name the exhibit.
  if (!is_glb_path(*model)) return std::unexpected("当前展品“" + label + "”仅支持 .glb 模型使用 Blender 编辑");
  // Exhibit models live in sitepack or in the project directory.
  return open_glb_in_blender(manual, *model, {*sitepack, project_dir});
}

}  // namespace pvq::media
