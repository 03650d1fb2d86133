#include "media/environment_files.hpp"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace pvq::media {

namespace fs = std::filesystem;

FileNameParts split_file_name(std::string_view name) {
  if (name == "..") return {std::string(name), std::nullopt};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string last_path_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "." || last == ".." || last == "/") return {};
  return std::string(last);
}

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<std::string, std::error_code> copy_into_new_file(const fs::path& source, const fs::path& dir,
                                                               const std::function<std::string()>& make_name) {
  // Only regular files are copied: a FIFO would block the open and a device never ends. The
  // descriptor is opened without blocking and checked again, so a swap after the stat is caught.
  auto refuse = [](const struct stat& s) -> std::optional<std::error_code> {
    if (S_ISDIR(s.st_mode)) return std::make_error_code(std::errc::is_a_directory);
    if (!S_ISREG(s.st_mode)) return std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  };
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(last_error());
  if (auto e = refuse(st)) return std::unexpected(*e);
  Fd in;
  in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in.fd < 0) return std::unexpected(last_error());
  if (::fstat(in.fd, &st) != 0) return std::unexpected(last_error());
  if (auto e = refuse(st)) return std::unexpected(*e);

  Fd out;
  std::string name;
  // A collision is astronomically rare (same millisecond and same random number), but an existing
  // file must never be replaced, so the name is taken with O_EXCL and retried.
  for (int attempt = 0; attempt < 64; ++attempt) {
    name = make_name();
    out.fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out.fd >= 0) break;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  if (out.fd < 0) return std::unexpected(std::make_error_code(std::errc::file_exists));

  auto fail = [&](std::error_code ec) -> std::expected<std::string, std::error_code> {
    std::error_code ignored;
    fs::remove(dir / name, ignored);
    return std::unexpected(ec);
  };
  off_t remaining = st.st_size;
  while (remaining > 0) {
    ssize_t n = ::sendfile(out.fd, in.fd, nullptr, static_cast<std::size_t>(std::min<off_t>(remaining, 1 << 30)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    if (n == 0) break;  // the source shrank while copying
    remaining -= n;
  }
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return fail(last_error());
  }
  out.fd = -1;
  return name;
}

bool lies_inside(const fs::path& file, const fs::path& dir) {
  std::error_code ec;
  auto f = fs::canonical(file, ec);
  if (ec) return false;
  auto d = fs::canonical(dir, ec);
  if (ec) return false;
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (fi == f.end() || *fi != *di) return false;
  }
  return fi != f.end();  // strictly below the folder, not the folder itself
}

}  // namespace pvq::media
