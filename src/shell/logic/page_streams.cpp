/*
 * Writes page files through a temporary file that a rename puts in the target's place, so a failed
 * write leaves the target as it was. PageStreams keeps unfinished writes in a table under one
 * mutex, each entry owning its descriptor and temporary file. open makes the file, find looks it
 * up or hands it over, and commit_temp can then finish it. What is abandoned goes through
 * drop_window or the destructor, and sweep_page_temps clears leftovers on disk by name and age.
 */
#include "shell/logic/page_streams.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/io.hpp"
#include "shell/logic/scope.hpp"

namespace pvq::shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTempMark = ".pvq-";
constexpr std::size_t kTempSuffix = 6;  // mkstemp's XXXXXX

}  // namespace

std::expected<std::pair<int, fs::path>, std::string> make_temp_beside(const fs::path& target) {
  // For `/a/b.txt` the template is `/a/.b.txt.pvq-XXXXXX`. mkstemp replaces the X's in place, so
  // tmpl holds the real path afterwards.
  std::string tmpl =
      (target.parent_path() / ("." + target.filename().string() + std::string(kTempMark) + "XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    return std::unexpected(fmt::format("failed to create a file beside {}: {}", target.string(), os_error_text(errno)));
  // mkstemp creates the file with mode 0600, which the rename would carry over to the target;
  // hence the old target's mode, or 0644 for a new one.
  struct stat st {};
  ::fchmod(fd, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  return std::pair{fd, fs::path(tmpl)};
}

std::string file_exists_text(const fs::path& p) { return fmt::format("file exists: {}", p.string()); }

std::expected<void, std::string> commit_temp(int fd, const fs::path& temp, const fs::path& target, Placement how,
                                             const fs::path& shown) {
  const fs::path& named = shown.empty() ? target : shown;
  // The data is flushed before the rename, so the target's name is not given to contents that
  // failed to reach the disk.
  bool ok = ::fsync(fd) == 0;
  // Saved at once because close may overwrite errno; the same holds for the unlink after a failed
  // rename.
  int err = errno;
  ::close(fd);
  if (ok) {
    // RENAME_NOREPLACE: the kernel refuses an existing target, so no check can race the write.
    int r = how == Placement::CreateNew
                ? ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                : ::rename(temp.c_str(), target.c_str());
    if (r == 0) return {};
    err = errno;
  }
  ::unlink(temp.c_str());
  if (how == Placement::CreateNew && err == EEXIST) return std::unexpected(file_exists_text(named));
  return std::unexpected(fmt::format("failed to write {}: {}", named.string(), os_error_text(err)));
}

std::expected<void, std::string> rename_no_replace(const FileScope& scope, const fs::path& from, const fs::path& to) {
  auto src = scope.check_write(from);
  if (!src) return std::unexpected(src.error());
  auto dst = scope.check_write(to);
  if (!dst) return std::unexpected(dst.error());
  struct stat st {};
  if (::stat(src->c_str(), &st) != 0)
    return std::unexpected(fmt::format("failed to rename {}: {}", from.string(), os_error_text(errno)));
  // Whatever is not a regular file, a socket or device included, gets the directory error text.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(fmt::format("failed to rename {}: {}", from.string(), os_error_text(EISDIR)));
  // Uses the paths the scope check returned, not the ones passed in, so the rename acts on what
  // was approved.
  if (::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EEXIST) return std::unexpected(file_exists_text(to));
  return std::unexpected(fmt::format("failed to rename {} to {}: {}", from.string(), to.string(), os_error_text(err)));
}

bool is_page_temp_name(std::string_view name) {
  // "." + a non-empty target name + ".pvq-" + six characters of mkstemp's alphabet.
  if (name.size() < 1 + 1 + kTempMark.size() + kTempSuffix || name[0] != '.') return false;
  // The shortest name that passes has 13 characters: in `.a.pvq-Ab12Cd` the mark starts at 13 - 6
  // - 5 = 2.
  std::string_view mark = name.substr(name.size() - kTempSuffix - kTempMark.size(), kTempMark.size());
  if (mark != kTempMark) return false;
  for (char c : name.substr(name.size() - kTempSuffix)) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::size_t sweep_page_temps(const std::vector<fs::path>& dirs, fs::file_time_type older_than) {
  std::size_t removed = 0;
  for (const auto& dir : dirs) {
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    // An error, such as a missing folder, ends the walk of this folder only; the next one is still
    // swept.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      std::error_code fec;
      if (!entry.is_regular_file(fec) || entry.is_symlink(fec)) continue;
      if (!is_page_temp_name(entry.path().filename().string())) continue;
      auto changed = entry.last_write_time(fec);
      if (fec || changed >= older_than) continue;  // maybe a write of another running instance
      if (fs::remove(entry.path(), fec)) ++removed;
    }
  }
  return removed;
}

std::string too_many_streams_text() {
  return fmt::format("too many files open for writing in this window ({} at most): close one before opening another",
                     PageStreams::kMaxPerWindow);
}

// Takes no lock, so no other thread may still be using the table.
PageStreams::~PageStreams() {
  for (auto& [id, s] : streams_) {
    ::close(s.fd);
    ::unlink(s.temp.c_str());
  }
}

std::expected<std::uint64_t, std::string> PageStreams::open(std::uint64_t window_id, const fs::path& target) {
  std::lock_guard lk(mu_);
  // Counted under the same lock as the insertion below, so two concurrent opens cannot both take
  // the last place.
  if (count_locked(window_id) >= kMaxPerWindow) return std::unexpected(too_many_streams_text());
  auto temp = make_temp_beside(target);
  if (!temp) return std::unexpected(temp.error());
  // Handles count up from 1 and are not reused, so a stale one finds nothing instead of another
  // write.
  std::uint64_t id = next_++;
  streams_[id] = StreamWrite{window_id, target, temp->second, temp->first};
  return id;
}

std::optional<StreamWrite> PageStreams::find(std::uint64_t handle, std::uint64_t window_id, bool take) {
  std::lock_guard lk(mu_);
  auto it = streams_.find(handle);
  // A handle of another window is answered like an unknown one.
  if (it == streams_.end() || it->second.window_id != window_id) return std::nullopt;
  StreamWrite s = it->second;
  // With `take` the caller becomes owner of the descriptor and the temporary file and must commit
  // or discard them. Without it the table keeps both, and the returned copy merely borrows the
  // descriptor.
  if (take) streams_.erase(it);
  return s;
}

void PageStreams::drop_window(std::uint64_t window_id) {
  std::lock_guard lk(mu_);
  for (auto it = streams_.begin(); it != streams_.end();) {
    if (it->second.window_id != window_id) {
      ++it;
      continue;
    }
    ::close(it->second.fd);
    ::unlink(it->second.temp.c_str());
    it = streams_.erase(it);
  }
}

std::size_t PageStreams::open_count(std::uint64_t window_id) const {
  std::lock_guard lk(mu_);
  return count_locked(window_id);
}

// The caller holds mu_; locking here again would deadlock, as std::mutex is not recursive.
std::size_t PageStreams::count_locked(std::uint64_t window_id) const {
  std::size_t n = 0;
  for (const auto& [id, s] : streams_)
    if (s.window_id == window_id) ++n;
  return n;
}

}  // namespace pvq::shell
