/*
 * Tests how a device status report is gathered from the database and app.log, posted to a report
 * service, and how the reply is turned into a result or an error text. ReportData gives each test
 * its own database and log folder, so collection can be checked without a network. ReportService
 * builds on it with two local server processes shared by the whole suite, and drives the full path
 * from stored rows to HTTP reply. Rows and log lines must be written before the collecting call,
 * which reads them at that moment. The expected error texts name the stage at which work stopped.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app/modules.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "diagnostics/device_report.hpp"
#include "../helpers/diagnostics/test_files.hpp"
#include "test_support.hpp"

extern char** environ;

namespace pvq::diagnostics {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using namespace testing_support;

TEST(ReportDeviceName, ComputerNameThenHostnameUsedAsRead) {
  // A null entry means the variable is absent, which is different from an empty one: an empty
  // COMPUTERNAME still wins over "host" and gives an empty name. Surrounding blanks are kept too.
  // The fallback name appears when neither variable is present.
  const std::vector<std::tuple<const char*, const char*, std::string>> cases = {
      {"SHOWCASE-01", "host", "SHOWCASE-01"}, {"", "host", ""},
      {"  展柜 ", nullptr, "  展柜 "},        {nullptr, "host-a", "host-a"},
      {"\xff", "host-b", "host-b"},  // not valid Unicode: the next source
      {nullptr, nullptr, "unknown-device"},
  };
  for (const auto& [computer, host, expected] : cases) {
    test::ScopedEnv c("COMPUTERNAME", computer);
    test::ScopedEnv h("HOSTNAME", host);
    EXPECT_EQ(report_device_name(), expected);
  }
}

TEST(ReportReply, DepthIsCountedOutsideStringsOnly) {
  // Produces depth opening brackets followed by as many closing ones, so nested(2) is "[[]]". The
  // limit is 128 levels, and an enclosing object takes one of them: nested(127) inside a member
  // makes 128 and passes, nested(128) makes 129 and fails. The rows with brackets inside strings
  // cover both escape traps: in "\\" the second backslash does not escape the closing quote, while
  // in "\"[" the quote is escaped and the bracket still belongs to the string.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {nested(128), std::nullopt},
      {nested(129), "设备状态上报失败: 响应嵌套超过 128 层"},
      {R"({"data":")" + std::string(5000, '[') + R"("})", std::nullopt},
      {R"({"data":"\\","m":"["})", std::nullopt},
      {R"({"m":"\"[","data":)" + nested(127) + "}", std::nullopt},
      {R"({"m":"\"[","data":)" + nested(128) + "}", "设备状态上报失败: 响应嵌套超过 128 层"},
  };
  for (const auto& [body, error] : cases) {
    auto r = decode_report_reply(body);
    if (error) {
      ASSERT_FALSE(r) << body.substr(0, 40);
      EXPECT_EQ(r.error(), *error);
    } else {
      ASSERT_TRUE(r) << body.substr(0, 40) << ": " << r.error();
      // Decoding is not enough: a reply at the depth limit must also serialize after report_result
      // has wrapped it in the outer result.
      EXPECT_TRUE(dump_json(report_result("t", *r)));
    }
  }
}

// A data folder with a fresh database and fixture rows written with SQL.
class ReportData : public ::testing::Test {
 protected:
  // A constructor cannot use ASSERT macros, since they return a value-less result from the
  // function, so a failed setup is recorded with EXPECT and the move below is guarded by its own
  // check.
  ReportData() {
    auto c = init_database(dir_.path() / "pvq.db", pvq::app::modules().migrations);
    EXPECT_TRUE(c) << c.error().message;
    if (c) conn_ = std::move(*c);
    fs::create_directories(dir_.path() / "logs");
  }
  // The ASSERT returns from this helper alone. A failing statement marks the test as failed, but
  // the calling test carries on with its next line.
  void sql(const std::string& statement) {
    auto r = conn_.exec(statement);
    ASSERT_TRUE(r) << statement << ": " << r.error().message;
  }
  // Opens a second connection to the same database file, so collection sees what conn_ has
  // committed rather than sharing its state. The fixed time keeps the result independent of the
  // clock.
  std::expected<DeviceStatusReport, std::string> collect() {
    auto c = db::Connection::open(dir_.path() / "pvq.db");
    EXPECT_TRUE(c);
    return collect_device_report(paths_, *c, "2024-03-01T08:15:42+00:00");
  }
  // Declaration order matters: paths_ is built from dir_, and conn_, declared last, is destroyed
  // before the folder object that its database file lives in.
  TempDir dir_;
  AppPaths paths_ = AppPaths::at(dir_.path());
  db::Connection conn_;
};

TEST_F(ReportData, EmptyCatalogueAndNoLogs) {
  auto r = collect();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exhibit_count, 0);
  EXPECT_EQ(r->background_count, 0);
  EXPECT_TRUE(r->exhibits.empty());
  EXPECT_TRUE(r->backgrounds.empty());
  EXPECT_TRUE(r->logs.empty());
  EXPECT_EQ(r->app_version, embedded_config_version());
}

// The total and the preview have different bounds: all 30 rows are counted, while the list stops
// at 24. Half the rows are disabled through i % 2, including id 30, which must still come first,
// so the enabled flag filters neither number.
TEST_F(ReportData, PreviewsTheFirstTwentyFourBySortOrderThenId) {
  // 30 exhibits: sort_order cycles 2,1,0 with one NULL, which sorts before every number.
  std::string rows;
  for (int i = 1; i <= 30; ++i) {
    // For the numbered rows, i = 1 gives 2, i = 2 gives 1 and i = 3 gives 0, so sort order runs
    // against id order and a preview sorted by id alone would fail.
    std::string order = i == 30 ? "NULL" : std::to_string((3 - i % 3) % 3);
    rows += fmt::format("{}({}, 'p{}', 'm3d', {}, {})", i == 1 ? "" : ",", i, i, order, i % 2);
  }
  sql("INSERT INTO exhibits (id, project_name, item_type, sort_order, is_enabled) VALUES " + rows);
  auto r = collect();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exhibit_count, 30);
  std::vector<std::int64_t> ids;
  for (const auto& e : r->exhibits) ids.push_back(e.id);
  std::vector<std::int64_t> expected = {30};
  // Rebuilds the order independently of SQL: id 30, then nine ids of order 0 (3 to 27), ten of
  // order 1 (2 to 29) and ten of order 2. Cutting at 24 keeps just 1, 4, 7 and 10 of the last
  // group, so the id tie-break is checked at the cut as well.
  for (int order : {0, 1, 2})
    for (int i = 1; i < 30; ++i)
      if ((3 - i % 3) % 3 == order) expected.push_back(i);
  expected.resize(24);
  EXPECT_EQ(ids, expected);
}

TEST_F(ReportData, PreviewFieldsFollowTheColumnRules) {
  // The flags turn on the exact value: 1 is true, and 0 and 2 are both false. NULL differs by
  // column, reading as false for is_default but as true for is_enabled. updated_at is passed on as
  // text, so 'x' is accepted without being parsed as a time.
  sql("INSERT INTO exhibits (id, project_name, display_name, item_type, sort_order, is_default, is_enabled, "
      "updated_at) VALUES "
      "(1, 'a', '展品一', 'm3d', 1, 1, NULL, '2024-03-01 08:00:00'),"
      "(2, 'b', NULL, 'vd', 2, NULL, 1, NULL),"
      "(3, 'c', 'C', 'demo_test', 3, 0, 0, 'x'),"
      "(4, 'd', 'D', 'gaussian_test', 4, 2, 2, 'y')");
  // The sort orders are chosen for the range: a negative value, and 2147483647, the largest signed
  // 32-bit number. One more than that is an error, as the collection error cases show.
  sql("INSERT INTO backgrounds (id, name, src_path, item_type, sort_order) VALUES "
      "(7, '背景', '/sitepack/.环境/a.jpg', 'img', -5), (8, 'v', '/s', 'video', 2147483647)");
  auto r = collect();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->exhibits.size(), 4u);
  const std::vector<std::tuple<std::optional<std::string>, bool, bool, std::optional<std::string>>> exhibits = {
      {"展品一", true, true, "2024-03-01 08:00:00"},
      {std::nullopt, false, true, std::nullopt},
      {"C", false, false, "x"},
      {"D", false, false, "y"},
  };
  for (std::size_t i = 0; i < exhibits.size(); ++i) {
    const auto& [display, is_default, is_enabled, updated] = exhibits[i];
    EXPECT_EQ(r->exhibits[i].display_name, display) << i;
    EXPECT_EQ(r->exhibits[i].is_default, is_default) << i;
    EXPECT_EQ(r->exhibits[i].is_enabled, is_enabled) << i;
    EXPECT_EQ(r->exhibits[i].updated_at, updated) << i;
  }
  EXPECT_EQ(r->background_count, 2);
  ASSERT_EQ(r->backgrounds.size(), 2u);
  // Comparing the dumped text pins key order as well as values. src_path is stored in the row but
  // must not appear in what is sent.
  EXPECT_EQ(to_json(r->backgrounds[0]).dump(), R"({"id":7,"name":"背景","item_type":"img","sort_order":-5})");
  EXPECT_EQ(r->backgrounds[1].sort_order, 2147483647);
  // Absent values are written as explicit nulls, so the receiver sees the same keys for every
  // exhibit.
  EXPECT_EQ(to_json(r->exhibits[1]).dump(),
            R"({"id":2,"project_name":"b","display_name":null,"item_type":"vd","is_default":false,)"
            R"("is_enabled":true,"updated_at":null})");
}

TEST_F(ReportData, EachCollectionStepAnswersItsOwnError) {
  // The index in each text is the column's place in the query, counted from 0. The UTF-8 positions
  // follow the bytes: in E5 B1 FF the first two start a three-byte character that FF breaks off,
  // hence 2 bytes from index 0, while in 62 67 C0 two valid letters come first, hence 1 byte from
  // index 2. Going through CAST lets SQLite store such bytes as text unchecked.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"INSERT INTO backgrounds (name, src_path, sort_order) VALUES ('n', 's', NULL)",
       "读取背景预览失败: Invalid column type Null at index: 3, name: sort_order"},
      {"INSERT INTO backgrounds (name, src_path, sort_order) VALUES ('n', 's', 2147483648)",
       "读取背景预览失败: Integer 2147483648 out of range at index 3"},
      {"INSERT INTO exhibits (project_name, is_default) VALUES ('p', 1.5)",
       "读取展品预览失败: Invalid column type Real at index: 4, name: is_default"},
      {"INSERT INTO exhibits (project_name, item_type) VALUES ('p', X'00')",
       "读取展品预览失败: Invalid column type Blob at index: 3, name: item_type"},
      {"INSERT INTO exhibits (project_name, display_name) VALUES ('p', CAST(X'E5B1FF' AS TEXT))",
       "读取展品预览失败: Conversion error from type Text at index: 2, invalid utf-8 sequence of 2 bytes from index 0"},
      {"INSERT INTO backgrounds (name, src_path) VALUES (CAST(X'6267C0' AS TEXT), 's')",
       "读取背景预览失败: Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 2"},
      {"DROP TABLE backgrounds", "读取背景数量失败: no such table: backgrounds"},
  };
  for (const auto& [statement, error] : cases) {
    // Both tables are emptied for each case, or the bad row of an earlier case could answer in
    // place of the new one. The CREATE comes before the second DELETE so that a case which drops
    // the table may stand anywhere in the list.
    sql("DELETE FROM exhibits");
    sql("CREATE TABLE IF NOT EXISTS backgrounds (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
        "preview_path TEXT, src_path TEXT NOT NULL, item_type TEXT NOT NULL DEFAULT 'img', reflection_hdri_path TEXT, "
        "sort_order INTEGER DEFAULT 0)");
    sql("DELETE FROM backgrounds");
    sql(statement);
    auto r = collect();
    ASSERT_FALSE(r) << statement;
    EXPECT_EQ(r.error(), error);
  }
}

TEST(ReportDatabase, MissingDatabaseFailsAtTheExhibitCount) {
  TempDir dir;
  // Opening the database creates an empty file as a side effect, which is why the error is a
  // missing table and not a missing file. Collection comes before the request, so nothing needs to
  // listen at the address.
  auto r = report_device_status(AppPaths::at(dir.path()), {std::string("http://127.0.0.1:9/x"), std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "读取展品数量失败: no such table: exhibits");
  EXPECT_TRUE(fs::exists(dir.path() / "pvq.db"));
  // Neither a data folder nor an address is given here, and the path error is the one that
  // answers, so paths are checked first.
  auto unknown = report_device_status(AppPaths{}, {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown path");
}

TEST_F(ReportData, LogsAreTheLatestThreeHundredShortened) {
  std::string content;
  // 305 INFO lines plus the three WARN lines below make 308 entries. Keeping the latest 300 drops
  // m0 to m7, so the first one left is m8 and the WARN lines land at positions 297 to 299.
  for (int i = 0; i < 305; ++i)
    content += Json({{"level", "INFO"},
                     {"message", fmt::format("m{}", i)},
                     {"source", nullptr},
                     {"timestamp", fmt::format("2024-03-01 08:00:00.{:03}", i)}})
                   .dump() +
               "\n";
  const std::string a2000(2000, 'a');
  std::string han2000;
  for (int i = 0; i < 2000; ++i) han2000 += "汉";
  // The message limit counts characters, not bytes: 2000 Han characters take 6000 bytes and stay
  // whole, while 2001 letters are cut to 2000 plus "...". The source limit of 80 includes the
  // "fe:" prefix, so 77 letters just fit and 78 are cut back to 77 with dots added.
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::string, std::optional<std::string>>>
      shortened = {
          {a2000, std::nullopt, a2000, std::nullopt},
          {a2000 + "b", std::string(77, 's'), a2000 + "...", "fe:" + std::string(77, 's')},
          {han2000, std::string(78, 's'), han2000, "fe:" + std::string(77, 's') + "..."},
      };
  int n = 0;
  for (const auto& [message, source, want_message, want_source] : shortened)
    content += Json({{"level", "WARN"},
                     {"message", message},
                     {"source", source ? Json(*source) : Json(nullptr)},
                     {"timestamp", fmt::format("2024-03-01 09:00:00.{:03}", n++)}})
                   .dump() +
               "\n";
  write_file(dir_.path() / "app.log", content);
  auto r = collect();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->logs.size(), 300u);
  EXPECT_EQ(r->logs.front().message, "m8");
  for (std::size_t i = 0; i < shortened.size(); ++i) {
    const auto& e = r->logs[297 + i];
    EXPECT_EQ(e.message, std::get<2>(shortened[i])) << i;
    EXPECT_EQ(e.source, std::get<3>(shortened[i])) << i;
    EXPECT_EQ(e.level, "WARN");
  }
}

// The report service stand-in (tests/helpers/diagnostics/report_server.py) on 127.0.0.1.
class ServerProcess {
 public:
  // Starts the Python server and waits until it prints its port on a line of its own. Any failure
  // leaves port_ at 0, which ReportService::SetUp turns into a test failure.
  explicit ServerProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how the port number
    // travels back. The child has no use for the read end and closes it.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), {"python3", PVQ_SOURCE_DIR "/tests/helpers/diagnostics/report_server.py"});
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args must have its final contents before
    // this loop. The closing null pointer marks the end of the list for the spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // After a failed spawn the stored pid is not defined, so it is put back to the value that the
    // destructor skips.
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its own write end by now. Were it still open, a child that exits
    // without printing would leave this read waiting forever; as it is, the read meets end of file
    // and line stays empty.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fds[0]);
    if (!line.empty()) port_ = std::stoi(line);
  }
  ~ServerProcess() {
    // The check matters because kill with a pid of -1 signals every process the user may signal.
    // Waiting afterwards reaps the child, so none is left as a zombie.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class ReportService : public ReportData {
 protected:
  // Runs once for the suite, since starting two interpreters per test would be slow. The
  // certificate folder has to exist before the TLS server is started with its path.
  static void SetUpTestSuite() {
    cert_dir_ = new TempDir();
    http_ = new ServerProcess({});
    https_ = new ServerProcess({"--tls", cert_dir_->path().string()});
  }
  // The servers go first, so the TLS one has ended before its certificate folder is released.
  static void TearDownTestSuite() {
    delete http_;
    delete https_;
    delete cert_dir_;
  }
  // A fatal failure here keeps the test body from running, so a missing server is reported by name
  // instead of as many connection errors.
  void SetUp() override {
    ASSERT_NE(http_->port(), 0) << "plain report server did not start";
    ASSERT_NE(https_->port(), 0) << "TLS report server did not start";
  }
  // The mode becomes the first path segment, which picks the server's behaviour. The client
  // appends its own API path after it.
  static std::string http(const std::string& mode) {
    return fmt::format("http://127.0.0.1:{}/{}", http_->port(), mode);
  }
  static std::string https(const std::string& mode) {
    return fmt::format("https://127.0.0.1:{}/{}", https_->port(), mode);
  }
  static fs::path cert() { return cert_dir_->path() / "cert.pem"; }

  static TempDir* cert_dir_;
  static ServerProcess* http_;
  static ServerProcess* https_;
};
TempDir* ReportService::cert_dir_ = nullptr;
ServerProcess* ReportService::http_ = nullptr;
ServerProcess* ReportService::https_ = nullptr;

// Returns the keys in iteration order and not sorted, because the tests below compare the order of
// the keys too.
std::vector<std::string> keys_of(const OJson& o) {
  std::vector<std::string> out;
  for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(ReportService, PostsTheBodyWithItsKeyOrderAsJson) {
  test::ScopedEnv name("COMPUTERNAME", "展柜-01");
  sql("INSERT INTO exhibits (id, project_name, item_type, sort_order) VALUES (5, '展品', 'm3d', 0)");
  sql("INSERT INTO backgrounds (id, name, src_path, item_type, sort_order) VALUES (6, 'bg', '/s', 'img', 0)");
  write_file(dir_.path() / "app.log",
             R"({"level":"INFO","message":"ready","source":"App","timestamp":"2024-03-01 08:00:00.000"})"
             "\n");
  // The base address works with or without a trailing slash: both forms must reach the same path
  // with no doubled slash.
  for (const auto& base : {http("echo"), http("echo/")}) {
    auto r = report_device_status(paths_, {base, std::nullopt});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(keys_of(*r), (std::vector<std::string>{"reported_at", "server_data", "success"}));
    EXPECT_EQ((*r)["success"], true);
    const OJson& seen = (*r)["server_data"];
    EXPECT_EQ(seen["method"], "POST");
    EXPECT_EQ(seen["path"], "/echo/api/device/report");
    EXPECT_EQ(seen["content_type"], "application/json");
    EXPECT_EQ(seen["expect"], nullptr);
    std::string raw = seen["body"];
    // Parsing and dumping again gives identical text only if the sender wrote no extra spaces or
    // escapes.
    auto body = OJson::parse(raw);
    EXPECT_EQ(raw, body.dump()) << "compact, with non-ASCII text unescaped";
    EXPECT_EQ(keys_of(body), (std::vector<std::string>{"device_name", "app_version", "reported_at", "exhibit_count",
                                                       "background_count", "exhibits", "backgrounds", "logs"}));
    EXPECT_EQ(body["device_name"], "展柜-01");
    // The body and the result returned to the caller must carry the same time, so it may be taken
    // once per report and not once for each.
    EXPECT_EQ(body["reported_at"], (*r)["reported_at"]);
    EXPECT_EQ(body["exhibit_count"], 1);
    EXPECT_EQ(keys_of(body["exhibits"][0]), (std::vector<std::string>{"id", "project_name", "display_name", "item_type",
                                                                      "is_default", "is_enabled", "updated_at"}));
    EXPECT_EQ(keys_of(body["backgrounds"][0]), (std::vector<std::string>{"id", "name", "item_type", "sort_order"}));
    ASSERT_EQ(body["logs"].size(), 1u);
    EXPECT_EQ(body["logs"][0].dump(),
              R"({"timestamp":"2024-03-01 08:00:00.000","level":"INFO","message":"ready","source":"fe:App"})");
  }
}

TEST_F(ReportService, RepliesAndFailuresGiveTheirTexts) {
  // One row for each outcome. A row without server_data expects a failure, and error_prefix then
  // holds its text.
  struct Case {
    std::string base;
    bool trust_cert;
    std::optional<std::string> server_data;  // the expected data of a success, as JSON text
    std::string error_prefix;                // of a failure; whole text unless it ends in ": "
  };
  // Rows worth knowing: a success whose reply carries no usable data gives null, not an error. For
  // deep-128 the reply object is itself one level, so the expected data has 127. Blank addresses
  // count as not configured. Plain http is accepted for the loopback server, but the example.com
  // row is refused during setup, before any request.
  const std::vector<Case> cases = {
      {https("ok"), true, R"({"accepted":1,"note":"已接收"})", ""},
      {http("ok"), false, R"({"accepted":1,"note":"已接收"})", ""},
      {http("success-string"), false, R"({"k":1})", ""},
      {http("array"), false, "null", ""},
      {http("empty-object"), false, "null", ""},
      {http("null-data"), false, "null", ""},
      {https("ok"), false, std::nullopt, "设备状态上报失败: "},  // certificate not trusted
      {http("status-404"), false, std::nullopt, "设备状态上报失败 (HTTP 404)"},
      {http("status-500"), false, std::nullopt, "设备状态上报失败 (HTTP 500)"},
      {http("fail-message"), false, std::nullopt, "设备未登记"},
      {http("fail-plain"), false, std::nullopt, "设备状态上报失败"},
      {http("fail-empty"), false, std::nullopt, ""},  // a refusal, though its text is empty
      {http("fail-number"), false, std::nullopt, "设备状态上报失败"},
      {http("empty"), false, std::nullopt, "解析设备上报响应失败: "},
      {http("deep-128"), false, "[" + std::string(126, '[') + std::string(127, ']'), ""},
      {http("deep-129"), false, std::nullopt, "设备状态上报失败: 响应嵌套超过 128 层"},
      {http("deep-100000"), false, std::nullopt, "设备状态上报失败: 响应嵌套超过 128 层"},
      {http("huge"), false, std::nullopt, "设备状态上报失败: 响应超过 1048576 字节上限"},
      {http("huge-unannounced"), false, std::nullopt, "设备状态上报失败: 响应超过 1048576 字节上限"},
      {http("invalid"), false, std::nullopt, "解析设备上报响应失败: "},
      {"", false, std::nullopt, "初始化设备上报请求失败: 未配置设备上报地址"},
      {"  ", false, std::nullopt, "初始化设备上报请求失败: 未配置设备上报地址"},
      {"http://example.com", false, std::nullopt, "初始化设备上报请求失败: "},
      {"ftp://127.0.0.1/", false, std::nullopt, "初始化设备上报请求失败: "},
  };
  for (const auto& c : cases) {
    // Created anew for each row, so a record logged by an earlier row cannot satisfy the check of
    // a later one.
    log::Capture logs;
    std::optional<fs::path> ca;
    if (c.trust_cert) ca = cert();
    auto r = report_device_status(paths_, {c.base, ca});
    if (c.server_data) {
      ASSERT_TRUE(r) << c.base << ": " << r.error();
      EXPECT_EQ((*r)["server_data"].dump(), *c.server_data) << c.base;
      EXPECT_TRUE(logs.contains("[report_device_telemetry] 设备状态上报成功, reported_at=" +
                                (*r)["reported_at"].get<std::string>()))
          << c.base;
    } else {
      ASSERT_FALSE(r) << c.base;
      // A prefix ending in ": " must be followed by some detail, whose wording is left open
      // because it comes from lower layers. All other texts must match in full, including the
      // empty one.
      if (c.error_prefix.ends_with(": "))
        EXPECT_TRUE(r.error().starts_with(c.error_prefix) && r.error().size() > c.error_prefix.size())
            << c.base << ": " << r.error();
      else
        EXPECT_EQ(r.error(), c.error_prefix) << c.base;
      // The log line puts its own lead before the whole error, so an HTTP 404 is logged with the
      // failure phrase twice.
      EXPECT_TRUE(logs.contains("[report_device_telemetry] 设备状态上报失败: " + r.error())) << c.base;
    }
  }
}

// The chosen server mode would answer with success, so this failure can come only from collection.
// Unlike the failures in the table above, it must leave the log empty. The stored bytes are a
// valid "p" and then FF, hence the error at index 1.
TEST_F(ReportService, AStoppedCollectionWritesNoRecordAndSendsNothing) {
  sql("INSERT INTO exhibits (project_name) VALUES (CAST(X'70FF' AS TEXT))");
  log::Capture logs;
  auto r = report_device_status(paths_, {http("ok"), std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "读取展品预览失败: Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes "
            "from index 1");
  EXPECT_EQ(logs.messages(), std::vector<std::string>{});
}

TEST_F(ReportService, SlowServiceHitsTheTimeLimit) {
  auto r = report_device_status(paths_, {http("slow"), std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("设备状态上报失败: ")) << r.error();
  // The wording after the lead is the part that tells a timeout from other transport failures.
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(ReportService, CommandReadsTheAddressSettingAndIgnoresForceRefresh) {
  auto app = std::make_shared<AppServices>();
  app->paths = paths_;
  Dispatcher d(app, pvq::app::modules().commands);
  // Run before the setting is stored, this shows that a missing address is an ordinary error of
  // the command. The same dispatcher then succeeds below, so the address is read on each call and
  // not kept from construction.
  EXPECT_EQ(test::call(d, "report_device_telemetry", "{}").error(), "初始化设备上报请求失败: 未配置设备上报地址");

  sql(fmt::format("INSERT OR REPLACE INTO settings (key, value) VALUES ('device_report_url', '{}')", http("ok")));
  // Absent, true, false and null must all give the same successful report. The argument is still
  // type-checked, though: the string "true" and the number 1 are refused further down.
  for (const char* args : {"{}", R"({"forceRefresh":true})", R"({"forceRefresh":false})", R"({"forceRefresh":null})"}) {
    auto r = test::call(d, "report_device_telemetry", args);
    ASSERT_TRUE(r) << args << ": " << r.error();
    EXPECT_EQ((*r)["success"], true);
    EXPECT_EQ((*r)["server_data"]["accepted"], 1);
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"forceRefresh":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"forceRefresh":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& [args, reason] : refused) {
    auto r = test::call(d, "report_device_telemetry", args);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `forceRefresh` for command `report_device_telemetry`: " + reason);
  }
}

}  // namespace
}  // namespace pvq::diagnostics
