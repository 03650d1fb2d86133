/*
 * Reads, copies and flushes files through raw descriptors, answering failed system calls as error
 * codes. Reading and copying both begin in open_regular, which refuses other kinds of file and
 * hands back a descriptor with its status. A copy then moves the content within the kernel, sets
 * the mode and, where the target name was taken, renames a temporary file over it. Copies are not
 * flushed one by one, so a caller that needs them on disk calls sync_file_system afterwards.
 */
#include "import_export/files.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include <fmt/format.h>

#include "import_export/path_compare.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

// Owns one descriptor, with -1 for none. A move leaves -1 behind, so the same descriptor is not
// closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::error_code last_error() { return {errno, std::generic_category()}; }
std::error_code err(std::errc e) { return std::make_error_code(e); }

// Opens a regular file for reading; O_NONBLOCK so that a FIFO swapped in after the type check
// cannot block the open.
std::expected<Fd, std::error_code> open_regular(const fs::path& p, struct stat& st, bool follow) {
  if (!usable_path(p.native())) return std::unexpected(err(std::errc::invalid_argument));
  if ((follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(err(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(err(std::errc::invalid_argument));
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
  Fd fd(::open(p.c_str(), flags));
  if (fd.fd < 0) return std::unexpected(last_error());
  // The status is taken again from the descriptor, so the type, size and mode used from here on
  // belong to the file opened, even if the name was given to another file after the first check.
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(err(std::errc::invalid_argument));
  return fd;
}

std::expected<void, std::error_code> copy_content(int in, int out, off_t size) {
  bool plain = false;  // copy_file_range refused: fall back to sendfile
  off_t done = 0;
  while (done < size) {
    std::size_t want = static_cast<std::size_t>(std::min<off_t>(size - done, 1 << 30));
    ssize_t n = plain ? ::sendfile(out, in, nullptr, want) : ::copy_file_range(in, nullptr, out, nullptr, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only a refusal before the first byte switches to sendfile; the same error later ends the
      // copy.
      if (!plain && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && done == 0) {
        plain = true;
        continue;
      }
      return std::unexpected(last_error());
    }
    if (n == 0) break;  // the source shrank meanwhile
    done += n;
  }
  return {};
}

// A 200-byte prefix, two dots, 16 hex digits and ".part" make at most 223 bytes, below the usual
// limit of 255.
std::string temp_name(const fs::path& target) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Short enough for the longest file name the target folder takes.
  return fmt::format(".{}.{:016x}.part", target.filename().native().substr(0, 200), rng());
}

}  // namespace

std::expected<std::string, std::error_code> read_regular_file(const fs::path& p) {
  struct stat st {};
  auto fd = open_regular(p, st, true);
  if (!fd) return std::unexpected(fd.error());
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  for (;;) {
    // A full buffer grows by 64 KiB so that the next read can meet the end, or content added since
    // the status was taken: a 10-byte file reads 10, grows to 65546, reads 0 and is cut back to
    // 10.
    if (have == out.size()) out.resize(out.size() + 65536);
    ssize_t n = ::read(fd->fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

std::expected<void, std::error_code> copy_regular_file(const fs::path& source, const fs::path& target) {
  if (!usable_path(target.native())) return std::unexpected(err(std::errc::invalid_argument));
  struct stat st {};
  auto in = open_regular(source, st, false);
  if (!in) return std::unexpected(in.error());
  // A new name is written in place (O_EXCL never follows a link); an existing one is replaced
  // through a temporary file renamed over it.
  fs::path written = target;
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0 && errno == EEXIST) {
    written = target.parent_path() / temp_name(target);
    out.fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  if (out.fd < 0) return std::unexpected(last_error());
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    // Callers build the error code before this runs, so closing and unlinking cannot overwrite the
    // errno they report.
    if (out.fd >= 0) ::close(out.release());
    ::unlink(written.c_str());
    return std::unexpected(ec);
  };
  if (auto r = copy_content(in->fd, out.fd, st.st_size); !r) return fail(r.error());
  if (::fchmod(out.fd, st.st_mode & 07777) != 0) return fail(last_error());
  // close can report a late write error, so it is checked before the rename; a failure here leaves
  // an existing target as it was.
  if (::close(out.release()) != 0) return fail(last_error());
  if (written != target && ::rename(written.c_str(), target.c_str()) != 0) return fail(last_error());
  return {};
}

std::expected<void, std::error_code> sync_file_system(const fs::path& p) {
  if (!usable_path(p.native())) return std::unexpected(err(std::errc::invalid_argument));
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) return std::unexpected(last_error());
  if (::syncfs(fd.fd) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace pvq::import_export
