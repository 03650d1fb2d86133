#include "diagnostics/app_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "core/args.hpp"
#include "core/io.hpp"
#include "core/json_writer.hpp"
#include "core/logging.hpp"
#include "diagnostics/log_files.hpp"

namespace pvq::diagnostics {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordName = "struct IncomingLogEntry";

constexpr std::string_view kTrimTempPrefix = ".app.log.";

std::string wrong_length(std::size_t n) {
  return fmt::format("invalid length {}, expected {} with 3 elements", n, kRecordName);
}

// The app.log files whose torn tail this run has already looked for (guarded by the app.log lock).
std::set<fs::path>& tails_checked() {
  static std::set<fs::path> checked;
  return checked;
}

// A killed writer can leave a last line without its "\n": the next record would be glued to it
// and a cut inside a UTF-8 sequence hides the whole file from the reader. Cuts back to the end of
// the last whole line.
void cut_torn_tail(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return;
  char last = 0;
  if (::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n') return;
  off_t keep = 0;
  char buf[1 << 16];
  for (off_t end = st.st_size; end > 0 && keep == 0;) {
    off_t start = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(end - start), start);
    if (n != end - start) return;  // unreadable: leave the file as it is
    for (ssize_t i = n; i > 0; --i) {
      if (buf[i - 1] == '\n') {
        keep = start + i;
        break;
      }
    }
    end = start;
  }
  (void)::ftruncate(fd, keep);
}

}  // namespace

std::expected<IncomingLogEntry, std::string> read_incoming_log_entry(const Json& v) {
  if (v.is_object()) {
    // Members are checked in key order as the reader meets them; missing fields come last.
    auto level = v.find("level");
    auto message = v.find("message");
    auto source = v.find("source");
    if (level != v.end() && !level->is_string()) return std::unexpected(invalid_type(*level, "a string"));
    if (message != v.end() && !message->is_string()) return std::unexpected(invalid_type(*message, "a string"));
    if (source != v.end() && !source->is_null() && !source->is_string())
      return std::unexpected(invalid_type(*source, "a string"));
    if (level == v.end()) return std::unexpected(std::string("missing field `level`"));
    if (message == v.end()) return std::unexpected(std::string("missing field `message`"));
    IncomingLogEntry e{level->get<std::string>(), message->get<std::string>(), std::nullopt};
    if (source != v.end() && source->is_string()) e.source = source->get<std::string>();
    return e;
  }
  if (v.is_array()) {
    // Elements are read in order, so a bad element before the missing one is reported first.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i >= v.size()) return std::unexpected(wrong_length(i));
      const Json& el = v[i];
      bool ok = i < 2 ? el.is_string() : (el.is_null() || el.is_string());
      if (!ok) return std::unexpected(invalid_type(el, "a string"));
    }
    if (v.size() != 3) return std::unexpected(wrong_length(v.size()));
    IncomingLogEntry e{v[0].get<std::string>(), v[1].get<std::string>(), std::nullopt};
    if (v[2].is_string()) e.source = v[2].get<std::string>();
    return e;
  }
  return std::unexpected(invalid_type(v, kRecordName));
}

std::string local_log_timestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto secs = floor<seconds>(when);
  auto ms = duration_cast<milliseconds>(when - secs).count();
  std::time_t t = system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format("{:%Y-%m-%d %H:%M:%S}.{:03}", tm, ms);
}

void append_app_log_line(std::string& out, const IncomingLogEntry& entry, std::string_view timestamp) {
  // The line's fixed key order is the sorted one a document would give: level, message, source,
  // timestamp. The strings come from the JSON reader and are valid UTF-8; Replace keeps a stray
  // byte from throwing.
  JsonWriter w(out, InvalidUtf8::Replace);
  w.begin_object()
      .field("level", entry.level)
      .field("message", entry.message)
      .field("source", entry.source)
      .field("timestamp", timestamp)
      .end_object();
  out += '\n';
}

std::string format_app_log_line(const IncomingLogEntry& entry, std::string_view timestamp) {
  std::string out;
  append_app_log_line(out, entry, timestamp);
  return out;
}

bool is_trim_temp_name(std::string_view name) { return is_mkstemp_name(name, kTrimTempPrefix); }

void sweep_trim_temps(const AppPaths& paths) {
  auto dir = paths.data();
  if (!dir) return;
  std::lock_guard lock(app_log_mutex());
  sweep_temp_files(*dir, is_trim_temp_name);
}

void trim_app_log(const fs::path& file, std::uintmax_t limit, std::size_t keep_lines, std::uintmax_t keep_bytes) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return;
  if (static_cast<std::uintmax_t>(st.st_size) <= limit) return;
  // Under the app.log lock no trim of ours is running: any temporary left is a killed trim's.
  sweep_temp_files(file.parent_path(), is_trim_temp_name);
  auto text = read_utf8_file(file);
  if (!text) return;
  auto lines = split_lines(*text);
  // The last lines within both the line count and the byte budget.
  std::size_t first = lines.size();
  std::uintmax_t total = 0;
  while (first > 0 && lines.size() - first < keep_lines && total + lines[first - 1].size() + 1 <= keep_bytes) {
    --first;
    total += lines[first].size() + 1;
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  for (std::size_t i = first; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  // Written beside the log and renamed over it, so a crash leaves either the old or the new file.
  std::string tmpl = (file.parent_path() / (std::string(kTrimTempPrefix) + "XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return;
  bool ok = ::fchmod(fd, st.st_mode & 07777) == 0 && write_all(fd, out) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmpl.c_str(), file.c_str()) != 0) ::unlink(tmpl.c_str());
}

std::expected<void, std::string> append_log_entries(const AppPaths& paths,
                                                    const std::vector<IncomingLogEntry>& entries) {
  if (entries.empty()) return {};
  auto dir = paths.data();
  if (!dir) return std::unexpected(dir.error());
  fs::path file = *dir / kAppLogName;

  log::WriteInProgress busy;  // a normal exit waits for this batch
  std::lock_guard lock(app_log_mutex());
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  if (tails_checked().insert(file).second) cut_torn_tail(fd);
  ::tzset();  // pick up a changed TZ; localtime_r alone reads it only once
  // One write for the batch; the lines hold no raw newline, so the last one written marks the
  // end of the whole lines that went out.
  std::string lines;
  for (const auto& e : entries) append_app_log_line(lines, e, local_log_timestamp(std::chrono::system_clock::now()));
  std::size_t written = 0;
  if (!write_all(fd, lines, &written)) {
    int err = errno;
    // Drop a partly written line so the file never ends in a torn record.
    std::size_t last_nl = written == 0 ? std::string::npos : lines.rfind('\n', written - 1);
    std::size_t torn = written - (last_nl == std::string::npos ? 0 : last_nl + 1);
    struct stat after {};
    if (torn > 0 && ::fstat(fd, &after) == 0 && static_cast<std::size_t>(after.st_size) >= torn)
      (void)::ftruncate(fd, after.st_size - static_cast<off_t>(torn));
    ::close(fd);
    return std::unexpected(os_error_text(err));
  }
  trim_app_log(file);
  ::close(fd);
  return {};
}

}  // namespace pvq::diagnostics
