/*
 * Follows a log entry through its life: decoded from JSON, formatted as one JSON line with a
 * timestamp, appended to app.log, trimmed once the file passes its limit, and read back. The early
 * tests check decoding and formatting on their own, the fixture sends commands through a
 * dispatcher, and the later ones call append and trim directly. The file on disk is the state they
 * share within a test, and a fresh temporary folder keeps tests apart. Expected sizes come from
 * the real line length and the limit constants, so the order of appends matters in the trim tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <thread>

#include "app/modules.hpp"
#include "core/dispatcher.hpp"
#include "core/setup.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/log_reader.hpp"
#include "../helpers/diagnostics/test_files.hpp"
#include "test_support.hpp"

namespace pvq::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace testing_support;

// A row without an entry expects a refusal with exactly this error; in a row with an entry the
// error is not looked at.
struct DecodeCase {
  const char* input;
  std::optional<IncomingLogEntry> entry;
  const char* error;
};

TEST(IncomingLogEntryReader, AcceptsBothFormsAndReportsTheReadersReason) {
  // Objects may hold unknown keys, arrays need exactly three elements. A wrong type is reported
  // before a gap: {"message":true} names the boolean, not the missing level, and [1] names the
  // integer, not the length. The level is taken as written, and an empty source stays different
  // from null.
  const std::vector<DecodeCase> cases = {
      {R"({"level":"INFO","message":"m"})", IncomingLogEntry{"INFO", "m", std::nullopt}, ""},
      {R"({"level":"INFO","message":"m","source":null})", IncomingLogEntry{"INFO", "m", std::nullopt}, ""},
      {R"({"level":"info","message":"m","source":"","time":"x"})", IncomingLogEntry{"info", "m", ""}, ""},
      {R"(["WARN","b",null])", IncomingLogEntry{"WARN", "b", std::nullopt}, ""},
      {R"(["WARN","b","App"])", IncomingLogEntry{"WARN", "b", "App"}, ""},
      {R"({"message":"m"})", std::nullopt, "missing field `level`"},
      {R"({})", std::nullopt, "missing field `level`"},
      {R"({"level":"INFO"})", std::nullopt, "missing field `message`"},
      {R"({"message":true})", std::nullopt, "invalid type: boolean `true`, expected a string"},
      {R"({"level":5,"message":"m"})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"({"level":"a","message":"m","source":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"(["a","b"])", std::nullopt, "invalid length 2, expected struct IncomingLogEntry with 3 elements"},
      {R"([])", std::nullopt, "invalid length 0, expected struct IncomingLogEntry with 3 elements"},
      {R"(["a","b",null,1])", std::nullopt, "invalid length 4, expected struct IncomingLogEntry with 3 elements"},
      {R"([1])", std::nullopt, "invalid type: integer `1`, expected a string"},
      {R"(["a","b",false])", std::nullopt, "invalid type: boolean `false`, expected a string"},
      {R"("text")", std::nullopt, "invalid type: string \"text\", expected struct IncomingLogEntry"},
      {R"(null)", std::nullopt, "invalid type: null, expected struct IncomingLogEntry"},
  };
  for (const auto& c : cases) {
    auto r = read_incoming_log_entry(Json::parse(c.input));
    if (c.entry) {
      ASSERT_TRUE(r) << c.input << ": " << r.error();
      EXPECT_EQ(r->level, c.entry->level) << c.input;
      EXPECT_EQ(r->message, c.entry->message) << c.input;
      EXPECT_EQ(r->source, c.entry->source) << c.input;
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), c.error) << c.input;
    }
  }
}

TEST(AppLogLine, IsCompactSortedAndEscapesOnlyWhatJsonRequires) {
  const std::string ts = "2024-03-01 08:15:42.250";
  // A missing source is written as null, so a line has the same four keys whatever the entry
  // holds. The byte 7F, the slash and Chinese text go out raw, since JSON requires an escape only
  // for quotes, backslashes and characters below 0x20.
  const std::vector<std::pair<IncomingLogEntry, std::string>> cases = {
      {{"INFO", "ready", std::nullopt},
       R"({"level":"INFO","message":"ready","source":null,"timestamp":"2024-03-01 08:15:42.250"})"},
      {{"info", "a", ""}, R"({"level":"info","message":"a","source":"","timestamp":"2024-03-01 08:15:42.250"})"},
      {{"WARN", "x\n\"q\"\\\t/中文", "App"},
       R"({"level":"WARN","message":"x\n\"q\"\\\t/中文","source":"App","timestamp":"2024-03-01 08:15:42.250"})"},
      {{"E", std::string("\x01\x1f\b\f\r\x7f", 6), std::nullopt},
       "{\"level\":\"E\",\"message\":\"\\u0001\\u001f\\b\\f\\r\x7f\",\"source\":null,"
       "\"timestamp\":\"2024-03-01 08:15:42.250\"}"},
  };
  for (const auto& [entry, expected] : cases) EXPECT_EQ(format_app_log_line(entry, ts), expected + "\n");
}

// The lines and the read_logs answer are written straight to text; they must keep the bytes the
// documents' dumps gave, invalid UTF-8 included.
TEST(AppLogLine, KeepsTheBytesOfTheDocumentsDump) {
  // Order matters: the first four entries are valid UTF-8 and the last two are not, and the slice
  // further down relies on it. Explicit lengths keep the NUL in the fourth entry and fix where the
  // broken sequences end.
  const std::vector<IncomingLogEntry> entries = {
      {"INFO", "ready", std::nullopt},
      {"", "", ""},
      {"WARN", "x\n\"q\"\\\t/中文 😀", "App"},
      {"E", std::string("\x01\x1f\b\f\r\x7f\0z", 8), "src"},
      {"DEBUG", std::string("bad \xff\xfe tail \xe4\xb8", 14), std::string("s\xc3", 2)},
      {std::string("\xed\xa0\x80", 3), "surrogate", std::nullopt},
  };
  const std::string ts = "2024-03-01 08:15:42.250";
  std::vector<LogEntry> read_back;
  for (const auto& e : entries) {
    Json doc = Json::object();
    doc["level"] = e.level;
    doc["message"] = e.message;
    doc["source"] = e.source ? Json(*e.source) : Json(nullptr);
    doc["timestamp"] = ts;
    EXPECT_EQ(format_app_log_line(e, ts), dump_lenient(doc) + "\n") << e.message;
    read_back.push_back({ts, e.level, e.message, e.source});
  }
  // The answer refuses invalid UTF-8 as the document's dump does; the valid entries match byte for byte.
  std::vector<LogEntry> valid(read_back.begin(), read_back.begin() + 4);
  auto written = log_entries_answer(valid);
  ASSERT_TRUE(written);
  EXPECT_EQ(*std::move(*written).dump(), *AnswerValue(to_json(valid)).dump());
  // This list still holds the two invalid entries. The log line puts up with them, but the answer
  // must fail, and with the same error as the document.
  auto refused = log_entries_answer(read_back);
  auto dumped = AnswerValue(to_json(read_back)).dump();
  ASSERT_FALSE(dumped);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), dumped.error());
}

TEST(AppLogLine, TimestampIsLocalTimeToTheMillisecond) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1700000000));
  // POSIX zone strings count westwards, so CST-8 lies eight hours east of UTC and 22:13:20 becomes
  // 06:13:20 on the next day. They need no zone database. The milliseconds are cut, not rounded:
  // .999999999 stays .999 and doesn't move on to the next second.
  const std::vector<std::tuple<const char*, system_clock::time_point, std::string>> cases = {
      {"UTC0", base + nanoseconds(123456789), "2023-11-14 22:13:20.123"},
      {"CST-8", base + nanoseconds(123456789), "2023-11-15 06:13:20.123"},
      {"UTC0", base + nanoseconds(999999999), "2023-11-14 22:13:20.999"},
      {"UTC0", base, "2023-11-14 22:13:20.000"},
  };
  for (const auto& [tz, when, expected] : cases) {
    ScopedTz zone(tz);
    EXPECT_EQ(local_log_timestamp(when), expected) << tz;
  }
}

// GoogleTest builds a new fixture for each test, so app.log doesn't exist at the start. Members
// are destroyed in reverse order: the dispatcher goes before the services, and the folder goes
// last.
class AppLogCommands : public ::testing::Test {
 protected:
  AppLogCommands() {
    app_->paths = AppPaths::at(dir_.path());
    dispatcher_ = std::make_unique<Dispatcher>(app_, pvq::app::modules().commands);
  }
  Answer call(const std::string& name, const std::string& args) { return test::call(*dispatcher_, name, args); }
  fs::path app_log() const { return dir_.path() / "app.log"; }

  TempDir dir_;
  std::shared_ptr<AppServices> app_ = std::make_shared<AppServices>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(AppLogCommands, WriteLogThenBatchAppendLinesInOrder) {
  ASSERT_EQ(call("write_log", R"({"level":"INFO","message":"ready"})"), OJson(nullptr));
  // One batch may mix the object and the array form; both end up as the same kind of line.
  ASSERT_EQ(call("write_logs_batch",
                 R"({"entries":[{"level":"info","message":"first","source":"App"},["WARN","second",null]]})"),
            OJson(nullptr));
  auto lines = file_lines(app_log());
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::tuple<std::string, std::string, OJson>> expected = {
      {"INFO", "ready", nullptr}, {"info", "first", "App"}, {"WARN", "second", nullptr}};
  std::string previous;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = OJson::parse(lines[i]);
    std::vector<std::string> keys;
    for (auto it = line.begin(); it != line.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "message", "source", "timestamp"}));
    EXPECT_EQ(line["level"], std::get<0>(expected[i]));
    EXPECT_EQ(line["message"], std::get<1>(expected[i]));
    EXPECT_EQ(line["source"], std::get<2>(expected[i]));
    std::string ts = line["timestamp"];
    // "2024-03-01 08:15:42.250" has 23 characters. With a fixed width and the largest unit first,
    // comparing the strings compares the times. Equal stamps are allowed, as lines can fall in the
    // same millisecond.
    EXPECT_EQ(ts.size(), 23u) << ts;
    EXPECT_GE(ts, previous);
    previous = ts;
  }
}

TEST_F(AppLogCommands, RefusedArgumentsWriteNothing) {
  // In the first two rows a good entry comes before the bad one, yet no file may appear: the whole
  // batch is decoded before anything is written. A single entry object in place of the list is
  // refused too.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"write_logs_batch", R"({"entries":[{"level":"a","message":"b"},{"message":"c"}]})",
       "invalid args `entries` for command `write_logs_batch`: missing field `level`"},
      {"write_logs_batch", R"({"entries":[["a","b",null],["a","b"]]})",
       "invalid args `entries` for command `write_logs_batch`: invalid length 2, expected struct IncomingLogEntry "
       "with 3 elements"},
      {"write_logs_batch", R"({})",
       "invalid args `entries` for command `write_logs_batch`: command write_logs_batch missing required key entries"},
      {"write_logs_batch", R"({"entries":{"level":"a","message":"b"}})",
       "invalid args `entries` for command `write_logs_batch`: invalid type: map, expected a sequence"},
      {"write_log", R"({"message":"m"})",
       "invalid args `level` for command `write_log`: command write_log missing required key level"},
      {"write_log", R"({"level":"INFO","message":"m","source":5})",
       "invalid args `source` for command `write_log`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& [cmd, args, error] : cases) {
    auto r = call(cmd, args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), error);
    EXPECT_FALSE(fs::exists(app_log())) << args;
  }
  // An empty batch succeeds but doesn't create the file.
  EXPECT_EQ(call("write_logs_batch", R"({"entries":[]})"), OJson(nullptr));
  EXPECT_FALSE(fs::exists(app_log()));
}

TEST(AppLogAppend, FailsWithTheSystemTextAndCreatesNoFolder) {
  TempDir dir;
  // The append may create app.log but not the folder around it, so a removed folder shows up as
  // the system's error 2. Default paths hold no location and give a text of their own.
  const std::vector<std::pair<AppPaths, std::string>> cases = {
      {AppPaths::at(dir.path() / "removed"), "No such file or directory (os error 2)"},
      {AppPaths{}, "unknown path"},
  };
  for (const auto& [paths, error] : cases) {
    auto r = append_log_entries(paths, {{"INFO", "m", std::nullopt}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "removed"));
}

TEST(AppLogTrim, ExactlyAtTheLimitStaysAndOneByteMoreKeepsTheLastLinesWithinHalfTheLimit) {
  TempDir dir;
  auto paths = AppPaths::at(dir.path());
  const IncomingLogEntry entry{"INFO", "m", std::nullopt};
  // Any timestamp of the same width will do, because only the length counts. This line takes 83
  // bytes with its line feed, and so does one stamped with the current time.
  const std::size_t line_len = format_app_log_line(entry, "2024-01-01 00:00:00.000").size();

  // 12,000 distinct filler lines that, with one appended line, make exactly the limit.
  const std::size_t filler_lines = 12000;
  const std::size_t target = kAppLogLimit - line_len;
  // The share of one filler line, its line feed included.
  const std::size_t each = target / filler_lines;
  std::vector<std::string> filler;
  std::string content;
  for (std::size_t i = 0; i < filler_lines; ++i) {
    std::string line = fmt::format("filler-{:05}-", i);
    // One byte is left for the line feed, and the first line takes the remainder of the division.
    // Without that the content would miss the target by up to 11,999 bytes.
    std::size_t len = each - 1 + (i == 0 ? target % filler_lines : 0);
    line.resize(len, 'x');
    filler.push_back(line);
    content += line;
    content += '\n';
  }
  ASSERT_EQ(content.size(), target);
  write_file(dir.path() / "app.log", content);

  // This append brings the file to exactly the limit, which must not start a trim, so the old
  // content has to stay in place. The next append goes 83 bytes over and does start one.
  ASSERT_TRUE(append_log_entries(paths, {entry}));
  EXPECT_EQ(fs::file_size(dir.path() / "app.log"), kAppLogLimit);
  EXPECT_EQ(read_file(dir.path() / "app.log").substr(0, content.size()), content);

  ASSERT_TRUE(append_log_entries(paths, {entry}));
  auto text = read_file(dir.path() / "app.log");
  auto lines = file_lines(dir.path() / "app.log");
  // The filler lines are long enough that half the limit, not the line count, decides.
  const std::size_t kept_filler = (kAppLogKeepBytes - 2 * line_len) / each;
  ASSERT_LT(kept_filler + 2, kAppLogKeepLines);
  ASSERT_EQ(lines.size(), kept_filler + 2);
  EXPECT_LE(text.size(), kAppLogKeepBytes);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(lines.front(), filler[filler_lines - kept_filler]);
  EXPECT_EQ(OJson::parse(lines[lines.size() - 2])["message"], "m");
  EXPECT_EQ(OJson::parse(lines.back())["message"], "m");
}

TEST(AppLogTrim, ShortLinesKeepTheLastTenThousand) {
  TempDir dir;
  std::string content;
  // Each line takes 11 bytes, 132,000 in all, far above the limit of 1000 passed below. The last
  // 10,000 lines need 110,000 bytes, which must fit the byte budget for the line count to decide.
  for (int i = 0; i < 12000; ++i) content += fmt::format("line-{:05}\n", i);
  write_file(dir.path() / "app.log", content);
  trim_app_log(dir.path() / "app.log", 1000);
  auto lines = file_lines(dir.path() / "app.log");
  ASSERT_EQ(lines.size(), kAppLogKeepLines);
  EXPECT_EQ(lines.front(), "line-02000");
  EXPECT_EQ(lines.back(), "line-11999");
}

// Records of 2.2 KB or 100 KB: keeping 10,000 of them would leave the file above the limit, and
// every later append would rewrite it whole.
TEST(AppLogTrim, LargeRecordsAreCutToHalfTheLimitSoTheNextAppendOnlyAppends) {
  for (std::size_t record : {std::size_t{2200}, std::size_t{100 * 1024}}) {
    TempDir dir;
    auto paths = AppPaths::at(dir.path());
    const fs::path file = dir.path() / "app.log";
    std::string content;
    // The loop stops just after the content passes the limit, so the next append has to trim.
    for (std::size_t i = 0; content.size() <= kAppLogLimit; ++i) {
      std::string line = fmt::format("record-{:06}-", i);
      line.resize(record - 1, 'r');
      content += line + "\n";
    }
    write_file(file, content);
    const IncomingLogEntry entry{"INFO", "m", std::nullopt};
    ASSERT_TRUE(append_log_entries(paths, {entry}));
    auto text = read_file(file);
    EXPECT_LE(text.size(), kAppLogKeepBytes) << record;
    // The first record that was cut no longer fitted, so the result falls short of the budget by
    // less than one record; the 200 bytes are slack.
    EXPECT_GT(text.size(), kAppLogKeepBytes - record - 200) << record;
    // Searching from size - 2 skips the final line feed and finds the one before the appended
    // line. Everything up to there must be an unbroken tail of the old content, with no record cut
    // in half.
    EXPECT_TRUE(content.ends_with(text.substr(0, text.rfind('\n', text.size() - 2) + 1))) << record;

    struct stat before {
    }, after{};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(append_log_entries(paths, {entry}));
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // A rewrite that puts a temporary file in place of app.log would show up as another inode
    // number, while a plain append keeps it.
    EXPECT_EQ(after.st_ino, before.st_ino) << record << ": the append rewrote the file";
    EXPECT_EQ(read_file(file).substr(0, text.size()), text) << record;
  }
}

TEST(AppLogTrim, SplitsJoinsAndGivesUpByTheRules) {
  struct Case {
    std::string content;
    std::uintmax_t limit;
    std::size_t keep;
    std::string expected;
    // Rows that leave this out get the real budget, which is far larger than their content, so the
    // line count alone decides.
    std::uintmax_t keep_bytes = kAppLogKeepBytes;
  };
  // Under a budget of 7, "ccc\n" takes 4 bytes and "bb\n" takes 3, which fits exactly; "a\n" would
  // make 9. Lines are taken from the end and the first one that doesn't fit stops it, so in the
  // last row the short "a" is lost as well.
  const std::vector<Case> cases = {
      {"a\r\nb\nc", 3, 10, "a\nb\nc\n"},                                   // CR before LF dropped, final LF added
      {"a\nb\nnot json\n", 3, 2, "b\nnot json\n"},                         // last lines kept, whatever they hold
      {"\n\n\n", 2, 2, "\n\n"},                                            // empty lines count
      {"a\r\nb\r\n", 6, 1, "a\r\nb\r\n"},                                  // at the limit: untouched
      {std::string("a\xff\nb\n", 5), 1, 1, std::string("a\xff\nb\n", 5)},  // not UTF-8: untouched
      {"x\r\ny\n", 1, 10, "x\ny\n"},                                       // fewer lines than kept: all rewritten
      {"a\nbb\nccc\n", 1, 10, "bb\nccc\n", 7},                             // the byte budget counts each "\n"
      {"a\nbbbbbbbb\n", 1, 10, "", 5},                                     // a last line above the budget: nothing
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / "app.log";
    write_file(file, c.content);
    trim_app_log(file, c.limit, c.keep, c.keep_bytes);
    EXPECT_EQ(read_file(file), c.expected) << testing::PrintToString(c.content);
    std::size_t entries = 0;
    // Only app.log itself may be left, also where the trim gave up.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
  }
}

TEST(AppLogAppend, ConcurrentBatchesKeepTheirLinesWholeAndTogether) {
  TempDir dir;
  auto paths = AppPaths::at(dir.path());
  // This makes 8000 lines of just under 300 bytes, about 2.3 MB. The total has to stay below the
  // trim limit, or lines would be dropped and the count would fail.
  const int threads = 8, batches = 20, per_batch = 50;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The other
    // captures are references, which is fine as the threads are joined before those variables go
    // away.
    workers.emplace_back([&, t] {
      for (int b = 0; b < batches; ++b) {
        std::vector<IncomingLogEntry> entries;
        for (int i = 0; i < per_batch; ++i)
          entries.push_back({"INFO", fmt::format("{}/{}/{}", t, b, i) + std::string(200, 'p'), std::nullopt});
        // A failed ASSERT leaves only this thread's lambda; the other threads go on.
        ASSERT_TRUE(append_log_entries(paths, entries));
      }
    });
  }
  for (auto& w : workers) w.join();
  auto lines = file_lines(dir.path() / "app.log");
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * batches * per_batch));
  for (std::size_t start = 0; start < lines.size(); start += per_batch) {
    std::string first = OJson::parse(lines[start])["message"];
    // From "3/7/0ppp" this keeps "3/7/", the thread and batch that the next 50 lines must share.
    // Batches may land in any order, but lines of two batches may not mix.
    auto batch = first.substr(0, first.rfind('/') + 1);
    for (int i = 0; i < per_batch; ++i) {
      std::string msg = OJson::parse(lines[start + i])["message"];
      EXPECT_EQ(msg, batch + std::to_string(i) + std::string(200, 'p')) << "line " << start + i;
    }
  }
}

TEST(AppLogAppend, FirstAppendOfARunCutsATornTailBeforeItsRecord) {
  const std::string whole = format_app_log_line({"INFO", "before", std::nullopt}, "2024-03-01 08:00:00.000");
  const std::string cut_record = format_app_log_line({"WARN", "中文被截断", std::nullopt}, "2024-03-01 08:00:01.000");
  // Whatever follows the last line feed counts as torn. If it stayed, the new record would join it
  // on one line and neither could be parsed. The third row cuts after the first of the three bytes
  // of a character, and the fourth has no line feed at all, so nothing of it stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // content, what stays of it
      {whole, whole},
      {whole + cut_record.substr(0, 20), whole},
      {whole + cut_record.substr(0, cut_record.find("被") + 1), whole},  // cut inside a UTF-8 sequence
      {cut_record.substr(0, 30), ""},
      {"", ""},
  };
  for (const auto& [content, kept] : cases) {
    // With a folder of its own, each case makes the first append to its app.log.
    TempDir dir;
    auto paths = AppPaths::at(dir.path());
    write_file(dir.path() / "app.log", content);
    ASSERT_TRUE(append_log_entries(paths, {{"INFO", "after", std::nullopt}}));
    auto text = read_file(dir.path() / "app.log");
    EXPECT_EQ(text.substr(0, kept.size()), kept);
    EXPECT_EQ(OJson::parse(text.substr(kept.size()))["message"], "after");
    auto entries = read_log_entries(paths, 10);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_FALSE(entries->empty());
    EXPECT_EQ(entries->back().message, "after");
    // The whole line, where there was one, and the new record: the torn piece must not count as an
    // entry.
    EXPECT_EQ(entries->size(), kept.empty() ? 1u : 2u);
  }
}

TEST(AppLogTempSweep, StartUpAndTrimsRemoveOnlyTrimTemporaries) {
  TempDir dir;
  auto app = std::make_shared<AppServices>();
  app->paths = AppPaths::at(dir.path());
  // Near misses of the pattern ".app.log." plus six letters or digits: five characters, seven, a
  // hyphen among the six, no leading dot, and names of another kind.
  const std::vector<std::string> others = {".app.log.AbC12", ".app.log.AbC1234",    ".app.log.AbC-12",
                                           "app.log.AbC123", ".exhibit.pvq-AbC123", "notes.txt"};
  for (const auto& name : others) write_file(dir.path() / name, "keep");
  write_file(dir.path() / ".app.log.Stale1", "a killed trim");
  write_file(dir.path() / "sitepack" / ".app.log.Deeper", "not beside app.log");
  // The folder and the link have fitting names but are not regular files, so the sweep must leave
  // them, and the link's target too.
  fs::create_directories(dir.path() / ".app.log.Folder");
  fs::create_symlink(dir.path() / "notes.txt", dir.path() / ".app.log.Link01");

  // Set-up runs the first sweep. It looks only beside app.log, so the file with a fitting name in
  // the subfolder stays.
  ASSERT_TRUE(setup_app(*app, pvq::app::modules()));
  EXPECT_FALSE(fs::exists(dir.path() / ".app.log.Stale1"));
  for (const auto& name : others) EXPECT_EQ(read_file(dir.path() / name), "keep") << name;
  EXPECT_TRUE(fs::exists(dir.path() / "sitepack" / ".app.log.Deeper"));
  EXPECT_TRUE(fs::is_directory(dir.path() / ".app.log.Folder"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".app.log.Link01"));

  // A trim sweeps as well, since a trim killed during this run leaves its temporary too.
  write_file(dir.path() / ".app.log.Stale2", "a killed trim");
  write_file(dir.path() / "app.log", "a\nb\n");
  // Four bytes against a limit of 1 force a trim that keeps one line, and its sweep must take the
  // second stale file along.
  trim_app_log(dir.path() / "app.log", 1, 1);
  EXPECT_EQ(read_file(dir.path() / "app.log"), "b\n");
  EXPECT_FALSE(fs::exists(dir.path() / ".app.log.Stale2"));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
}

}  // namespace
}  // namespace pvq::diagnostics
