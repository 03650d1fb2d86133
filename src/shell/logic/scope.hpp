#pragma once
// Which local files the page may load (asset protocol) and read or write (file access).
// Every check works on the canonical path, compared by whole components, so neither `..`,
// a symlink pointing out, nor a sibling folder sharing a name prefix gets through.
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/paths.hpp"

namespace pvq::shell {

using pvq::canonical_or_normal;
using pvq::forbidden_path_text;
using pvq::path_within;

// A set of allowed folders (recursive) and single files. Thread-safe: the window thread widens
// it (set-up, dialog picks) while scheme work runs on worker threads.
class PathSet {
 public:
  void allow_dir(const std::filesystem::path& dir);
  void allow_file(const std::filesystem::path& file);
  // `canon` must already be canonical.
  bool contains(const std::filesystem::path& canon) const;
  std::vector<std::filesystem::path> dirs() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::filesystem::path> dirs_;
  std::vector<std::filesystem::path> files_;
};

// The local-file protocol's scope: only existing regular files inside the allowed set.
class AssetScope {
 public:
  void allow_dir(const std::filesystem::path& dir) { set_.allow_dir(dir); }
  void allow_file(const std::filesystem::path& file) { set_.allow_file(file); }
  // The canonical path of an allowed regular file, or the refusal: "forbidden" for anything
  // outside the scope, "not found" for an allowed place with no file.
  enum class Refusal { Forbidden, NotFound };
  std::expected<std::filesystem::path, Refusal> resolve(const std::filesystem::path& requested) const;
  const PathSet& set() const { return set_; }

 private:
  PathSet set_;
};

// The page's file access: the application's own folders plus dialog picks. Writes never touch
// the database files or the staged import.
class FileScope {
 public:
  // `data_dir` is the application data directory, whose pvq.db* and .pending_import are protected.
  explicit FileScope(const std::filesystem::path& data_dir = {});
  void allow_dir(const std::filesystem::path& dir) { set_.allow_dir(dir); }
  void allow_file(const std::filesystem::path& file) { set_.allow_file(file); }

  // The canonical path to read, or the error text for the page.
  std::expected<std::filesystem::path, std::string> check_read(const std::filesystem::path& p) const;
  // The canonical target of a write (its folder must exist), or the error text.
  std::expected<std::filesystem::path, std::string> check_write(const std::filesystem::path& p) const;
  // The allowed folders (the application's own, then folders picked in dialogs).
  std::vector<std::filesystem::path> dirs() const { return set_.dirs(); }
  // Whether a canonical path is one of the protected database or staging files.
  bool is_protected(const std::filesystem::path& canon) const;

 private:
  std::filesystem::path data_dir_;  // in canonical_or_normal form
  PathSet set_;
};

}  // namespace pvq::shell
