#pragma once
// One process per data folder: an exclusive flock on a file in the folder, held as long as the
// returned handle lives (the program and pvq-invoke keep it for their whole life). Two processes
// applying one staged import at once would each undo the other's moves.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pvq {

inline constexpr std::string_view kDataLockName = ".pvq.lock";

class DataLock {
 public:
  explicit DataLock(int fd) : fd_(fd) {}
  ~DataLock();
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

 private:
  int fd_;
};

struct DataLockError {
  bool busy = false;  // another process holds the folder
  std::string text;
};

// Creates the folder when missing and takes the lock, waiting up to `wait` for another holder to
// end; the descriptor is close-on-exec so child programs never keep it.
std::expected<std::shared_ptr<DataLock>, DataLockError> lock_data_dir(const std::filesystem::path& data_dir,
                                                                      std::chrono::milliseconds wait = {});

// The text a second program shows when the folder is in use.
std::string data_dir_busy_text(const std::filesystem::path& data_dir);

}  // namespace pvq
