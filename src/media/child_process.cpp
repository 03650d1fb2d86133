#include "media/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/io.hpp"

extern char** environ;

namespace pvq::media {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLogChars = 600;
constexpr int kPipeBytes = 1 << 20;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// posix_spawn attributes and file actions, released on every road.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child starts with no blocked signals and default handlers for the ones a parent commonly
  // ignores or catches, so that SIGTERM and a closed pipe end it as they would from a terminal.
  void default_signals(short extra_flags) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
    ::posix_spawnattr_setsigmask(&attr, &none);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extra_flags));
  }
};

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  out.reserve(argv.size() + 1);
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

SpawnError spawn_error(int code) { return SpawnError{code, os_error_text(code)}; }

// Drains one pipe end: keeps up to `keep` bytes in `into`, counts everything. false at EOF or on
// a read error (the end is then finished).
bool drain(int fd, std::string& into, std::uint64_t& total, std::size_t keep) {
  static thread_local std::array<char, 256 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      total += static_cast<std::uint64_t>(n);
      if (into.size() < keep)
        into.append(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), keep - into.size()));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Whether the child has ended, without reaping it: a zombie keeps its pid and process group
// reserved, so the group can still be signalled safely.
bool has_exited(pid_t pid) {
  siginfo_t si{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) == 0) return si.si_pid == pid;
    if (errno != EINTR) return true;  // nothing to wait for: treat as gone
  }
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

int ms_until(Clock::time_point t, Clock::time_point now) {
  if (t <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(t - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

std::expected<ChildOutput, SpawnError> run_child(const std::vector<std::string>& argv, const ChildLimits& limits) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(spawn_error(ENOENT));
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
  Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(spawn_error(errno));
  Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

  // Larger pipes mean fewer wake-ups of both sides for a chatty child (best effort).
  for (int fd : {out_w.fd, err_w.fd}) ::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);

  SpawnSetup s;
  ::posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&s.actions, out_w.fd, 1);
  ::posix_spawn_file_actions_adddup2(&s.actions, err_w.fd, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  ::posix_spawnattr_setpgroup(&s.attr, 0);
  s.default_signals(POSIX_SPAWN_SETPGROUP);

  auto args = c_argv(argv);
  pid_t pid = -1;
  // glibc's posix_spawn reports exec failures (missing file, no permission, bad format) here.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  out_w.reset();
  err_w.reset();
  if (rc != 0) return std::unexpected(spawn_error(rc));

  ::fcntl(out_r.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_r.fd, F_SETFL, O_NONBLOCK);
  // Through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage for C++. -1 on kernels without
  // it: the exit is then checked by ticks.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ChildOutput r;
  auto now = Clock::now();
  const auto deadline = now + limits.time_limit;
  std::optional<Clock::time_point> kill_at;
  std::optional<Clock::time_point> drain_until;  // set once the child has ended
  bool exited = false;

  for (;;) {
    now = Clock::now();
    if (!exited && has_exited(pid)) {
      exited = true;
      ::kill(-pid, SIGKILL);  // leftovers of the group; the pipes reach EOF once they are gone
      drain_until = now + limits.kill_grace;
    }
    if (!exited && !r.timed_out && now >= deadline) {
      r.timed_out = true;
      ::kill(-pid, SIGTERM);
      kill_at = now + limits.kill_grace;
    }
    if (!exited && kill_at && now >= *kill_at) {
      ::kill(-pid, SIGKILL);
      kill_at.reset();
    }
    if (exited && (out_r.fd < 0 && err_r.fd < 0)) break;
    // A process that left the group (a session of its own) may hold the pipes: stop draining.
    if (exited && now >= *drain_until) break;

    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int out_i = -1, err_i = -1;
    if (out_r.fd >= 0) fds[out_i = static_cast<int>(n++)] = {out_r.fd, POLLIN, 0};
    if (err_r.fd >= 0) fds[err_i = static_cast<int>(n++)] = {err_r.fd, POLLIN, 0};
    if (!exited && pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};

    int timeout;
    if (exited)
      timeout = ms_until(*drain_until, now);
    else if (kill_at)
      timeout = ms_until(*kill_at, now);
    else if (!r.timed_out)
      timeout = ms_until(deadline, now);
    else
      timeout = 60'000;  // SIGKILL sent: only the exit is awaited
    if (!exited && pidfd.fd < 0) timeout = std::min(timeout, 10);

    int ready = ::poll(fds.data(), n, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (out_i >= 0 && fds[out_i].revents != 0 && !drain(out_r.fd, r.out, r.out_total, limits.keep_bytes)) out_r.reset();
    if (err_i >= 0 && fds[err_i].revents != 0 && !drain(err_r.fd, r.err, r.err_total, limits.keep_bytes)) err_r.reset();
  }

  int status = reap(pid);
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  }
  return r;
}

std::expected<pid_t, SpawnError> spawn_detached(const std::vector<std::string>& argv,
                                                std::function<void(int)> on_exit) {
  if (argv.empty() || argv[0].empty()) return std::unexpected(spawn_error(ENOENT));
  SpawnSetup s;
  ::posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  s.default_signals(POSIX_SPAWN_SETSID);
  auto args = c_argv(argv);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return std::unexpected(spawn_error(rc));
  std::thread([pid, on_exit = std::move(on_exit)] {
    int status = reap(pid);
    if (on_exit) on_exit(status);
  }).detach();
  return pid;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name, const std::optional<std::string>& path_env) {
  if (!path_env) return std::nullopt;
  std::string_view rest = *path_env;
  while (true) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // Relative entries would depend on the working directory of the moment: skipped.
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return std::filesystem::path(candidate);
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  const char* p = std::getenv("PATH");
  return find_in_path(name, p ? std::optional<std::string>(p) : std::nullopt);
}

std::string output_text(std::string_view bytes) { return lossy_utf8(bytes); }

std::string failure_log_text(const ChildOutput& r, bool fall_back_to_out) {
  std::string err = output_text(r.err);
  std::string_view text = trim_ws(err);
  std::string out;
  if (text.empty() && fall_back_to_out) {
    out = output_text(r.out);
    text = trim_ws(out);
  }
  return truncate_chars(text, kLogChars);
}

std::string timed_out_text(std::chrono::milliseconds limit) {
  return fmt::format("运行超过 {} 秒，已终止", std::chrono::ceil<std::chrono::seconds>(limit).count());
}

}  // namespace pvq::media
