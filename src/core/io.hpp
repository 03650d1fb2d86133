#pragma once
// Descriptor writes, operating-system error texts and temporary-file sweeping shared by the file
// writers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pvq {

// An operating-system error as the commands answer it: "<message> (os error <n>)".
std::string os_error_text(int err);

// Writes all of `data`, retrying interrupted writes; false with errno set when the file refuses
// it. `written` counts what went out.
bool write_all(int fd, std::string_view data, std::size_t* written = nullptr);
// The same at `offset` with pwrite (the descriptor's position stays); a negative offset writes at
// the position, as write_all.
bool pwrite_all(int fd, std::string_view data, std::int64_t offset, std::size_t* written = nullptr);

// True for a name mkstemp makes from the template `prefix` + "XXXXXX": the prefix followed by
// exactly six letters or digits.
bool is_mkstemp_name(std::string_view name, std::string_view prefix);

// Removes the regular files directly in `dir` whose names `ours` accepts (never a folder, a link
// or anything below a sub-folder), for temporary files a killed writer left behind. Returns how
// many were removed; a folder that cannot be listed removes nothing.
std::size_t sweep_temp_files(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours);

}  // namespace pvq
