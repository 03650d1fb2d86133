/*
 * Tests reading, merging and clearing the two log files: app.log with one JSON value per line, and
 * logs/backend.log with text lines in two forms. The line parsers are checked first by tables of
 * input and expected entry, where no entry means the line is skipped. LogFiles then works on real
 * files in a temporary folder, and ReadLogsCommand goes through the dispatcher to check arguments,
 * defaults and the JSON that callers receive. Entries are ordered by comparing timestamps as text,
 * so the exact timestamp format each parser gives decides the merged order.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "app/modules.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "diagnostics/log_reader.hpp"
#include "../helpers/diagnostics/test_files.hpp"
#include "test_support.hpp"

namespace pvq::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace testing_support;

using Expected = std::optional<LogEntry>;

// Presence is compared first, and the ASSERT leaves the helper on a mismatch, so the field checks
// below never read an empty optional. The label names the input line, since many cases share this
// code.
void expect_entry(const std::optional<LogEntry>& got, const Expected& want, const std::string& label) {
  ASSERT_EQ(got.has_value(), want.has_value()) << label;
  if (!want) return;
  EXPECT_EQ(got->timestamp, want->timestamp) << label;
  EXPECT_EQ(got->level, want->level) << label;
  EXPECT_EQ(got->message, want->message) << label;
  EXPECT_EQ(got->source, want->source) << label;
}

// The object counts as one level, so nested(3) gives {"x":[[]]}. The depth must be at least 1,
// because depth - 1 is used as a string length.
std::string nested(int depth) { return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}"; }

TEST(AppLogLineReader, MapsMembersAndSkipsWhatIsNotOneJsonValue) {
  // Any single JSON value makes an entry, even 42 or an array. Members that are absent or of the
  // wrong type fall back to level INFO, empty message and timestamp, and no source. An empty
  // source string is still a source and becomes "fe:", and a level is kept as written, so "info"
  // stays lower case. Blanks after the value are fine, but other text makes the line invalid.
  const std::vector<std::pair<std::string, Expected>> cases = {
      {R"({"level":"INFO","message":"m","source":"App","timestamp":"2024-03-01 08:15:42.250"})",
       LogEntry{"2024-03-01 08:15:42.250", "INFO", "m", "fe:App"}},
      {R"({"level":5,"message":"m","source":"","timestamp":"t"})", LogEntry{"t", "INFO", "m", "fe:"}},
      {R"({"level":"info","source":null})", LogEntry{"", "info", "", std::nullopt}},
      {R"({"message":7,"timestamp":9,"source":3})", LogEntry{"", "INFO", "", std::nullopt}},
      {"42", LogEntry{"", "INFO", "", std::nullopt}},
      {R"(["WARN","m",null])", LogEntry{"", "INFO", "", std::nullopt}},
      {"{\"level\":\"WARN\"} \t ", LogEntry{"", "WARN", "", std::nullopt}},
      {R"({"level":"WARN"} trailing)", std::nullopt},
      {"   \t", std::nullopt},
      {"\xe3\x80\x80", std::nullopt},  // ideographic space only
      {"not json", std::nullopt},
      {R"({"level":"WARN")", std::nullopt},
      {nested(128), LogEntry{"", "INFO", "", std::nullopt}},
      {nested(129), std::nullopt},
  };
  for (const auto& [line, want] : cases) expect_entry(parse_app_log_line(line), want, line.substr(0, 80));
}

TEST(BackendLineReader, ReadsTheIsoFormByItsRules) {
  // The line is trimmed and split at single spaces into time, level and rest. The rest is split at
  // its first ": ", so "t:  m" gives source "be:t" and message " m" with one blank left. The level
  // loses its trailing colons and is matched without regard to case, with ERR, warning and trace
  // read as ERROR, WARN and DEBUG. The fraction is cut to three digits, even where a full-width
  // year makes the word longer in bytes.
  const std::vector<std::pair<std::string, Expected>> cases = {
      {"2024-03-01T08:15:42.123456Z INFO app_lib: [save_exhibit] 保存",
       LogEntry{"2024-03-01 08:15:42.123", "INFO", "[save_exhibit] 保存", "be:app_lib"}},
      {"2024-03-01T08:15:42Z warning: something happened: here",
       LogEntry{"2024-03-01 08:15:42", "WARN", "here", "be:something happened"}},
      {"2024-03-01T08:15:42Z warning: nothing to split here",
       LogEntry{"2024-03-01 08:15:42", "WARN", "nothing to split here", std::string(kDefaultBackendSource)}},
      {"2024-03-01T08:15:42Z error:: t:  m ", LogEntry{"2024-03-01 08:15:42", "ERROR", " m", "be:t"}},
      {"2024-03-01T08:15:42Z ERR x", LogEntry{"2024-03-01 08:15:42", "ERROR", "x", std::string(kDefaultBackendSource)}},
      {"2024-03-01T08:15:42Z trace x",
       LogEntry{"2024-03-01 08:15:42", "DEBUG", "x", std::string(kDefaultBackendSource)}},
      {"2024-03-01T08:15:42Z \xc4\xb1nfo x",  // dotless i upper-cases to I
       LogEntry{"2024-03-01 08:15:42", "INFO", "x", std::string(kDefaultBackendSource)}},
      {"2024-03-01T08:15:42Z INFO : m", LogEntry{"2024-03-01 08:15:42", "INFO", "m", "be:"}},
      {"  2024-03-01T08:15:42Z DEBUG  ",
       LogEntry{"2024-03-01 08:15:42", "DEBUG", "", std::string(kDefaultBackendSource)}},
      {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-03-01T08:15:42.123456Z INFO m",  // full-width year
       LogEntry{"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-03-01 08:15:42.123", "INFO", "m",
                std::string(kDefaultBackendSource)}},
      {"2024-03-01T08:15:42Z  INFO x", std::nullopt},  // empty second word
      {"123456789 INFO x", std::nullopt},              // first word of 9 bytes
      {"2024-03-01T08:15:42Z NOTICE x", std::nullopt},
      {"2024-03-01T08:15:42Z", std::nullopt},
      {"2024-03-01T08:15:42Z\tINFO\tx", std::nullopt},  // tabs do not split
      {"    at save (main.js:1:2)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, want] : cases) expect_entry(parse_backend_line(line), want, line);
}

TEST(BackendLineReader, ReadsOurLoggersBracketFormOnTheLocalClock) {
  struct Case {
    const char* tz;
    std::string line;
    Expected want;
  };
  // The times in the brackets are UTC and are shown in the local zone. POSIX zone strings count
  // westward, so CST-8 is eight hours ahead: 08:15:42 becomes 16:15:42, and 23:30 on 31 December
  // moves into the next year. The ".000" gives them the same width as app.log times. The source is
  // the third bracket, so a ": " inside the message does not split it.
  const std::vector<Case> cases = {
      {"UTC0", "[2024-03-01][08:15:42][app_lib][INFO] [save_exhibit] 保存: 1",
       LogEntry{"2024-03-01 08:15:42.000", "INFO", "[save_exhibit] 保存: 1", "be:app_lib"}},
      {"CST-8", "[2024-03-01][08:15:42][app_lib][INFO] [save_exhibit] 保存",
       LogEntry{"2024-03-01 16:15:42.000", "INFO", "[save_exhibit] 保存", "be:app_lib"}},
      {"CST-8", "[2024-12-31][23:30:00][app_lib::remote_control][WARN] 端口占用",
       LogEntry{"2025-01-01 07:30:00.000", "WARN", "端口占用", "be:app_lib::remote_control"}},
      {"UTC0", "[2024-03-01][08:15:42][app_lib][ERROR]",
       LogEntry{"2024-03-01 08:15:42.000", "ERROR", "", "be:app_lib"}},
      {"UTC0", "[2024-03-01][08:15:42][app_lib][DEBUG] 多行消息的第一行",
       LogEntry{"2024-03-01 08:15:42.000", "DEBUG", "多行消息的第一行", "be:app_lib"}},
      {"UTC0", "[2024-03-01][08:15:42][app_lib][NOTICE] x", std::nullopt},
      {"UTC0", "[2024-13-01][08:15:42][app_lib][INFO] x", std::nullopt},
      {"UTC0", "[2024-03-01][08:15:42][app_lib", std::nullopt},
  };
  for (const auto& c : cases) {
    // The zone must be in place before the line is parsed, since the conversion happens during the
    // parse.
    ScopedTz zone(c.tz);
    expect_entry(parse_backend_line(c.line), c.want, c.line);
  }
}

// Builds one line of app.log, newline included. The fixed source "t" comes back from the reader as
// "fe:t".
std::string app_line(const std::string& ts, const std::string& msg) {
  return Json({{"level", "INFO"}, {"message", msg}, {"source", "t"}, {"timestamp", ts}}).dump() + "\n";
}

class LogFiles : public ::testing::Test {
 protected:
  // Only the folder is made. Neither log file exists until a test writes it, which the tests for
  // missing files rely on.
  LogFiles() { fs::create_directories(dir_.path() / "logs"); }
  fs::path app_log() const { return dir_.path() / "app.log"; }
  fs::path backend_log() const { return dir_.path() / "logs" / "backend.log"; }
  // Returns the message texts in the order the reader gave them. A failed read marks the test as
  // failed and gives an empty list.
  std::vector<std::string> messages(std::uint64_t limit) {
    auto r = read_log_entries(paths_, limit);
    EXPECT_TRUE(r) << r.error();
    std::vector<std::string> out;
    if (r)
      for (const auto& e : *r) out.push_back(e.message);
    return out;
  }
  TempDir dir_;
  AppPaths paths_ = AppPaths::at(dir_.path());
};

TEST_F(LogFiles, MergesBothFilesByTimestampKeepingReadingOrderOnTies) {
  // The bare 42 has no timestamp, and an empty one sorts before all others. "08:00:01" comes
  // before "08:00:01.000" because a prefix sorts first. On equal times app.log entries go ahead,
  // as that file is read first. The backend lines also cover a carriage return at the end and a
  // last line without a newline.
  write_file(app_log(), app_line("2024-03-01 08:00:02.000", "app-2") + "42\n" +
                            app_line("2024-03-01 08:00:01", "app-prefix") +
                            app_line("2024-03-01 08:00:01.000", "app-tie") + "\n   \n" +
                            app_line("2024-03-01 08:00:03.000", "app-3"));
  write_file(backend_log(),
             "2024-03-01T08:00:01.000Z INFO app_lib: backend-tie\r\n"
             "2024-03-01T08:00:00.500Z WARN app_lib: backend-early\n"
             "garbage\n"
             "2024-03-01T08:00:02.000Z INFO app_lib: backend-2");
  const std::vector<std::string> all = {"",      "backend-early", "app-prefix", "app-tie", "backend-tie",
                                        "app-2", "backend-2",     "app-3"};
  EXPECT_EQ(messages(100), all);
  // The limit is applied after merging and keeps the newest entries, still in ascending order.
  // With 4 the cut falls between the two entries tied at 08:00:01.000 and keeps the later one.
  EXPECT_EQ(messages(3), (std::vector<std::string>{"app-2", "backend-2", "app-3"}));
  EXPECT_EQ(messages(4), (std::vector<std::string>{"backend-tie", "app-2", "backend-2", "app-3"}));
  EXPECT_EQ(messages(0), std::vector<std::string>{});
}

TEST_F(LogFiles, FileThatIsNotUtf8IsLeftOutWhole) {
  // One bad byte drops the whole file, including the valid line before it, while the other file is
  // still read. The roles are then swapped, with a backend line that ends in the middle of a
  // two-byte character.
  write_file(app_log(), app_line("2024-03-01 08:00:02.000", "app") + "\xff\n");
  write_file(backend_log(), "2024-03-01T08:00:01Z INFO app_lib: backend\n");
  EXPECT_EQ(messages(10), std::vector<std::string>{"backend"});
  write_file(app_log(), app_line("2024-03-01 08:00:02.000", "app"));
  write_file(backend_log(), "2024-03-01T08:00:01Z INFO app_lib: \xc3\n");
  EXPECT_EQ(messages(10), std::vector<std::string>{"app"});
}

TEST_F(LogFiles, MissingFilesOrFoldersGiveWhatIsThere) {
  EXPECT_EQ(messages(10), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(app_log()));
  EXPECT_FALSE(fs::exists(backend_log()));

  write_file(app_log(), app_line("2024-03-01 08:00:02.000", "app"));
  write_file(backend_log(), "2024-03-01T08:00:01Z INFO app_lib: backend\n");
  // With no log folder set, the backend file is skipped even though it exists on disk. Only a
  // missing data folder is an error, as the last check shows.
  AppPaths no_log_dir;
  no_log_dir.data_dir = dir_.path();
  auto r = read_log_entries(no_log_dir, 10);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().message, "app");

  auto unknown = read_log_entries(AppPaths{}, 10);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown path");
}

TEST_F(LogFiles, ClearEmptiesBothFilesAndCreatesNothing) {
  struct Case {
    const char* name;
    bool app, backend;
  };
  // Clearing truncates what is there and must not create a file that was absent, so existence
  // afterwards has to match existence before.
  for (const auto& c : {Case{"both", true, true}, Case{"backend only", false, true}, Case{"neither", false, false}}) {
    if (c.app) write_file(app_log(), app_line("2024-03-01 08:00:02.000", "app"));
    if (c.backend) write_file(backend_log(), "line\n");
    auto r = clear_logs(paths_);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(fs::exists(app_log()), c.app) << c.name;
    EXPECT_EQ(fs::exists(backend_log()), c.backend) << c.name;
    if (c.app) {
      EXPECT_EQ(fs::file_size(app_log()), 0u) << c.name;
    }
    if (c.backend) {
      EXPECT_EQ(fs::file_size(backend_log()), 0u) << c.name;
    }
    // Resets the folder for the next case. Removing a file that does not exist is not an error for
    // this call.
    fs::remove(app_log());
    fs::remove(backend_log());
  }
}

TEST_F(LogFiles, ClearStopsAtAnAppLogItCannotEmpty) {
  fs::create_directory(app_log());  // metadata readable, cannot be opened for writing
  write_file(backend_log(), "kept\n");
  // app.log is cleared first and a failure ends the work there, so the backend log must keep its
  // contents.
  auto r = clear_logs(paths_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(backend_log()), "kept\n");

  auto unknown = clear_logs(AppPaths{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown path");
}

TEST_F(LogFiles, ClearedBackendLogTakesNewLinesFromItsStart) {
  // The logger keeps its file open for appending while the log is emptied.
  int fd = ::open(backend_log().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "old line\n", 9), 9);
  // The open descriptor must still refer to the log after this, so clearing has to empty the file
  // in place. Deleting and recreating it would send the next write to a file that no longer has a
  // name.
  ASSERT_TRUE(clear_logs(paths_));
  // In append mode each write goes to the current end of the file, which is now 0. Without
  // O_APPEND it would go to the old offset 9 and leave nine zero bytes in front.
  ASSERT_EQ(::write(fd, "new\n", 4), 4);
  ::close(fd);
  EXPECT_EQ(read_file(backend_log()), "new\n");
}

class ReadLogsCommand : public LogFiles {
 protected:
  // paths_ is ready because the base class is constructed first, and app_ by its member
  // initializer. The dispatcher shares app_, so a test can still add a database to it later.
  ReadLogsCommand() {
    app_->paths = paths_;
    dispatcher_ = std::make_unique<Dispatcher>(app_, pvq::app::modules().commands);
  }
  std::shared_ptr<AppServices> app_ = std::make_shared<AppServices>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(ReadLogsCommand, LinesDefaultsToFiveThousandAndRefusesNonCounts) {
  std::string content;
  // Four digits keep text order equal to number order, which the sort by timestamp depends on:
  // unpadded, ".10" would sort before ".9".
  for (int i = 0; i < 5003; ++i)
    content += app_line(fmt::format("2024-03-01 08:00:00.{:04}", i), fmt::format("m{}", i));
  write_file(app_log(), content);

  // Null counts as absent and gives the default of 5000. Asking for 9000 returns the 5003 entries
  // that exist. In every case the last entry is m5002, so a limit drops the oldest.
  const std::vector<std::pair<std::string, std::size_t>> counts = {
      {"{}", 5000}, {R"({"lines":null})", 5000}, {R"({"lines":2})", 2}, {R"({"lines":9000})", 5003}};
  for (const auto& [args, n] : counts) {
    auto r = test::call(*dispatcher_, "read_logs", args);
    ASSERT_TRUE(r) << args << ": " << r.error();
    ASSERT_EQ(r->size(), n) << args;
    EXPECT_EQ(r->back()["message"], "m5002") << args;
    std::vector<std::string> keys;
    for (auto it = r->back().begin(); it != r->back().end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "message", "source"}));
    EXPECT_EQ(r->back()["source"], "fe:t");
  }

  // The number must be written as a non-negative integer: 10.0 is refused although its value is
  // whole, and digits in a string are not converted.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"lines":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"lines":10.0})", "invalid type: floating point `10.0`, expected u64"},
      {R"({"lines":"5"})", "invalid type: string \"5\", expected u64"},
  };
  for (const auto& [args, reason] : refused) {
    auto r = test::call(*dispatcher_, "read_logs", args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), "invalid args `lines` for command `read_logs`: " + reason);
  }
}

TEST_F(ReadLogsCommand, LineBreaksInLoggedTextCannotForgeARecord) {
  // The logger writes to the real backend log here, so the test covers writing and reading
  // together.
  log::init(dir_.path() / "logs", /*to_stdout=*/false);
  auto c = init_database(dir_.path() / "pvq.db", pvq::app::modules().migrations);
  ASSERT_TRUE(c) << c.error().message;
  // save_exhibit needs a database, and the dispatcher built earlier sees it through the shared
  // app_.
  app_->db = std::make_shared<DbState>(std::move(*c));
  // Taken as a line of its own, this text is a valid bracket-form record. If a line break in
  // logged text reached the file as it is, the reader would return it as an ERROR entry.
  const std::string forged = "[2024-03-01][08:00:00][app_lib][ERROR] forged";
  // An exhibit name as save_exhibit logs it, and a report server's message as the report logs it.
  Json item = {{"project_name", "展品\n" + forged},
               {"item_type", "m3d"},
               {"sort_order", 0},
               {"is_default", 0},
               {"is_enabled", 1}};
  ASSERT_TRUE(test::call(*dispatcher_, "save_exhibit", Json{{"item", item}}.dump()));
  log::warn("[report_device_telemetry] 设备状态上报失败: 设备未登记\r\n" + forged + "\x1b[2J\xc2\x85");
  auto r = test::call(*dispatcher_, "read_logs");
  // Comes before the assertion below, which could otherwise return with the logger still writing
  // to this test's folder.
  log::shutdown();
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> levels;
  bool name_seen = false;
  for (const auto& e : *r) {
    levels.push_back(e["level"]);
    const std::string message = e["message"];
    // The escaped \n and the comma after the text show that the whole name stayed inside one
    // record.
    if (message.find("project_name=展品\\n" + forged + ",") != std::string::npos) name_seen = true;
  }
  EXPECT_EQ(std::count(levels.begin(), levels.end(), "ERROR"), 0);
  EXPECT_TRUE(name_seen);
  // back() may not be called on an empty array, so this check ends the test first.
  ASSERT_FALSE(r->json().empty());
  EXPECT_EQ(r->back()["message"],
            "[report_device_telemetry] 设备状态上报失败: 设备未登记\\r\\n" + forged + "\\u{1b}[2J\\u{85}");
}

TEST_F(ReadLogsCommand, ClearLogsAnswersNull) {
  write_file(app_log(), app_line("2024-03-01 08:00:02.000", "app"));
  // After clearing, reading gives an empty array and not null or an error, although the backend
  // log was never created.
  EXPECT_EQ(test::call(*dispatcher_, "clear_logs"), OJson(nullptr));
  EXPECT_EQ(test::call(*dispatcher_, "read_logs"), OJson::array());
}

}  // namespace
}  // namespace pvq::diagnostics
