#pragma once
// File-level helpers of the environment-map commands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/db.hpp"

namespace pvq::media {

// Parts of a file name by the usual rule: a leading dot starts no extension (".hdr" is all stem),
// "a." has the empty extension, ".." has none.
struct FileNameParts {
  std::string stem;
  std::optional<std::string> extension;
};
FileNameParts split_file_name(std::string_view file_name);
// The last component of a path text ("" when there is none).
std::string last_path_component(std::string_view path);

// Copies `source` into `dir` under a name from `make_name`, creating the target exclusively: an
// existing file is never replaced; a taken name is retried with a fresh one. Answers the name used.
// The copy is done by the kernel (nothing passes through our memory); a partial copy is removed.
// A source that is no regular file is refused (EISDIR for a folder, EINVAL otherwise) unopened.
std::expected<std::string, std::error_code> copy_into_new_file(const std::filesystem::path& source,
                                                               const std::filesystem::path& dir,
                                                               const std::function<std::string()>& make_name);

// Whether `file`, made canonical, lies inside the canonical `dir`.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& dir);

}  // namespace pvq::media
