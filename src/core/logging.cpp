/*
 * Turns log calls into stamped one-line records and hands them to a shared spdlog logger that
 * writes to standard output, to backend.log, or both. A record is escaped first, then copied to
 * the live captures, then stamped and logged. The logger, the captures and the count of running
 * writes are process-wide, each behind its own mutex. init() builds the configured logger; a
 * record written before it, or after shutdown(), goes through a fallback that knows only standard
 * output.
 */
#include "core/logging.hpp"

#include "core/io.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace pvq::log {

namespace {

// backend.log: appended with O_APPEND so another reader may empty it while it is open; when the
// file holds data and the next record would pass the limit, it is deleted and begun anew.
class BackendFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit BackendFileSink(std::filesystem::path file) : file_(std::move(file)) { reopen(); }
  ~BackendFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, so the size check and the write are not interleaved
  // with another record of this sink. The raw payload is used, so a pattern set on the logger does
  // not change the file.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line(msg.payload.data(), msg.payload.size());
    line += '\n';
    if (fd_ < 0) reopen();
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) reopen();  // removed behind our back
    // The newline counts towards the limit: at 39950 bytes a 50-byte line still fits (40000),
    // while a 51-byte line starts a new file. An empty file takes a line of any length, so an
    // oversized record cannot cause endless deletions.
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 &&
        static_cast<std::uintmax_t>(st.st_size) + line.size() > kBackendLogLimit) {
      ::close(fd_);
      fd_ = -1;
      std::error_code ec;
      std::filesystem::remove(file_, ec);
      reopen();
      if (fd_ < 0) return;
    }
    (void)write_all(fd_, line);  // a line the file refuses is dropped
  }
  void flush_() override {}

 private:
  // A failed folder creation is ignored because open() then fails too and leaves fd_ at -1, which
  // makes the next record try again. The fatal-signal record is told of each new descriptor, since
  // a deleted file's descriptor would no longer lead to backend.log.
  void reopen() {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    follow_backend_log(fd_);
  }
  std::filesystem::path file_;
  int fd_ = -1;
};

// One list of messages per live Capture, keyed by its id. Ids are not reused, so two captures
// alive together never share a list.
struct Captures {
  std::mutex mu;
  std::size_t next = 1;
  std::map<std::size_t, std::vector<std::string>> lines;
};
Captures& captures() {
  static Captures c;
  return c;
}

std::mutex g_mu;
std::shared_ptr<spdlog::logger> g_logger;

// Returns a shared_ptr copy, so a thread that is still logging keeps its logger and sinks alive
// while init() or shutdown() replaces the global one.
std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lk(g_mu);
  if (!g_logger) {
    g_logger = std::make_shared<spdlog::logger>("pvq", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    g_logger->set_pattern("%v");
    g_logger->set_level(spdlog::level::debug);
    g_logger->flush_on(spdlog::level::debug);
  }
  return g_logger;
}

}  // namespace

void init(const std::optional<std::filesystem::path>& log_dir, bool to_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (log_dir) {
    sinks.push_back(std::make_shared<BackendFileSink>(*log_dir / kBackendLogName));
    install_fatal_signal_record();
  }
  auto l = std::make_shared<spdlog::logger>("pvq", sinks.begin(), sinks.end());
  // format_line already puts time, target and level into the text, so spdlog must add nothing of
  // its own.
  l->set_pattern("%v");
  l->set_level(spdlog::level::debug);
  l->flush_on(spdlog::level::debug);
  std::lock_guard lk(g_mu);
  g_logger = l;
}

namespace {
struct Writes {
  std::mutex mu;
  std::condition_variable idle;
  std::size_t in_progress = 0;
};
Writes& writes() {
  static Writes w;
  return w;
}
}  // namespace

WriteInProgress::WriteInProgress() {
  auto& w = writes();
  std::lock_guard lk(w.mu);
  ++w.in_progress;
}

// The last writer to finish wakes shutdown(). The count changes under the mutex, so the wake-up
// cannot slip in between shutdown's test and its wait.
WriteInProgress::~WriteInProgress() {
  auto& w = writes();
  std::lock_guard lk(w.mu);
  if (--w.in_progress == 0) w.idle.notify_all();
}

bool shutdown(std::chrono::milliseconds budget) {
  bool finished = false;
  {
    auto& w = writes();
    std::unique_lock lk(w.mu);
    // Returns at once when nothing is running; otherwise the result is the predicate's value when
    // the budget ends.
    finished = w.idle.wait_for(lk, budget, [&] { return w.in_progress == 0; });
  }
  std::lock_guard lk(g_mu);
  g_logger.reset();
  return finished;
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 124 and 2 print as 2024-03.
  gmtime_r(&t, &tm);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_word(level), message);
}

void write(Level level, std::string_view target, std::string_view raw_message) {
  if (level == Level::Trace) return;  // the maximum level is debug
  // Messages carry outside text (exhibit names, server replies): a line break in one must not
  // start what reads back as a record of its own.
  std::string message = escape_controls(raw_message);
  {
    auto& c = captures();
    std::lock_guard lk(c.mu);
    // Captures get the escaped message without stamp or level; Trace records have already been
    // dropped above.
    for (auto& [id, lines] : c.lines) lines.emplace_back(message);
  }
  auto l = logger();
  auto line = format_line(level, target, message, std::chrono::system_clock::now());
  // All records pass spdlog as info; the real level is only in the text. The "{}" keeps braces in
  // a message from being read as format fields.
  l->log(spdlog::level::info, "{}", line);
}

std::string quoted(const std::filesystem::path& p) {
  std::string out = "\"";
  append_escaped(out, p.string());
  out += '"';
  return out;
}

namespace {
std::terminate_handler g_previous = nullptr;

// Rethrowing the current exception is the way to reach its what() text. The record is written
// before the previous handler runs, as that handler normally does not return.
[[noreturn]] void on_terminate() {
  std::string what = "terminate called without an active exception";
  if (auto ep = std::current_exception()) {
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = std::string("uncaught exception: ") + e.what();
    } catch (...) {
      what = "uncaught exception of unknown type";
    }
  }
  write(Level::Error, kTarget, "[panic] " + what + " (std::terminate)");
  if (g_previous) g_previous();
  std::abort();
}
}  // namespace

void install_panic_hook() {
  static std::once_flag once;
  // A second set_terminate would hand back on_terminate itself as the previous handler, which
  // would then call itself without end.
  std::call_once(once, [] { g_previous = std::set_terminate(on_terminate); });
}

Capture::Capture() {
  auto& c = captures();
  std::lock_guard lk(c.mu);
  id_ = c.next++;
  // Creates the empty list; write() only appends to lists that already exist.
  c.lines[id_];
}

Capture::~Capture() {
  auto& c = captures();
  std::lock_guard lk(c.mu);
  c.lines.erase(id_);
}

std::vector<std::string> Capture::messages() const {
  auto& c = captures();
  std::lock_guard lk(c.mu);
  return c.lines[id_];
}

bool Capture::contains(std::string_view message) const {
  auto m = messages();
  return std::find(m.begin(), m.end(), message) != m.end();
}

}  // namespace pvq::log
