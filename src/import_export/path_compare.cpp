/*
 * Splits a path text into components and answers questions about paths by comparing the resulting
 * lists. The functions that take text work through path_components alone. same_place and
 * place_inside try that text comparison first, and only when it fails do they compare both paths
 * with links resolved.
 */
#include "import_export/path_compare.hpp"

#include "core/db_rows.hpp"
#include "core/text.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Only the text is compared, not the offset, so "a//b" and "a/b" match. An empty part leads every
// list.
bool leading_part(const std::vector<PathComponent>& whole, const std::vector<PathComponent>& part) {
  if (part.size() > whole.size()) return false;
  for (std::size_t i = 0; i < part.size(); ++i)
    if (whole[i].text != part[i].text) return false;
  return true;
}

bool same_components(const std::vector<PathComponent>& a, const std::vector<PathComponent>& b) {
  return a.size() == b.size() && leading_part(a, b);
}

// The path with links resolved as far as it exists; nothing when that cannot be worked out.
std::optional<fs::path> resolved(const fs::path& p) {
  if (!usable_path(p.native())) return std::nullopt;
  std::error_code ec;
  auto r = fs::weakly_canonical(p, ec);
  if (ec) return std::nullopt;
  return r;
}

}  // namespace

// Each end is a byte offset into the text as given, which lets text_after cut the original.
// "c:\a\.\b/" gives "C:" (2), "/" (3), "a" (4) and "b" (8). ".." stays an ordinary component, so
// "a/../b" and "b" differ.
std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> out;
  std::size_t i = 0;
  if (path.size() >= 2 && is_ascii_alpha(path[0]) && path[1] == ':') {
    char drive = path[0];
    if (drive >= 'a' && drive <= 'z') drive = static_cast<char>(drive - 'a' + 'A');
    out.push_back({std::string{drive, ':'}, 2});
    i = 2;
  }
  if (i < path.size() && is_sep(path[i])) {
    while (i < path.size() && is_sep(path[i])) ++i;
    out.push_back({"/", i});
  }
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    if (i == start) break;
    std::string_view name = path.substr(start, i - start);
    // A leading "." is kept, so "./a" and "a" differ, while "a/." equals "a".
    if (name == "." && !out.empty()) continue;
    out.push_back({std::string(name), i});
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  return same_components(path_components(a), path_components(b));
}

bool path_inside(std::string_view inner, std::string_view outer) {
  return leading_part(path_components(inner), path_components(outer));
}

std::optional<std::string> text_after(std::string_view path, std::string_view base) {
  auto p = path_components(path);
  auto b = path_components(base);
  if (!leading_part(p, b)) return std::nullopt;
  // With path "/a//b/c/" and base "/a/b" the last matched component ends at 5, leaving "/c/",
  // which is trimmed to "c". An empty base has no last component, hence offset 0.
  std::string_view rest = path.substr(b.empty() ? 0 : p[b.size() - 1].end);
  while (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && is_sep(rest.back())) rest.remove_suffix(1);
  return std::string(rest);
}

std::optional<std::string> last_name(std::string_view path) {
  auto c = path_components(path);
  if (c.empty()) return std::nullopt;
  const auto& last = c.back().text;
  // "C:x" splits into a drive and "x", so only a path with a single component can be a bare drive.
  bool is_drive = c.size() == 1 && path.size() >= 2 && path[1] == ':' && last.size() == 2 && last[1] == ':';
  if (last == "/" || last == "." || last == ".." || is_drive) return std::nullopt;
  return last;
}

fs::path resolved_place(const fs::path& p) { return resolved(p).value_or(p); }

std::string path_text(const fs::path& p) { return lossy_utf8(p.native()); }

bool same_place(const fs::path& a, const fs::path& b) {
  // Equal texts settle it without touching the disk, and still match when resolving fails.
  if (same_path(a.native(), b.native())) return true;
  auto ra = resolved(a);
  auto rb = resolved(b);
  return ra && rb && same_path(ra->native(), rb->native());
}

bool place_inside(const fs::path& inner, const fs::path& outer) {
  if (path_inside(inner.native(), outer.native())) return true;
  auto ri = resolved(inner);
  auto ro = resolved(outer);
  return ri && ro && path_inside(ri->native(), ro->native());
}

bool usable_path(std::string_view path) { return path.find('\0') == std::string_view::npos; }

}  // namespace pvq::import_export
