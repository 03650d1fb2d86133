/*
 * Converts between the text the database keeps for a media file and the absolute path the page
 * loads. to_stored_media_path goes towards the database; resolve_into holds the whole rule for the
 * way back, and resolve_stored_path and MediaPathResolver only wrap it. The project directory
 * reaches resolve_into as a callable, so the setting behind it is read just for texts that depend
 * on it. MediaPathResolver keeps that directory after the first read, which suits a loop over many
 * rows.
 */
#include "catalogue/media_paths.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/text.hpp"
#include "core/settings.hpp"

namespace pvq::catalogue {

namespace fs = std::filesystem;

namespace {

// The closing slash is part of the match, so "/sitepack" alone or "/sitepack2/a.png" does not
// count as the stored form.
constexpr std::string_view kStoredPrefix = "/sitepack/";

// Top-level folders of the Linux file system: a stored text under one of them is a local path
// that some other writer (the folder scan, a moved project) left in absolute form.
constexpr std::array<std::string_view, 19> kSystemFolders = {"bin",   "boot", "dev", "etc",  "home", "lib", "lib64",
                                                             "media", "mnt",  "opt", "proc", "root", "run", "sbin",
                                                             "srv",   "sys",  "tmp", "usr",  "var"};

bool is_sep(char c) { return c == '/' || c == '\\'; }

// The views point into `s`, so its text must outlive the result; resolve_into also relies on this
// to compute offsets. Runs of separators give no empty components: "//a\b/" yields "a" and "b".
std::vector<std::string_view> components(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_sep(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !is_sep(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Whether the components of `text` begin with every component of `dir`.
bool lies_inside(const std::vector<std::string_view>& text, const std::string& dir) {
  // Whole components are compared, so "/data/app2/x" does not lie inside "/data/app". A directory
  // without components, such as "/", contains every text.
  auto base = components(dir);
  if (base.size() > text.size()) return false;
  return std::equal(base.begin(), base.end(), text.begin());
}

// Plain string joining: a rest that starts with a separator must never replace the directory.
void join_into(std::string& out, std::string_view dir, std::string_view rest) {
  out.assign(dir);
  if (rest.empty()) return;
  if (!out.empty() && !is_sep(out.back())) out += '/';
  out.append(rest);
}

// Only `s` is folded, and only for ASCII letters, so `what` must already be lower case. `at` must
// not exceed s.size(), or the subtraction wraps around.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view what) {
  if (s.size() - at < what.size()) return false;
  for (std::size_t k = 0; k < what.size(); ++k) {
    char a = s[at + k];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != what[k]) return false;
  }
  return true;
}

}  // namespace

bool is_local_absolute_path(std::string_view t, const fs::path& data_dir, const std::optional<fs::path>& project_dir) {
  if (t.empty() || t.front() != '/') return false;
  auto comps = components(t);
  return lies_inside(comps, data_dir.string()) || (project_dir && lies_inside(comps, project_dir->string())) ||
         (!comps.empty() &&
          std::find(kSystemFolders.begin(), kSystemFolders.end(), comps.front()) != kSystemFolders.end());
}

std::string to_stored_media_path(const std::optional<std::string>& path) {
  if (!path) return "";
  std::string t(trim_ws(*path));
  if (t.empty()) return "";
  std::replace(t.begin(), t.end(), '\\', '/');
  if (t.starts_with(kStoredPrefix)) return t;
  // Adding on the left side of the bound, instead of subtracting on the right, keeps a text
  // shorter than the prefix from wrapping. "C:\App\sitepack\a\b.png" has become
  // "C:/App/sitepack/a/b.png" by now, matches at i = 6 and yields "/sitepack/a/b.png".
  for (std::size_t i = 0; i + kStoredPrefix.size() <= t.size(); ++i)
    if (starts_with_ci(t, i, kStoredPrefix)) return t.substr(i);
  return t;
}

namespace {

// resolve_stored_path into `out`; `project_dir` () gives the project directory, asked only when
// the text needs it.
template <class ProjectDir>
bool resolve_into(std::string& out, std::string_view t, std::string_view data_dir, ProjectDir&& project_dir) {
  // Also guards the t.front() call further down, which needs a non-empty text.
  if (is_blank(t)) return false;
  if (t.starts_with(kStoredPrefix)) {
    // Only the leading slash is dropped: with data directory "/srv/app", "/sitepack/a/b.png"
    // becomes "/srv/app/sitepack/a/b.png".
    join_into(out, data_dir, t.substr(1));
  } else if (t.find(':') != std::string_view::npos || t.starts_with("//") || t.starts_with("\\\\")) {
    out.assign(t);
  } else if (t.front() == '/') {
    const fs::path& project = project_dir();
    auto comps = components(t);
    std::string project_name = project.filename().string();
    if (project_name.empty()) project_name = project.parent_path().filename().string();  // "dir/" form
    // Tested before the local-path rule, so for a project folder named "tmp" the text "/tmp/a.png"
    // means a file of the project.
    if (!comps.empty() && !project_name.empty() && comps.front() == project_name) {
      // A path rewritten by a project-directory move names the moved folder by its last name.
      std::size_t end = static_cast<std::size_t>(comps.front().data() - t.data()) + comps.front().size();
      // The offset counts from the start of `t`, leading separators included: for "/show/a.png"
      // the name starts at 1 and is 4 long, so `rest` is "/a.png".
      std::string_view rest = t.substr(end);
      if (!rest.empty() && is_sep(rest.front())) rest.remove_prefix(1);
      join_into(out, project.string(), rest);
    } else if (is_local_absolute_path(t, fs::path(data_dir), project)) {
      out.assign(t);
    } else {
      join_into(out, project.string(), t.substr(1));
    }
  } else {
    join_into(out, project_dir().string(), t);
  }
  std::replace(out.begin(), out.end(), '\\', '/');
  if (!is_valid_utf8(out)) out = lossy_utf8(out);
  return true;
}

}  // namespace

std::optional<std::string> resolve_stored_path(std::string_view t, const fs::path& data_dir,
                                               const std::function<fs::path()>& project_dir) {
  std::string out;
  fs::path project;
  // Storing the result in `project` gives the returned reference something that outlives the
  // callback's temporary.
  auto project_once = [&]() -> const fs::path& { return project = project_dir(); };
  if (!resolve_into(out, t, data_dir.string(), project_once)) return std::nullopt;
  return out;
}

// `data_dir` has been moved from by the time data_text_ is built, so that text comes from data_,
// which must stay declared before it.
MediaPathResolver::MediaPathResolver(db::Connection& c, fs::path data_dir)
    : c_(c), data_(std::move(data_dir)), data_text_(data_.string()) {}

const fs::path& MediaPathResolver::project() {
  if (!project_) project_ = resolve_project_dir(c_, data_);
  return *project_;
}

std::optional<std::string> MediaPathResolver::operator()(const std::optional<std::string>& stored) {
  std::string out;
  if (!stored || !into(out, *stored)) return std::nullopt;
  return out;
}

// On false `out` still holds the text of an earlier row, so the result has to be checked before
// `out` is used.
bool MediaPathResolver::into(std::string& out, std::string_view stored) {
  return resolve_into(out, stored, data_text_, [this]() -> const fs::path& { return project(); });
}

std::optional<std::string> resolve_media_path(db::Connection& c, const fs::path& data_dir,
                                              const std::optional<std::string>& stored) {
  return MediaPathResolver(c, data_dir)(stored);
}

}  // namespace pvq::catalogue
