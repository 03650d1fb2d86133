#include "import_export/package_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <fmt/format.h>

#include "core/db.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "import_export/entry_pipeline.hpp"
#include "import_export/export_parts.hpp"
#include "import_export/files.hpp"
#include "import_export/path_compare.hpp"
#include "import_export/walk.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

std::unexpected<std::string> os_fail(int e = errno) { return std::unexpected(os_error_text(e)); }

struct Counts {
  std::uint64_t files = 0, bytes = 0, stored = 0, deflated = 0;
};

// At most one progress record a second while the export runs.
class Progress {
 public:
  void tick(const Counts& c) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    log::info(fmt::format("[export_full_package] 进度: files={}, bytes={}", c.files, c.bytes), kPackageTarget);
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

std::string entry_name(const fs::path& relative) {
  std::string name = path_text(fs::path("sitepack") / relative);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string directory_name(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name + "/";
}

// Opens the file and queues its entry; `written` gets the method and the size the file system
// reported once the entry is in the archive. Nothing when the file is gone since it was listed.
using FileWritten = std::function<void(std::uint16_t method, std::uint64_t size)>;
std::expected<std::optional<std::uint16_t>, std::string> add_file_to_package(EntryPipeline& entries,
                                                                             const fs::path& file, std::string name,
                                                                             const FileWritten& written) {
  std::uint16_t method = package_method_for(file.filename().native());
  DosTime when = dos_time(Clock::now());
  // Links are followed (a link to a file gives its content); only a regular file is read, and
  // O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the open.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int open_errno = errno;
    // Gone, not merely unopenable: a link that points nowhere is still there and fails the export.
    struct stat here {};
    if (gone_meanwhile(open_errno) && ::lstat(file.c_str(), &here) != 0 && gone_meanwhile(errno)) return std::nullopt;
    return os_fail(open_errno);
  }
  struct stat st {};
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (e != 0) {
    ::close(fd);
    return os_fail(e);
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  auto r = entries.add_file(std::move(name), method, when, fd, size, [=] { written(method, size); });
  if (!r) return std::unexpected(r.error());
  return method;
}

// A consistent copy of the live database while other connections may write to it.
std::expected<void, std::string> backup_database(const fs::path& live, const fs::path& copy) {
  auto src = db::Connection::open(live);
  if (!src) return std::unexpected(src.error().message);
  auto dst = db::Connection::open(copy);
  if (!dst) return std::unexpected(dst.error().message);
  // A scratch copy, removed after: the package's own fsync makes the export durable.
  if (auto r = dst->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF"); !r)
    return std::unexpected(r.error().message);
  sqlite3_backup* b = sqlite3_backup_init(dst->raw(), "main", src->raw(), "main");
  if (!b) return std::unexpected(dst->errmsg());
  int rc = sqlite3_backup_step(b, -1);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return std::unexpected(std::string(sqlite3_errstr(rc)));
  return {};
}

bool output_refused(const fs::path& data_dir, const fs::path& output) {
  for (auto name : kDatabaseFiles)
    if (same_place(output, data_dir / name)) return true;
  return place_inside(output, data_dir / "sitepack") || place_inside(output, data_dir / ".pending_import");
}

}  // namespace

std::uint16_t package_method_for(std::string_view file_name) {
  auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kMethodDeflate;
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (auto known : stored_extension_table)
    if (ext == known) return kMethodStored;
  return kMethodDeflate;
}

std::expected<void, std::string> export_full_package(const fs::path& data_dir, const fs::path& output,
                                                     const ExportOptions& options) {
  if (!usable_path(output.native())) return os_fail(EINVAL);
  if (output_refused(data_dir, output))
    return std::unexpected("不能导出到数据目录的 pvq.db、sitepack 或 .pending_import: " + path_text(output));
  fs::path folder = output.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return os_fail(ec.value());
  }
  // Parts of an earlier export to this output that was killed; the next start sweeps this one's.
  if (auto n = sweep_export_parts(output)) log_swept(n, output);
  note_export_output(data_dir, output);
  // Written under a temporary name and renamed over the output once durable, so a failure
  // leaves an earlier file at the output as it was.
  auto part = ExportPart::create(package_part_path(output));
  if (!part) return os_fail(part.error());
  int fd = part->fd();

  // The database copy runs beside the walk; the future's destructor waits for it before the
  // copy's part is removed.
  fs::path db_file = data_dir / "pvq.db";
  struct stat db_stat {};
  int db_errno = ::stat(db_file.c_str(), &db_stat) == 0 ? 0 : errno;
  std::optional<ExportPart> db_part;
  std::future<std::expected<void, std::string>> db_copied;
  if (db_errno == 0) {
    auto made = ExportPart::create(database_part_path(output));
    if (!made) return os_fail(made.error());
    db_part.emplace(std::move(*made));
    db_copied = std::async(std::launch::async, [&] { return backup_database(db_file, db_part->path()); });
  }

  ZipWriter zip(fd);
  zip.set_entry_limit(options.entry_limit);
  EntryPipeline entries(zip);
  Counts counts;
  Progress progress;
  FileWritten count = [&](std::uint16_t method, std::uint64_t size) {
    ++counts.files;
    counts.bytes += size;
    ++(method == kMethodStored ? counts.stored : counts.deflated);
    progress.tick(counts);
  };
  // An earlier entry's read error comes before a failure met later.
  auto fail_after_queued = [&](std::string error) {
    if (auto r = entries.drain(); !r) error = r.error();
    return std::unexpected(std::move(error));
  };
  DosTime start = dos_time(Clock::now());
  if (auto r = entries.add_directory("sitepack/", start); !r) return r;

  // Page writes replace files by rename, so a file or folder listed may be gone when it is read:
  // skipped, with one record each.
  auto vanished = [](const fs::path& p) {
    log::warn("[export_full_package] 跳过导出期间已移走的文件: " + path_text(p), kPackageTarget);
  };
  fs::path site = data_dir / "sitepack";
  if (metadata_readable(site)) {
    std::optional<std::string> failure;
    auto walked = walk_tree(
        site,
        [&](const WalkEntry& e) {
          if (failure || e.relative.empty()) return;
          if (options.on_listed) options.on_listed(e.path);
          std::string name = entry_name(e.relative);
          std::error_code ec;
          bool directory =
              e.kind == EntryKind::Directory || (e.kind == EntryKind::Link && fs::is_directory(fs::status(e.path, ec)));
          if (directory) {
            if (auto r = entries.add_directory(directory_name(name), start); !r) failure = r.error();
            return;
          }
          if (e.kind == EntryKind::Special) {
            log::warn("[export_full_package] 跳过特殊文件: " + path_text(e.path), kPackageTarget);
            return;
          }
          auto added = add_file_to_package(entries, e.path, std::move(name), count);
          if (!added)
            failure = added.error();
          else if (!*added)
            vanished(e.path);
        },
        vanished);
    if (!walked) return fail_after_queued(walked.error());
    if (failure) return fail_after_queued(*failure);
  }

  if (db_errno == 0) {
    if (auto r = db_copied.get(); !r) return fail_after_queued(r.error());
    auto added = add_file_to_package(entries, db_part->path(), "pvq.db", count);
    if (!added) return std::unexpected(added.error());
    if (!*added) return fail_after_queued(os_error_text(ENOENT));  // our own copy: never skipped
  } else if (db_errno != ENOENT && db_errno != ENOTDIR) {
    return fail_after_queued(os_error_text(db_errno));
  }
  if (auto r = entries.drain(); !r) return r;

  if (auto r = zip.finish(); !r) return r;
  if (::fsync(fd) != 0) return os_fail();
  // Renamed while still locked, so no sweep can take it between the two steps.
  if (::rename(part->path().c_str(), output.c_str()) != 0) return os_fail();
  if (int e = part->close_and_keep(); e != 0) return os_fail(e);
  if (auto r = sync_directory(folder); !r) return os_fail(r.error().value());
  log::info(fmt::format("[export_full_package] 导出完成: output={}, files={}, total_bytes={}, stored_files={}, "
                        "deflated_files={}",
                        path_text(output), counts.files, counts.bytes, counts.stored, counts.deflated),
            kPackageTarget);
  return {};
}

Answer export_full_package_cmd(const AppPaths& paths, const std::string& output_path) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  if (auto r = export_full_package(*data, fs::path(output_path)); !r) return std::unexpected(r.error());
  Json out = {{"message", "完整包导出成功"}, {"output_path", output_path}, {"success", true}};
  return to_ordered(out);
}

}  // namespace pvq::import_export
