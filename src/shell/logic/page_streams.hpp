#pragma once
// The page's file writes: every write goes to a temporary file beside its target
// (".<name>.pvq-XXXXXX"), renamed into place when complete. Stream writes stay open across
// calls, so they are counted and closed per window.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pvq::shell {

// A temporary file beside `target` (same file system, so the rename is atomic), with the
// target's permissions when it exists: its descriptor and path, or the error text.
std::expected<std::pair<int, std::filesystem::path>, std::string> make_temp_beside(const std::filesystem::path& target);
// How a finished temporary file takes its target's place.
enum class Placement {
  Replace,    // over whatever is there
  CreateNew,  // only where nothing is: "file exists: <path>" otherwise, decided by the rename itself
};
// Flushes and closes `fd`, then renames `temp` onto `target`; the temporary goes on failure.
// `shown` is the path the error texts name (the target when empty).
std::expected<void, std::string> commit_temp(int fd, const std::filesystem::path& temp,
                                             const std::filesystem::path& target, Placement how = Placement::Replace,
                                             const std::filesystem::path& shown = {});

class FileScope;
// The page's rename: both paths pass the write check, the source is a regular file, and an
// existing target is never replaced ("file exists: <to>").
std::expected<void, std::string> rename_no_replace(const FileScope& scope, const std::filesystem::path& from,
                                                   const std::filesystem::path& to);
// The text of a refused placement over an existing file.
std::string file_exists_text(const std::filesystem::path& p);

// Whether a file name is one of ours from make_temp_beside.
bool is_page_temp_name(std::string_view name);
// Removes the temporary files that killed or unfinished writes left in `dirs` (recursively,
// without following links), when last changed before `older_than`; answers how many went.
std::size_t sweep_page_temps(const std::vector<std::filesystem::path>& dirs,
                             std::filesystem::file_time_type older_than);

struct StreamWrite {
  std::uint64_t window_id = 0;
  std::filesystem::path target;
  std::filesystem::path temp;
  int fd = -1;
};

// Open stream writes by handle. Thread-safe; the caller writes to a found descriptor and drops
// windows on one thread, so no descriptor is closed under a write.
class PageStreams {
 public:
  static constexpr std::size_t kMaxPerWindow = 64;
  ~PageStreams();

  // Starts a stream write to the (already checked) `target` for the window: its handle, or the
  // error text (too many open in this window, or the temporary file cannot be made).
  std::expected<std::uint64_t, std::string> open(std::uint64_t window_id, const std::filesystem::path& target);
  // The write of `handle` when it belongs to the window; `take` removes it from the table (close).
  std::optional<StreamWrite> find(std::uint64_t handle, std::uint64_t window_id, bool take);
  // Abandons every write of the window (its page left or it closed): descriptors closed,
  // temporary files removed.
  void drop_window(std::uint64_t window_id);
  std::size_t open_count(std::uint64_t window_id) const;

 private:
  std::size_t count_locked(std::uint64_t window_id) const;
  mutable std::mutex mu_;
  std::unordered_map<std::uint64_t, StreamWrite> streams_;
  std::uint64_t next_ = 1;
};

std::string too_many_streams_text();

}  // namespace pvq::shell
