#pragma once
// Helpers for the project-directory and folder-scan tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue_support.hpp"

namespace pvq::test {

// The names of a folder's entries in the order the file system lists them.
inline std::vector<std::string> listing(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

inline void make_fifo(const std::filesystem::path& p) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0);
}

// Runs `body` in a child process without root's rights (root lists every folder, so an unlistable
// one needs another user); answers what the body returned. The tree must be open to others.
inline std::string as_unprivileged(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = "could not drop rights";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0)
      out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// Opens the temporary tree to the unprivileged user of as_unprivileged (files and folders).
inline void open_to_everyone(const std::filesystem::path& root) {
  ::chmod(root.c_str(), 0777);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_symlink()) continue;
    ::chmod(e.path().c_str(), e.is_directory() ? 0777 : 0666);
  }
}

}  // namespace pvq::test
