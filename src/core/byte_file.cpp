/*
 * Moves the bytes of one argument to a descriptor, a callback or a vector, whether they sit in an
 * open file or in memory. ByteSource picks the side and passes file work on to ByteFile, which
 * reads by explicit offset and so leaves its descriptor's own position alone. Failures come back
 * as errno values, and a file that ends before its stated length counts as EIO.
 */
#include "core/byte_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "core/io.hpp"

namespace pvq {

namespace {
constexpr std::size_t kPiece = 1 << 20;
}

ByteFile::~ByteFile() {
  if (fd_ >= 0) ::close(fd_);
}

int ByteFile::copy_to(int out) const {
  loff_t in_at = 0;
  bool kernel = true;
  while (static_cast<std::uint64_t>(in_at) < length_) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - in_at, 64u << 20));
    // The kernel advances in_at by what it copied, so a short copy just loops. The null output
    // offset makes it use and move the position of `out`.
    ssize_t n = kernel ? ::copy_file_range(fd_, &in_at, out, nullptr, want, 0) : -1;
    if (n > 0) continue;
    if (n == 0) return EIO;  // the file is shorter than it was when it arrived
    if (errno == EINTR) continue;
    if (kernel && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      kernel = false;  // no in-kernel copy between these files: through a small buffer instead
      std::vector<char> buf(kPiece);
      // in_at still marks the first byte not yet copied, so the fallback resumes there even after
      // some kernel copies succeeded.
      while (static_cast<std::uint64_t>(in_at) < length_) {
        const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - in_at, kPiece));
        ssize_t r = ::pread(fd_, buf.data(), w, in_at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r == 0 ? EIO : errno;
        if (!write_all(out, std::string_view(buf.data(), static_cast<std::size_t>(r)))) return errno;
        in_at += r;
      }
      return 0;
    }
    return errno;
  }
  return 0;
}

int ByteFile::each_piece(const std::function<void(std::span<const std::uint8_t>)>& f) const {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(length_, kPiece)));
  std::uint64_t at = 0;
  while (at < length_) {
    const std::size_t w = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - at, kPiece));
    ssize_t r = ::pread(fd_, buf.data(), w, static_cast<off_t>(at));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r == 0 ? EIO : errno;
    // The buffer is reused, so the span holds good only during this call. With full reads, 2.5 MiB
    // arrives as 1, 1 and 0.5 MiB.
    f(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(r)));
    at += static_cast<std::uint64_t>(r);
  }
  return 0;
}

std::expected<std::vector<std::uint8_t>, int> ByteFile::read_all() const {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(length_));
  if (int err = each_piece([&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); }))
    return std::unexpected(err);
  return out;
}

int ByteSource::write_to(int out) const {
  if (file) return file->copy_to(out);
  if (!write_all(out, std::string_view(reinterpret_cast<const char*>(memory.data()), memory.size()))) return errno;
  return 0;
}

int ByteSource::each_piece(const std::function<void(std::span<const std::uint8_t>)>& f) const {
  if (file) return file->each_piece(f);
  // Empty memory makes no call at all, just as a zero-length file does.
  if (!memory.empty()) f(memory);
  return 0;
}

std::expected<int, int> open_unnamed_file(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Only these errors lead to the named file; a missing folder, for one, gives ENOENT and is
  // returned as it is.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::unexpected(errno);
  // A file system without unnamed files: a named one, unlinked at once.
  std::string tmpl = (dir / ".pvq-bytes-XXXXXX").string();
  // mkostemp writes the chosen name into tmpl, and unlink needs that name.
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  ::unlink(tmpl.c_str());
  return fd;
}

}  // namespace pvq
