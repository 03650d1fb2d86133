/*
 * Creates the temporary files an export writes beside its output, and clears away those an
 * interrupted export left behind. A part stays under an exclusive flock while its ExportPart
 * lives, so a sweep that finds a matching name can tell by trying the lock whether the part is
 * still in use. The output path is noted in the data directory, which lets the next start find the
 * folder to sweep.
 */
#include "import_export/export_parts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <fmt/format.h>

#include "core/io.hpp"
#include "core/logging.hpp"
#include "import_export/files.hpp"
#include "import_export/path_compare.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLastExport = ".last_export";

// Appends rather than replaces the extension: "a.zip" gives "a.zip.db" in the same folder.
fs::path database_target(const fs::path& output) { return output.parent_path() / (output.filename().native() + ".db"); }

// temp_name's form for `target`: "." + name + "." + 16 hexadecimal digits + ".part".
bool is_part_of(std::string_view file, const fs::path& target) {
  // The cut at 200 bytes has to match temp_name, or parts with long names would go unrecognised.
  std::string prefix = "." + target.filename().native().substr(0, 200) + ".";
  if (!file.starts_with(prefix) || !file.ends_with(".part")) return false;
  std::string_view hex = file.substr(prefix.size(), file.size() - prefix.size() - 5);
  return hex.size() == 16 && hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes `p` when it is a regular file that no one holds locked.
bool remove_if_abandoned(const fs::path& p) {
  // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO of that name from blocking the
  // open.
  int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The order matters: unlink runs only once the lock is held, and a live export's lock makes
  // LOCK_NB fail at once.
  bool removed =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(p.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace

void log_swept(std::size_t n, const fs::path& output) {
  log::info(fmt::format("[export_full_package] 已清理 {} 个中断导出的临时文件: {}", n, path_text(output)),
            "app_lib::import_export");
}

std::expected<ExportPart, int> ExportPart::create(fs::path path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close and unlink may overwrite errno.
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return std::unexpected(e);
  }
  return ExportPart(fd, std::move(path));
}

// The moved-from object is left with no descriptor and keep_ set, so its destructor neither closes
// nor removes anything.
ExportPart::ExportPart(ExportPart&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), keep_(std::exchange(o.keep_, true)) {}

ExportPart::~ExportPart() {
  // Removed before its lock goes, so no sweep meets a half-removed part.
  if (!keep_) ::unlink(path_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

// Returns 0 or the errno of close. The file stays even when close fails, so removing it is then up
// to the caller.
int ExportPart::close_and_keep() {
  keep_ = true;
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

fs::path package_part_path(const fs::path& output) { return output.parent_path() / temp_name(output); }
fs::path database_part_path(const fs::path& output) {
  return output.parent_path() / temp_name(database_target(output));
}

std::size_t sweep_export_parts(const fs::path& output) {
  fs::path folder = output.parent_path();
  std::error_code ec;
  // A bare file name has an empty parent path, which stands for the current folder.
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  std::size_t removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (is_part_of(name, output) || is_part_of(name, database_target(output)))
      if (remove_if_abandoned(it->path())) ++removed;
  }
  return removed;
}

// Best effort: on failure the earlier note stays. The path is made absolute because a later start
// may run in another directory.
void note_export_output(const fs::path& data_dir, const fs::path& output) {
  std::error_code ec;
  fs::path absolute = fs::absolute(output, ec);
  if (ec) return;
  // Written whole and renamed, so a start never reads half a path.
  fs::path note = data_dir / kLastExport;
  fs::path temp = data_dir / temp_name(note);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  bool ok = write_all(fd, absolute.native());
  // close comes first in the condition so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), note.c_str()) != 0) ::unlink(temp.c_str());
}

std::size_t sweep_noted_export_parts(const fs::path& data_dir) {
  auto text = read_regular_file(data_dir / kLastExport);
  if (!text || text->empty()) return 0;
  fs::path output(*text);
  std::size_t n = sweep_export_parts(output);
  if (n) log_swept(n, output);
  return n;
}

void sweep_export_parts_at_startup(AppServices& app) {
  auto data = app.paths.data();
  if (!data) return;
  // The folder is copied into the job, which may run after this function has returned.
  boost::asio::post(*app.blocking, [dir = *data] { (void)sweep_noted_export_parts(dir); });
}

}  // namespace pvq::import_export
