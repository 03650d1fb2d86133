#pragma once
// The temporary files of a package export (the package and the database copy, written beside the
// output under hidden names): each is locked by the export writing it, so a sweep removes what a
// killed export left and never a running export's file, whichever program runs it.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/context.hpp"

namespace pvq::import_export {

// A part created (never an existing file) and locked for as long as it stays open.
class ExportPart {
 public:
  static std::expected<ExportPart, int> create(std::filesystem::path path);
  ExportPart(ExportPart&& o) noexcept;
  ~ExportPart();  // closes the descriptor and removes the file unless kept
  ExportPart& operator=(ExportPart&&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Closes the descriptor (the caller renames the file into place); an error number on failure.
  int close_and_keep();

 private:
  ExportPart(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
  bool keep_ = false;
};

// The names of the two parts of an export to `output`.
std::filesystem::path package_part_path(const std::filesystem::path& output);
std::filesystem::path database_part_path(const std::filesystem::path& output);

// Removes the parts of exports to `output` that no running export holds; answers how many.
std::size_t sweep_export_parts(const std::filesystem::path& output);
void log_swept(std::size_t n, const std::filesystem::path& output);

// The output of the latest export is noted in the data folder, so that the next start sweeps the
// parts of an export killed with the program.
void note_export_output(const std::filesystem::path& data_dir, const std::filesystem::path& output);
// Sweeps the parts of the noted output (with one record when it removed any); answers how many.
std::size_t sweep_noted_export_parts(const std::filesystem::path& data_dir);
// The same on the blocking pool, so a slow disk never holds the start.
void sweep_export_parts_at_startup(AppServices& app);

}  // namespace pvq::import_export
