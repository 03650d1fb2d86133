#pragma once
// Stored media paths: what the database keeps ("/sitepack/<folder>/<file>" and a few older forms)
// and the absolute paths the page loads.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"

namespace pvq::catalogue {

// The stored form of a path the page sent: trimmed, '\' -> '/', cut at the first "/sitepack/"
// (any letter case); "" for nothing or blanks.
std::string to_stored_media_path(const std::optional<std::string>& path);

// The absolute path of a stored text, nothing for NULL, empty or blank. On this platform a leading
// '/' is both the stored form and the start of every absolute path, so:
//   "/sitepack/..."                          -> below the data directory
//   a text with ':' or starting "//" / "\\"  -> unchanged
//   "/<project folder name>/..."             -> below the project directory, without that name
//   '/'-leading inside the data or project directory, or under a standard top-level folder of
//   the file system (home, media, mnt, opt, srv, tmp, usr, var, ...)  -> unchanged
//   any other text                           -> below the project directory
// Every '\' of the result becomes '/'; bytes that are not UTF-8 become U+FFFD.
// `project_dir` is asked only when the text needs it.
std::optional<std::string> resolve_stored_path(std::string_view stored, const std::filesystem::path& data_dir,
                                               const std::function<std::filesystem::path()>& project_dir);

// The rule's local-absolute case on its own: a '/'-leading text inside the data or project
// directory, or under a standard top-level folder of the file system. Other modules that turn
// stored texts into paths use it so one rule decides what is already a local path.
bool is_local_absolute_path(std::string_view text, const std::filesystem::path& data_dir,
                            const std::optional<std::filesystem::path>& project_dir);

// Resolves many stored texts on one locked connection; the project directory is read once, on
// first need (the setting cannot change while the caller holds the lock).
class MediaPathResolver {
 public:
  MediaPathResolver(db::Connection& c, std::filesystem::path data_dir);
  std::optional<std::string> operator()(const std::optional<std::string>& stored);
  // The same into `out`, a buffer the caller keeps from row to row; false for nothing.
  bool into(std::string& out, std::string_view stored);

 private:
  const std::filesystem::path& project();
  db::Connection& c_;
  std::filesystem::path data_;
  std::string data_text_;
  std::optional<std::filesystem::path> project_;
};

// One stored text, with the project directory read from the setting `project_dir` on `c`.
std::optional<std::string> resolve_media_path(db::Connection& c, const std::filesystem::path& data_dir,
                                              const std::optional<std::string>& stored);

}  // namespace pvq::catalogue
