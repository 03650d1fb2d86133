#pragma once
// Paths compared by their components as written, without asking the file system: '/' and '\'
// both separate; repeated and trailing separators and '.' after the first component do not count;
// a drive letter compares without case, every other component exactly.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::import_export {

struct PathComponent {
  std::string text;     // a drive ("C:", upper-cased), the root "/", or a name as written
  std::size_t end = 0;  // offset just past it in the original text
};

std::vector<PathComponent> path_components(std::string_view path);

bool same_path(std::string_view a, std::string_view b);
// True when `outer`'s components are a leading part of `inner`'s (equal paths included).
bool path_inside(std::string_view inner, std::string_view outer);
// The part of `path` after `base`'s components, as written, without separators at either end;
// nothing when `path` does not lie inside `base`.
std::optional<std::string> text_after(std::string_view path, std::string_view base);
// The last component when it is a name (not a drive, a root, "." or "..").
std::optional<std::string> last_name(std::string_view path);

// A path as text, every sequence that is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);

// The path with links resolved as far as it exists (the rest kept as written); the path itself
// when that cannot be worked out.
std::filesystem::path resolved_place(const std::filesystem::path& p);

// The live database and its companion files, by name in the data directory: never written over.
inline constexpr std::array<std::string_view, 4> kDatabaseFiles = {"pvq.db", "pvq.db-journal", "pvq.db-wal",
                                                                   "pvq.db-shm"};

// The same comparisons, also true when both paths name one place once links are resolved.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);
bool place_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// False for a text holding NUL: the system calls would stop at it and name another path.
bool usable_path(std::string_view path);

}  // namespace pvq::import_export
