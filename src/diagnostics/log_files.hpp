#pragma once
// File helpers shared by the app.log writer, the log reader and the clearing command.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::diagnostics {

inline constexpr std::string_view kAppLogName = "app.log";

// The app.log lock: appends, the trim that follows them and the emptying of app.log run under it.
std::mutex& app_log_mutex();

// The whole file as text; nothing when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& file);

// The first `n` characters of a valid UTF-8 text (all of it when shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t n);

// Lines ended by "\n" (one "\r" before it dropped with it); a last line without "\n" counts and no
// empty line follows a final "\n".
std::vector<std::string_view> split_lines(std::string_view text);

// Cuts an existing file to zero bytes without creating it; the error is os_error_text.
std::optional<std::string> empty_file(const std::filesystem::path& file);

}  // namespace pvq::diagnostics
