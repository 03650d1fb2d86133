#pragma once
// app.log: the page's log lines, one compact JSON object per line.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::diagnostics {

// One log line as the page sends it.
struct IncomingLogEntry {
  std::string level;
  std::string message;
  std::optional<std::string> source;
};

// Past this size an append cuts the file back to its last lines: at most kAppLogKeepLines of them
// and at most kAppLogKeepBytes in all, so one trim lasts however large the records are.
inline constexpr std::uintmax_t kAppLogLimit = 20971520;
inline constexpr std::size_t kAppLogKeepLines = 10000;
inline constexpr std::uintmax_t kAppLogKeepBytes = kAppLogLimit / 2;

// Accepts {"level","message","source"} or [level, message, source]; the error is the reader's reason.
std::expected<IncomingLogEntry, std::string> read_incoming_log_entry(const Json& value);

// Local wall-clock time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string local_log_timestamp(std::chrono::system_clock::time_point when);

// One app.log line, ended by "\n"; the append form writes it at the end of `out`.
std::string format_app_log_line(const IncomingLogEntry& entry, std::string_view timestamp);
void append_app_log_line(std::string& out, const IncomingLogEntry& entry, std::string_view timestamp);

// Appends the entries in order under the app.log lock, then trims when the file passed the limit.
// The first append of a run first cuts a last line that a killed process left without its "\n".
std::expected<void, std::string> append_log_entries(const AppPaths& paths,
                                                    const std::vector<IncomingLogEntry>& entries);

// The trim check on its own (the caller holds the app.log lock). Failures leave the file as it is.
void trim_app_log(const std::filesystem::path& file, std::uintmax_t limit = kAppLogLimit,
                  std::size_t keep_lines = kAppLogKeepLines, std::uintmax_t keep_bytes = kAppLogKeepBytes);

// True for the temporary file of a trim (".app.log.XXXXXX").
bool is_trim_temp_name(std::string_view name);
// Removes the trim temporaries that killed trims left beside app.log (start-up; takes the lock).
void sweep_trim_temps(const AppPaths& paths);

}  // namespace pvq::diagnostics
