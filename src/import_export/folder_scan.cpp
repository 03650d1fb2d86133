/*
 * Walks the folders under the `sitepack` root, then those under its ".环境" folder, and inserts a
 * database row for each one that holds usable media and is not recorded yet. For each folder a
 * gather function sorts the files by extension into a small struct, and scan_and_import decides
 * from that struct and a count query whether to insert. Errors travel back as text through
 * list_named and list_folders and end the scan. The state's lock is held from before the first
 * folder to the answer, so checks and inserts share one connection.
 */
#include "import_export/folder_scan.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/io.hpp"
#include "core/text.hpp"
#include "import_export/files.hpp"
#include "media/environment_files.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

// Calls `each` with every entry of a folder whose name is UTF-8, in listing order; the text of the
// first listing error otherwise.
std::expected<void, std::string> list_named(
    const fs::path& dir, const std::function<void(const fs::directory_entry&, const std::string&)>& each) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  for (fs::directory_iterator end; it != end;) {
    const auto& entry = *it;
    std::string name = entry.path().filename().native();
    if (is_valid_utf8(name)) each(entry, name);
    // A failed increment turns the iterator into the end iterator, so the error must be read here;
    // the loop would otherwise finish as if the listing were complete. Entries already passed to
    // `each` stay handled.
    it.increment(ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  return {};
}

// Folders below `dir` (links to folders included) with UTF-8 names.
std::expected<void, std::string> list_folders(
    const fs::path& dir,
    const std::function<std::expected<void, std::string>(const fs::path&, const std::string&)>& each) {
  std::optional<std::string> stop;
  auto listed = list_named(dir, [&](const fs::directory_entry& e, const std::string& name) {
    // The listing cannot be cut short from inside the callback, so after the first error the
    // remaining entries are passed over and the error is answered at the end.
    if (stop) return;
    std::error_code ec;
    if (!e.is_directory(ec) || ec) return;
    if (auto r = each(e.path(), name); !r) stop = r.error();
  });
  if (!listed) return listed;
  if (stop) return std::unexpected(*stop);
  return {};
}

// Lowers ASCII letters only, so "Clip.MP4" gives "mp4" while the bytes of other UTF-8 characters
// stay as they are.
std::optional<std::string> lowered_extension(const std::string& name) {
  auto ext = media::split_file_name(name).extension;
  if (!ext) return std::nullopt;
  for (auto& ch : *ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return ext;
}

// A "txt" or "json" file's content, nothing when it cannot be read as UTF-8 text.
std::optional<std::string> text_content(const fs::path& p) {
  auto content = read_regular_file(p);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

struct ExhibitFolder {
  std::optional<std::string> model, preview, video, audio, description, config;
};

struct BackgroundFolder {
  std::optional<std::string> preview, source;
  std::string kind = "img";
};

std::expected<ExhibitFolder, std::string> gather_exhibit(const fs::path& dir, const std::string& folder) {
  ExhibitFolder f;
  auto listed = list_named(dir, [&](const fs::directory_entry& e, const std::string& name) {
    auto ext = lowered_extension(name);
    if (!ext) return;
    // The stored path starts at "/sitepack/" and not at the folder's place on disk: clip.mp4 in
    // Hall becomes "/sitepack/Hall/clip.mp4".
    std::string stored = "/sitepack/" + folder + "/" + name;
    if (*ext == "glb") {
      f.model = stored;
    } else if (*ext == "jpg" || *ext == "png") {
      // The first image listed becomes the preview, whereas a later model, video or audio file
      // replaces an earlier one. Listing order is unspecified, so a folder with several of a kind
      // has no fixed winner.
      if (!f.preview) f.preview = stored;
    } else if (*ext == "mp4" || *ext == "mov" || *ext == "webm") {
      // The test uses the name as written, so "empty.mp4" is passed over and "Empty.mp4" is taken.
      if (!name.starts_with("empty")) f.video = stored;
    } else if (*ext == "mp3" || *ext == "wav") {
      f.audio = stored;
    } else if (*ext == "txt") {
      f.description = text_content(e.path());
    } else if (*ext == "json") {
      f.config = text_content(e.path());
    }
  });
  if (!listed) return std::unexpected(listed.error());
  return f;
}

std::expected<BackgroundFolder, std::string> gather_background(const fs::path& dir, const std::string& folder) {
  BackgroundFolder f;
  auto listed = list_named(dir, [&](const fs::directory_entry&, const std::string& name) {
    auto ext = lowered_extension(name);
    if (!ext) return;
    std::string stored = "/sitepack/.环境/" + folder + "/" + name;
    if (*ext == "jpg" || *ext == "png") {
      if (!f.preview) {
        f.preview = stored;
        // An image serves as the source only until a video is met, so the result is the same in
        // either order: a.jpg then b.mp4 sets the source to a.jpg and then to b.mp4, while b.mp4
        // then a.jpg leaves the source alone and sets just the preview.
        if (f.kind != "video") f.source = stored;
      }
    } else if (*ext == "mp4") {
      f.source = stored;
      f.kind = "video";
    }
  });
  if (!listed) return std::unexpected(listed.error());
  return f;
}

db::Result<std::int64_t> count_of(db::Connection& c, std::string_view sql, std::string_view name) {
  auto row = c.query_row(sql, name);
  if (!row) return std::unexpected(row.error());
  return row->i64(0);
}

bool present(const db::Result<std::int64_t>& count) { return count && *count > 0; }  // a failed count is no match

}  // namespace

db::Result<std::int64_t> count_exhibits_by_name_or_folder(db::Connection& c, std::string_view name) {
  return count_of(c, "SELECT COUNT(*) FROM exhibits WHERE project_name = ?1 OR folder_name = ?1", name);
}

db::Result<std::int64_t> count_backgrounds_by_name(db::Connection& c, std::string_view name) {
  return count_of(c, "SELECT COUNT(*) FROM backgrounds WHERE name = ?1", name);
}

Answer scan_and_import(DbState& state, const AppPaths& paths) {
  auto root = paths.sitepack();
  if (!root) return std::unexpected(root.error());
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  auto& c = lock->conn();
  std::int64_t exhibits = 0, backgrounds = 0;
  std::error_code ec;
  auto answer = [&]() -> Answer {
    Json out;
    out["imported_backgrounds"] = backgrounds;
    out["imported_exhibits"] = exhibits;
    return to_ordered(out);
  };
  // A root that is absent, or cannot be examined, answers zero imports and not an error.
  if (!fs::exists(*root, ec)) return answer();

  auto scanned =
      list_folders(*root, [&](const fs::path& dir, const std::string& name) -> std::expected<void, std::string> {
        // Hidden folders are no exhibits; this also keeps ".环境" out of this pass, as it is scanned
        // below.
        if (name.starts_with('.')) return {};
        auto f = gather_exhibit(dir, name);
        if (!f) return std::unexpected(f.error());
        if (!f->model && !f->video) return {};
        // An imported folder's name is stored as both project and folder name, so a second scan
        // finds it here even after the project is renamed.
        if (present(count_exhibits_by_name_or_folder(c, name))) return {};
        // Missing parts are stored as empty text, not NULL. A folder with both a model and a video
        // keeps both paths and is typed "m3d".
        auto r = c.execute(
            "INSERT INTO exhibits (project_name, description, preview_path, model_path, video_path, item_type, "
            "audio_path, config_json, sort_order, folder_name, include_in_loop) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            name, f->description.value_or(""), f->preview.value_or(""), f->model.value_or(""), f->video.value_or(""),
            std::string(f->model ? "m3d" : "vd"), f->audio.value_or(""), f->config.value_or(""),
            std::to_string(exhibits), name, std::string("1"));
        if (!r) return db::fail(r.error());
        // Counted only after a successful insert, and used as the sort order, so skipped folders
        // leave no gaps: the rows of one scan get 0, 1, 2.
        ++exhibits;
        return {};
      });
  if (!scanned) return std::unexpected(scanned.error());

  fs::path env_root = *root / ".环境";
  if (!fs::exists(env_root, ec)) return answer();
  scanned =
      list_folders(env_root, [&](const fs::path& dir, const std::string& name) -> std::expected<void, std::string> {
        auto f = gather_background(dir, name);
        if (!f) return std::unexpected(f.error());
        // Without a jpg, png or mp4 there is no source, and the folder is passed over.
        if (!f->source) return {};
        if (present(count_backgrounds_by_name(c, name))) return {};
        auto r = c.execute(
            "INSERT INTO backgrounds (name, preview_path, src_path, item_type, reflection_hdri_path, sort_order) "
            "VALUES (?1, ?2, ?3, ?4, NULL, ?5)",
            name, f->preview.value_or(""), *f->source, f->kind, std::to_string(backgrounds));
        if (!r) return db::fail(r.error());
        ++backgrounds;
        return {};
      });
  if (!scanned) return std::unexpected(scanned.error());
  return answer();
}

}  // namespace pvq::import_export
