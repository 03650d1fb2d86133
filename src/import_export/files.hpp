#pragma once
// File reads and copies that never open anything but a regular file: a FIFO or a device met by
// mistake would block the command worker or act on the device.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace pvq::import_export {

// The whole content of a regular file (a directory answers EISDIR, other kinds EINVAL).
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& p);

// Copies a regular file's content and permission bits to `target`. An existing target is replaced
// through a temporary file in its folder renamed into place, so it is replaced whole or not at all
// (and a link at the target is replaced, never written through); a failed copy leaves no part.
std::expected<void, std::error_code> copy_regular_file(const std::filesystem::path& source,
                                                       const std::filesystem::path& target);

// Flushes the file system that holds `p` to disk.
std::expected<void, std::error_code> sync_file_system(const std::filesystem::path& p);

}  // namespace pvq::import_export
