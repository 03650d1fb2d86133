// The record of an abnormal end: on a fatal signal one backend.log line is written with
// async-signal-safe calls only (a descriptor kept open beforehand, the time worked out by
// arithmetic, no allocation, no locks), then the signal's previous action runs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/logging.hpp"

namespace pvq::log {

namespace {

struct Fatal {
  int signal;
  const char* name;
};
constexpr Fatal kFatal[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}};
constexpr std::size_t kCount = std::size(kFatal);

std::atomic<int> g_fd{-1};
std::atomic<bool> g_writing{false};
struct sigaction g_previous[kCount];
// Stack overflow is a SIGSEGV too; its handler needs a stack of its own (the installing thread's).
alignas(16) char g_alt_stack[64 * 1024];

struct Line {
  char text[192];
  std::size_t n = 0;
  void put(const char* s) {
    while (*s && n < sizeof text) text[n++] = *s++;
  }
  void put_uint(unsigned long v, int width) {
    char digits[24];
    int len = 0;
    do {
      digits[len++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && len < 24);
    while (len < width && len < 24) digits[len++] = '0';
    while (len && n < sizeof text) text[n++] = digits[--len];
  }
};

void on_fatal(int sig, siginfo_t* info, void*) {
  std::size_t i = 0;
  while (i < kCount && kFatal[i].signal != sig) ++i;
  if (i < kCount && !g_writing.exchange(true)) {
    int saved = errno;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    Line line;
    format_fatal_line(line.text, sizeof line.text, &line.n, static_cast<long long>(now.tv_sec), sig, kFatal[i].name);
    if (int fd = g_fd.load(); fd >= 0) (void)!::write(fd, line.text, line.n);
    (void)!::write(STDERR_FILENO, line.text, line.n);
    errno = saved;
  }
  // The previous action (the default, unless a tool such as a sanitizer had its own) ends the
  // process. A fault the processor raised happens again on return, so that action sees the real
  // fault; a signal that was sent is sent again.
  if (i < kCount) sigaction(sig, &g_previous[i], nullptr);
  if (info && info->si_code > 0) return;
  raise(sig);
}

}  // namespace

void format_fatal_line(char* out, std::size_t size, std::size_t* length, long long unix_seconds, int sig,
                       const char* name) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian): gmtime_r may take a lock.
  long long days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  long long secs = unix_seconds - days * 86400;
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2);

  Line line;
  line.put("[");
  line.put_uint(static_cast<unsigned long>(year), 4);
  line.put("-");
  line.put_uint(static_cast<unsigned long>(month), 2);
  line.put("-");
  line.put_uint(static_cast<unsigned long>(day), 2);
  line.put("][");
  line.put_uint(static_cast<unsigned long>(secs / 3600), 2);
  line.put(":");
  line.put_uint(static_cast<unsigned long>(secs / 60 % 60), 2);
  line.put(":");
  line.put_uint(static_cast<unsigned long>(secs % 60), 2);
  line.put("][app_lib][ERROR] [panic] fatal signal ");
  line.put_uint(static_cast<unsigned long>(sig), 1);
  line.put(" (");
  line.put(name);
  line.put(")\n");
  std::size_t n = line.n < size ? line.n : size;
  std::memcpy(out, line.text, n);
  *length = n;
}

void follow_backend_log(int fd) {
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (fd < 0) return;
  // Replaced in place: a handler running meanwhile writes to either file, never to a closed one.
  if (int mine = g_fd.load(); mine >= 0) {
    ::dup3(fd, mine, O_CLOEXEC);
    return;
  }
  g_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void install_fatal_signal_record() {
  static std::once_flag once;
  std::call_once(once, [] {
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = sizeof g_alt_stack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i) {
      sigaction(kFatal[i].signal, &sa, &g_previous[i]);
      if (!(g_previous[i].sa_flags & SA_SIGINFO) && g_previous[i].sa_handler == SIG_IGN)
        g_previous[i].sa_handler = SIG_DFL;
    }
  });
}

}  // namespace pvq::log
