/*
 * Lets one process at a time hold a data folder, through flock on a file inside it. lock_data_dir
 * creates the folder, opens the file and polls until the lock is free or the wait is over. Only
 * running out of time is reported as busy.
 */
#include "core/data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/io.hpp"

namespace pvq {

namespace fs = std::filesystem;

DataLock::~DataLock() { ::close(fd_); }

std::string data_dir_busy_text(const fs::path& data_dir) {
  return "另一个程序正在使用数据目录，本次启动已取消: " + data_dir.string();
}

std::expected<std::shared_ptr<DataLock>, DataLockError> lock_data_dir(const fs::path& data_dir,
                                                                      std::chrono::milliseconds wait) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return std::unexpected(DataLockError{false, ec.message()});
  fs::path file = data_dir / kDataLockName;
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return std::unexpected(DataLockError{false, os_error_text(errno)});
  // Owning the descriptor before the loop lets the error returns below close it.
  auto lock = std::make_shared<DataLock>(fd);
  auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(DataLockError{false, os_error_text(errno)});
    // The test follows a try, so a zero wait still tries once; 120 ms gives tries at about 0, 50,
    // 100 and 150 ms.
    if (std::chrono::steady_clock::now() >= until)
      return std::unexpected(DataLockError{true, data_dir_busy_text(data_dir)});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace pvq
