/*
 * Turns app.log (JSON lines) and backend.log (two text layouts) into LogEntry values, merges them
 * by time, writes them as JSON and empties both files. read_log_entries loads each file whole,
 * gives every line to that file's parser and skips lines the parser refuses. Entries are ordered
 * by comparing timestamp strings, so the parsers have to produce one layout, year first.
 * clear_logs takes the app.log lock, while reading takes none.
 */
#include "diagnostics/log_reader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "diagnostics/log_files.hpp"

namespace pvq::diagnostics {

namespace fs = std::filesystem;

namespace {

// Upper-cases a level word. Besides ASCII letters only the dotless i (U+0131) upper-cases into a
// letter of a level word, so the rest is left as it is.
std::string upper_level_word(std::string_view w) {
  // U+0131 is the byte pair C4 B1 in UTF-8, so both bytes are replaced by one "I".
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    char c = w[i];
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
    } else if (static_cast<unsigned char>(c) == 0xC4 && i + 1 < w.size() &&
               static_cast<unsigned char>(w[i + 1]) == 0xB1) {
      out += 'I';
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

// Folds spellings into four levels: "warn:" gives WARN and "trace" gives DEBUG. No value means the
// word is not a level, and the parsers then reject the line. The results view string literals, so
// they outlive `w`.
std::optional<std::string_view> level_of_word(std::string_view word) {
  std::string w = upper_level_word(word);
  while (!w.empty() && w.back() == ':') w.pop_back();
  if (w == "ERR" || w == "ERROR") return "ERROR";
  if (w == "WARN" || w == "WARNING") return "WARN";
  if (w == "INFO") return "INFO";
  if (w == "DEBUG" || w == "TRACE") return "DEBUG";
  return std::nullopt;
}

// Has no overflow check, because the callers pass two or four digits. Signs and spaces are
// refused, and `out` is written only on success.
bool parse_digits(std::string_view s, int& out) {
  if (s.empty()) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", as our logger writes backend.log (UTC).
std::optional<LogEntry> parse_bracket_line(std::string_view line) {
  // The length test comes first so that the fixed positions can be indexed: the date at 1 to 10,
  // the time at 13 to 20, and the target from 23.
  if (line.size() < 26 || line[0] != '[' || line[11] != ']' || line[12] != '[' || line[21] != ']' || line[22] != '[')
    return std::nullopt;
  std::string_view date = line.substr(1, 10), time = line.substr(13, 8);
  if (date[4] != '-' || date[7] != '-' || time[2] != ':' || time[5] != ':') return std::nullopt;
  std::tm tm{};
  int y, mo, d, h, mi, s;
  if (!parse_digits(date.substr(0, 4), y) || !parse_digits(date.substr(5, 2), mo) ||
      !parse_digits(date.substr(8, 2), d) || !parse_digits(time.substr(0, 2), h) ||
      !parse_digits(time.substr(3, 2), mi) || !parse_digits(time.substr(6, 2), s))
    return std::nullopt;
  // timegm would silently carry a month 13 into the next year, so such values are refused first.
  // Second 60 is let through for leap seconds.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  std::string_view rest = line.substr(23);
  // The first "][" ends the target: "db][WARN] slow" gives target "db", level WARN and message
  // "slow".
  auto target_end = rest.find("][");
  if (target_end == std::string_view::npos) return std::nullopt;
  std::string_view target = rest.substr(0, target_end);
  rest.remove_prefix(target_end + 2);
  auto level_end = rest.find(']');
  if (level_end == std::string_view::npos) return std::nullopt;
  auto level = level_of_word(rest.substr(0, level_end));
  if (!level) return std::nullopt;
  std::string_view message = rest.substr(level_end + 1);
  if (!message.empty() && message.front() == ' ') message.remove_prefix(1);

  // The logger writes UTC; app.log holds local time, and both must sort on one clock.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC and localtime_r shifts them: at UTC+8, 23:30:00 becomes
  // 07:30:00 of the next day.
  std::time_t t = ::timegm(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  LogEntry e;
  // This layout has no fraction, so ".000" pads the text to the same 23 characters as app.log's
  // timestamps.
  e.timestamp = fmt::format("{:%Y-%m-%d %H:%M:%S}.000", local);
  e.level = std::string(*level);
  e.message = std::string(message);
  e.source = std::string(kBackendSourcePrefix) + std::string(target);
  return e;
}

std::optional<std::string> string_member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Any stat failure counts as absent, not only a missing file.
bool file_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

OJson to_json(const LogEntry& e) {
  OJson o = OJson::object();
  o["timestamp"] = e.timestamp;
  o["level"] = e.level;
  o["message"] = e.message;
  o["source"] = e.source ? OJson(*e.source) : OJson(nullptr);
  return o;
}

OJson to_json(const std::vector<LogEntry>& entries) {
  OJson arr = OJson::array();
  for (const auto& e : entries) arr.push_back(to_json(e));
  return arr;
}

// Writes the same four keys as to_json, but straight to the writer without building a value first.
void write_json(JsonWriter& w, const LogEntry& e) {
  w.begin_object()
      .field("timestamp", e.timestamp)
      .field("level", e.level)
      .field("message", e.message)
      .field("source", e.source)
      .end_object();
}

Answer log_entries_answer(const std::vector<LogEntry>& entries) {
  return write_answer([&](JsonWriter& w) {
    w.begin_array();
    for (const auto& e : entries) write_json(w, e);
    w.end_array();
  });
}

// Blank, too deeply nested and malformed lines give nothing. Valid JSON that is not an object,
// such as 42, still gives an entry with level INFO and empty texts. Members that are missing or
// not strings keep those defaults.
std::optional<LogEntry> parse_app_log_line(std::string_view line) {
  if (trim_ws(line).empty()) return std::nullopt;
  if (json_text_depth(line) > kMaxJsonDepth) return std::nullopt;
  // The library's parser allows only spaces, tabs, CR and LF around the value, as required here.
  Json v = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  LogEntry e{"", "INFO", "", std::nullopt};
  if (!v.is_object()) return e;
  if (auto t = string_member(v, "timestamp")) e.timestamp = std::move(*t);
  if (auto l = string_member(v, "level")) e.level = std::move(*l);
  if (auto m = string_member(v, "message")) e.message = std::move(*m);
  if (auto s = string_member(v, "source")) e.source = std::string(kFrontendSourcePrefix) + *s;
  return e;
}

// Tries the bracket layout first and falls back to "time LEVEL source: message", so a line that
// starts with "[" but does not fit gets a second chance.
std::optional<LogEntry> parse_backend_line(std::string_view raw) {
  std::string_view line = trim_ws(raw);
  if (line.empty()) return std::nullopt;
  if (line.front() == '[') {
    if (auto e = parse_bracket_line(line)) return e;
  }
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  std::string_view first = line.substr(0, sp1);
  std::string_view after = line.substr(sp1 + 1);
  auto sp2 = after.find(' ');
  std::string_view second = trim_ws(sp2 == std::string_view::npos ? after : after.substr(0, sp2));
  std::string_view rest = sp2 == std::string_view::npos ? std::string_view{} : trim_ws(after.substr(sp2 + 1));
  // Ten characters is the length of a bare "YYYY-MM-DD".
  if (first.size() < 10) return std::nullopt;
  auto level = level_of_word(second);
  if (!level) return std::nullopt;

  std::string ts;
  ts.reserve(first.size());
  for (char c : first) {
    if (c == 'T')
      ts += ' ';
    else if (c != 'Z')
      ts += c;
  }
  LogEntry e;
  // "YYYY-MM-DDT08:15:30.123456Z" has by now lost its T and Z, and the cut at 23 characters leaves
  // "YYYY-MM-DD 08:15:30.123".
  e.timestamp = std::string(utf8_prefix(ts, 23));
  e.level = std::string(*level);
  // Colon and space must both be there, so "a::b: text" gives source "a::b" and message "text".
  auto colon = rest.find(": ");
  if (colon != std::string_view::npos) {
    e.source = std::string(kBackendSourcePrefix) + std::string(rest.substr(0, colon));
    e.message = std::string(rest.substr(colon + 2));
  } else {
    e.source = std::string(kDefaultBackendSource);
    e.message = std::string(rest);
  }
  return e;
}

// Without a data directory the call fails, but without a logs directory only the backend entries
// are left out.
std::expected<std::vector<LogEntry>, std::string> read_log_entries(const AppPaths& paths, std::uint64_t limit) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  std::vector<LogEntry> all;
  // A missing or unreadable file reads as nothing, so no existence check comes first.
  if (auto text = read_utf8_file(*data / kAppLogName)) {
    for (auto line : split_lines(*text))
      if (auto e = parse_app_log_line(line)) all.push_back(std::move(*e));
  }
  if (auto logs = paths.logs()) {
    if (auto text = read_utf8_file(*logs / log::kBackendLogName)) {
      ::tzset();  // backend times are shown on the local clock; follow a changed TZ
      for (auto line : split_lines(*text))
        if (auto e = parse_backend_line(line)) all.push_back(std::move(*e));
    }
  }
  // Sorting indices moves 4 bytes per step instead of four strings; only the kept entries move.
  std::vector<std::uint32_t> order(all.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Entries with equal timestamps keep their reading order, app.log before backend.log and each
  // file in line order.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return all[a].timestamp < all[b].timestamp; });
  std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(limit, all.size()));
  std::vector<LogEntry> out;
  out.reserve(keep);
  // Takes the tail of the order: with 500 entries and a limit of 300, positions 200 to 499, oldest
  // first. A limit of 0 gives an empty list.
  for (std::size_t i = order.size() - keep; i < order.size(); ++i) out.push_back(std::move(all[order[i]]));
  return out;
}

// The files are cut in place and not deleted, so a writer that has one open keeps a valid file. If
// backend.log fails, app.log has already been emptied.
std::expected<void, std::string> clear_logs(const AppPaths& paths) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  fs::path app_file = *data / kAppLogName;
  {
    std::lock_guard lock(app_log_mutex());
    // empty_file reports a missing file as an error, but here there is simply nothing to clear.
    if (file_exists(app_file)) {
      if (auto err = empty_file(app_file)) return std::unexpected(*err);
    }
  }
  auto logs = paths.logs();
  if (!logs) return {};
  fs::path backend_file = *logs / log::kBackendLogName;
  if (file_exists(backend_file)) {
    if (auto err = empty_file(backend_file)) return std::unexpected(*err);
  }
  return {};
}

}  // namespace pvq::diagnostics
