#pragma once
// Reading app.log and backend.log back as one list, and emptying both.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_writer.hpp"
#include "core/paths.hpp"

namespace pvq::diagnostics {

// One log line as read back.
struct LogEntry {
  std::string timestamp;
  std::string level;
  std::string message;
  std::optional<std::string> source;
};

// Sources of app.log entries begin with "fe:", those of backend.log entries with "be:".
inline constexpr std::string_view kFrontendSourcePrefix = "fe:";
inline constexpr std::string_view kBackendSourcePrefix = "be:";
// A backend line that names no target.
inline constexpr std::string_view kDefaultBackendSource = "be:backend";

inline constexpr std::uint64_t kDefaultReadLines = 5000;

// {"timestamp","level","message","source"} in that order, source null when absent.
OJson to_json(const LogEntry& e);
OJson to_json(const std::vector<LogEntry>& entries);
void write_json(JsonWriter& w, const LogEntry& e);
// The answer of read_logs: the list written straight to its text, the same bytes as to_json's dump.
Answer log_entries_answer(const std::vector<LogEntry>& entries);

// One app.log line; nothing for a blank line or one that is not JSON.
std::optional<LogEntry> parse_app_log_line(std::string_view line);
// One backend.log line, either our logger's "[date][time][target][LEVEL] message" (UTC, shown in
// local time) or "<ISO time> <LEVEL> <target>: <message>"; nothing for any other line.
std::optional<LogEntry> parse_backend_line(std::string_view line);

// The last `limit` entries of both files, oldest first (stable by timestamp text).
std::expected<std::vector<LogEntry>, std::string> read_log_entries(const AppPaths& paths, std::uint64_t limit);

// Empties app.log (under the app.log lock) and then backend.log; creates nothing.
std::expected<void, std::string> clear_logs(const AppPaths& paths);

}  // namespace pvq::diagnostics
