/*
 * Reads, splits and empties log files and owns the one mutex for app.log. No helper here locks it,
 * so callers that change app.log must hold it themselves.
 */
#include "diagnostics/log_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <utf8cpp/utf8.h>

#include "core/io.hpp"
#include "core/text.hpp"

namespace pvq::diagnostics {

std::mutex& app_log_mutex() {
  static std::mutex mu;
  return mu;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  // The size is only a hint for the reservation; the loop reads on until read returns 0.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Steps by code point without checks, hence the need for valid UTF-8. For "日志ab" and n = 2 it
// returns the first 6 bytes.
std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  if (text.size() <= n) return text;  // never more characters than bytes
  auto it = text.begin();
  for (std::size_t i = 0; i < n && it != text.end(); ++i) utf8::unchecked::next(it);
  return text.substr(0, static_cast<std::size_t>(it - text.begin()));
}

// The views point into `text`, which must outlive them. "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    std::size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    out.push_back(text.substr(pos, end - pos));
    pos = nl + 1;
  }
  return out;
}

std::optional<std::string> empty_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return os_error_text(errno);
  ::close(fd);
  return std::nullopt;
}

}  // namespace pvq::diagnostics
