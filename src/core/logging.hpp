#pragma once
// The one logging facade: log(level, target, message). Records go to standard output and to
// `backend.log` in the log directory, one line each:
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message      (UTC)
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::log {

enum class Level { Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view kTarget = "app_lib";
inline constexpr std::string_view kBackendLogName = "backend.log";
inline constexpr std::uintmax_t kBackendLogLimit = 40000;

// How long shutdown() waits for log writes still in progress at a normal exit.
inline constexpr std::chrono::milliseconds kExitWriteBudget{3000};

// Sets up the sinks. Without a log directory only standard output is written.
void init(const std::optional<std::filesystem::path>& log_dir, bool to_stdout = true);
// Waits up to `budget` for the log writes in progress (WriteInProgress) to end, so an exit does not
// cut a record in half, then flushes and closes the file sink. False when the wait ran out.
bool shutdown(std::chrono::milliseconds budget = kExitWriteBudget);

// Held by a writer of a log file (app.log batches) for as long as its write runs.
class WriteInProgress {
 public:
  WriteInProgress();
  ~WriteInProgress();
  WriteInProgress(const WriteInProgress&) = delete;
  WriteInProgress& operator=(const WriteInProgress&) = delete;
};

// Control characters in the message are written escaped (escape_controls), so a record is one line.
void write(Level level, std::string_view target, std::string_view message);
inline void error(std::string_view m, std::string_view target = kTarget) { write(Level::Error, target, m); }
inline void warn(std::string_view m, std::string_view target = kTarget) { write(Level::Warn, target, m); }
inline void info(std::string_view m, std::string_view target = kTarget) { write(Level::Info, target, m); }
inline void debug(std::string_view m, std::string_view target = kTarget) { write(Level::Debug, target, m); }

// One backend.log line without the trailing newline.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::chrono::system_clock::time_point when);
std::string_view level_word(Level level);

// A path in quoted form: double quotes, with backslash, quote and control characters escaped.
std::string quoted(const std::filesystem::path& p);

// Logs "[panic] ..." for std::terminate and then runs the previous handler. Installed once.
void install_panic_hook();

// On SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL: writes one ERROR record "[panic] fatal signal
// N (NAME)" to backend.log (and standard error) with async-signal-safe calls only, then lets the
// signal's previous action end the process. init() installs it when it has a log directory.
void install_fatal_signal_record();
// The descriptor that record goes to follows backend.log whenever the file is (re)opened.
void follow_backend_log(int fd);
// That record's line, newline included, for a time in seconds since 1970 (UTC); no allocation.
void format_fatal_line(char* out, std::size_t size, std::size_t* length, long long unix_seconds, int sig,
                       const char* name);

// Records every line written while alive (tests look for exact log lines).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  std::vector<std::string> messages() const;  // the message part of each record
  bool contains(std::string_view message) const;

 private:
  std::size_t id_;
};

}  // namespace pvq::log
