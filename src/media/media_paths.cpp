/*
 * Tests path texts for model extensions, swaps the extension of a file name and turns stored texts
 * into local paths. Both resolvers keep what the catalogue's rule calls a local absolute path and
 * pass the rest to join_below.
 */
#include "media/media_paths.hpp"

#include <algorithm>
#include <cctype>

#include "catalogue/media_paths.hpp"
#include "core/text.hpp"
#include "media/environment_files.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

namespace {

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && iequals_ascii(s.substr(s.size() - suffix.size()), suffix);
}

bool has_extension_ci(std::string_view path, std::string_view ext) {
  auto parts = split_file_name(last_path_component(path));
  // Equal length plus a matching suffix means the whole extension is equal, so "xglb" does not
  // pass for "glb".
  if (parts.extension) return parts.extension->size() == ext.size() && ends_with_ascii_ci(*parts.extension, ext);
  return ends_with_ascii_ci(path, "." + std::string(ext));
}

// Leading slashes have to go, because joining an absolute path would discard data_dir.
// "/sitepack/a.glb" under "/data" gives "/data/sitepack/a.glb".
fs::path join_below(const fs::path& data_dir, std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  return data_dir / fs::path(std::string(text));
}

}  // namespace

bool is_glb_path(std::string_view path) { return has_extension_ci(path, "glb"); }
bool is_blend_path(std::string_view path) { return has_extension_ci(path, "blend"); }

std::string replace_extension_text(std::string_view path, std::string_view extension) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // Trailing slashes are left out of the name: for "a/b.glb/" `end` is 7 and `start` 2, so the
  // name is "b.glb" and "blend" gives "a/b.blend".
  std::size_t end = p.size();
  while (end > 0 && p[end - 1] == '/') --end;
  std::size_t start = p.rfind('/', end == 0 ? 0 : end - 1);
  start = (start == std::string::npos) ? 0 : start + 1;
  std::string_view name(p.data() + start, end - start);
  if (name.empty() || name == "." || name == "..") return p;
  auto parts = split_file_name(name);
  std::string out = p.substr(0, start) + parts.stem;
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

fs::path resolve_app_data_path(const fs::path& data_dir, std::string_view stored,
                               const std::optional<fs::path>& project_dir) {
  std::string t(trim_ws(stored));
  std::replace(t.begin(), t.end(), '\\', '/');
  // Tested after the rewriting, so a text starting with two backslashes is caught here as well.
  if (t.starts_with("//") || t.find(':') != std::string::npos) return fs::path(t);
  if (catalogue::is_local_absolute_path(t, data_dir, project_dir)) return fs::path(t);
  return join_below(data_dir, t);
}

fs::path resolve_project_file_path(const fs::path& data_dir, std::string_view text,
                                   const std::optional<fs::path>& project_dir) {
  if (catalogue::is_local_absolute_path(text, data_dir, project_dir)) return fs::path(std::string(text));
  return join_below(data_dir, text);
}

}  // namespace pvq::media
