/*
 * Both write functions share one loop that runs until the data is out or a call fails, leaving the
 * cause in errno. The sweep uses error codes instead of exceptions, so a folder or file it can't
 * handle just lowers the count.
 */
#include "core/io.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace pvq {

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = ::strerror_r(err, buf, sizeof buf);  // GNU variant: returns the text
  return fmt::format("{} (os error {})", msg, err);
}

bool write_all(int fd, std::string_view data, std::size_t* written) { return pwrite_all(fd, data, -1, written); }

bool pwrite_all(int fd, std::string_view data, std::int64_t offset, std::size_t* written) {
  if (written) *written = 0;
  while (!data.empty()) {
    // A write may be short: if 4 of 10 bytes go out at offset 100, the next round writes 6 at 104.
    ssize_t n = offset < 0 ? ::write(fd, data.data(), data.size())
                           : ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      // A zero return sets no errno, and retrying could loop forever.
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
    if (offset >= 0) offset += n;
    if (written) *written += static_cast<std::size_t>(n);
  }
  return true;
}

bool is_mkstemp_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::size_t sweep_temp_files(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& ours) {
  namespace fs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!ours(name)) continue;
    // Kept apart from ec, so trouble with one entry doesn't end the walk.
    std::error_code sec;
    // is_regular_file follows links, hence the separate symlink test.
    if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
    if (fs::remove(it->path(), sec)) ++removed;
  }
  return removed;
}

}  // namespace pvq
