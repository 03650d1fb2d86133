#pragma once
// The directory walker of the project-directory commands and the package export: the root first
// (a root that is a link is followed), every directory before what it holds, the entries of one
// directory in listing order; links below the root are reported but never followed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace pvq::import_export {

enum class EntryKind {
  Directory,
  Link,
  File,     // a regular file
  Special,  // FIFO, socket, device: never opened
};

struct WalkEntry {
  const std::filesystem::path& path;
  const std::filesystem::path& relative;  // below the root; empty for the root itself
  EntryKind kind;
};

using WalkVisitor = std::function<void(const WalkEntry&)>;

// Ends at the first entry that cannot be read, with walk_error's text. With `vanished` set, a
// folder listed but gone (deleted or renamed) before it is opened is handed to it and skipped.
std::expected<void, std::string> walk_tree(const std::filesystem::path& root, const WalkVisitor& visit,
                                           const std::function<void(const std::filesystem::path&)>& vanished = {});

// Whether an error means the entry is no longer where the listing found it.
bool gone_meanwhile(int err);

// "IO error for operation on <path>: <os text>"
std::string walk_error(const std::filesystem::path& p, std::error_code ec);

// The size the directory entry records (the file is not opened); nothing when it cannot be read.
std::optional<std::uintmax_t> entry_size(const std::filesystem::path& p);

// Whether something is at `p`, links followed (false for a text the system cannot take).
bool metadata_readable(const std::filesystem::path& p);

}  // namespace pvq::import_export
