#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <latch>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "app/modules.hpp"
#include "core/db.hpp"
#include "core/data_lock.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "core/setup.hpp"
#include "test_support.hpp"

namespace pvq {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

TEST(Logging, LineFormat) {
  // 2026-03-04 05:06:07 UTC
  auto when = std::chrono::system_clock::from_time_t(1772600767);
  EXPECT_EQ(log::format_line(log::Level::Warn, "app_lib::remote_control", "x\ny", when),
            "[2026-03-04][05:06:07][app_lib::remote_control][WARN] x\ny");
  EXPECT_EQ(log::format_line(log::Level::Error, "app_lib", "", when), "[2026-03-04][05:06:07][app_lib][ERROR] ");
  EXPECT_EQ(log::quoted("/a \"b\"\\c\n"), "\"/a \\\"b\\\"\\\\c\\n\"");
}

TEST(Logging, BackendLogRestartsPastTheLimitAndCanBeEmptiedWhileOpen) {
  TempDir dir;
  log::init(dir.path(), /*to_stdout=*/false);
  const fs::path file = dir.path() / "backend.log";
  log::info("first");
  EXPECT_NE(read_file(file).find("[app_lib][INFO] first\n"), std::string::npos);
  log::write(log::Level::Trace, "app_lib", "never written");
  EXPECT_EQ(read_file(file).find("never written"), std::string::npos);

  // Fill close to the limit; the record that would pass 40,000 bytes starts a new file.
  const std::string filler(900, 'x');
  while (fs::file_size(file) + 950 <= log::kBackendLogLimit) log::debug(filler);
  auto before = fs::file_size(file);
  EXPECT_LE(before, log::kBackendLogLimit);
  log::debug(filler);
  auto after = fs::file_size(file);
  EXPECT_LT(after, before);
  EXPECT_EQ(read_file(file).find("first"), std::string::npos);

  // A single record larger than the limit is still written to an empty file.
  fs::resize_file(file, 0);
  log::info(std::string(50000, 'y'));
  EXPECT_GT(fs::file_size(file), 50000u);

  // Emptied by someone else while open: the next record lands at the start, no hole of zeros.
  fs::resize_file(file, 0);
  log::info("after clear");
  std::string text = read_file(file);
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_EQ(text.rfind("[", 0), 0u);
  EXPECT_NE(text.find("after clear"), std::string::npos);
  log::shutdown();
}

class Host final : public WindowHost {
 public:
  bool has_main = true;
  std::vector<std::string> calls;
  std::vector<fs::path> allowed;
  std::expected<void, std::string> set_fullscreen(const std::string& l, bool on) override {
    calls.push_back(fmt::format("fullscreen {} {}", l, on));
    return std::unexpected(std::string("not now"));  // failures are ignored
  }
  std::expected<void, std::string> set_decorations(const std::string& l, bool on) override {
    calls.push_back(fmt::format("decorations {} {}", l, on));
    return {};
  }
  std::expected<bool, std::string> is_fullscreen(const std::string&) override { return false; }
  bool has_window(const std::string& l) override { return has_main && l == "main"; }
  void allow_asset_dir(const fs::path& p) override { allowed.push_back(p); }
  void exit(int) override {}
};

struct SetupRun {
  TempDir dir;
  std::shared_ptr<Host> host = std::make_shared<Host>();
  AppServices app;
  fs::path data() const { return dir.path() / "home" / "op" / "data" / "com.vlmr.pvq"; }
  SetupRun() {
    app.paths = AppPaths::at(data());
    app.windows = host;
  }
  // Stores settings in a database that set-up will then open.
  void preset(const std::vector<std::pair<std::string, std::optional<std::string>>>& kv) {
    fs::create_directories(data());
    auto c = init_database(data() / "pvq.db", {});
    ASSERT_TRUE(c);
    for (const auto& [k, v] : kv)
      ASSERT_TRUE(c->execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", k, v));
  }
};

TEST(Logging, ShutdownWaitsForLogWritesInProgressWithinItsBudget) {
  auto busy = std::make_unique<log::WriteInProgress>();
  std::atomic<bool> finished{false};
  std::latch started(1);
  std::thread writer([&] {
    started.wait();
    // Give shutdown the chance to return early if it did not wait; the outcome never depends on it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
    busy.reset();
  });
  started.count_down();
  EXPECT_TRUE(log::shutdown(std::chrono::minutes(1)));
  EXPECT_TRUE(finished);
  writer.join();

  log::WriteInProgress stuck;  // a write that never ends does not hold the exit
  EXPECT_FALSE(log::shutdown(std::chrono::milliseconds(0)));
}

TEST(Setup, StartupFullscreenSetting) {
  struct Case {
    std::optional<std::optional<std::string>> stored;  // nullopt: row missing; inner nullopt: NULL
    bool fullscreen;
  };
  const std::vector<Case> cases = {
      {std::optional<std::string>("true"), true},  {std::optional<std::string>("false"), false},
      {std::optional<std::string>("TRUE"), false}, {std::optional<std::string>(" true"), false},
      {std::optional<std::string>("1"), false},    {std::optional<std::string>(std::nullopt), true},
  };
  for (const auto& c : cases) {
    SetupRun run;
    if (c.stored) run.preset({{"startup_fullscreen", *c.stored}});
    log::Capture cap;
    ASSERT_TRUE(setup_app(run.app, pvq::app::modules()));
    bool fs_on = c.fullscreen;
    EXPECT_EQ(run.host->calls, (std::vector<std::string>{fmt::format("fullscreen main {}", fs_on),
                                                         fmt::format("decorations main {}", !fs_on)}));
    EXPECT_TRUE(cap.contains(fmt::format("启动全屏设置: {}, 标题栏: {}", fs_on, !fs_on)));
  }
}

TEST(Setup, StartupFullscreenReadsTrueWhenUnreadable) {
  TempDir dir;
  EXPECT_TRUE(read_startup_fullscreen(dir.path() / "missing" / "pvq.db"));
  auto c = db::Connection::open(dir.path() / "pvq.db");
  ASSERT_TRUE(c->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT)"));
  EXPECT_TRUE(read_startup_fullscreen(dir.path() / "pvq.db"));  // no row
  ASSERT_TRUE(c->exec("INSERT INTO settings VALUES ('startup_fullscreen', 'false')"));
  EXPECT_FALSE(read_startup_fullscreen(dir.path() / "pvq.db"));
}

TEST(Setup, NoMainWindowChangesNothingAndLogsNothing) {
  SetupRun run;
  run.host->has_main = false;
  log::Capture cap;
  ASSERT_TRUE(setup_app(run.app, pvq::app::modules()));
  EXPECT_TRUE(run.host->calls.empty());
  for (const auto& m : cap.messages()) EXPECT_FALSE(m.starts_with("启动全屏设置")) << m;
  EXPECT_TRUE(cap.contains("应用数据目录: " + log::quoted(run.data())));
  EXPECT_TRUE(fs::exists(run.data() / "pvq.db"));
  ASSERT_NE(run.app.db, nullptr);
}

TEST(Setup, LocalFileScope) {
  struct Case {
    std::string name;
    std::function<std::optional<std::string>(const fs::path& root)> project_dir;
    std::function<std::vector<fs::path>(const fs::path& root, const fs::path& data)> allowed;
  };
  const std::vector<Case> cases = {
      {"default project dir is sitepack itself", [](const fs::path&) { return std::optional<std::string>("sitepack"); },
       [](const fs::path&, const fs::path& data) {
         return std::vector<fs::path>{data / "sitepack", data / "sitepack"};
       }},
      {"project outside sitepack: its parent too",
       [](const fs::path& root) { return std::optional<std::string>((root / "shows" / "hall-a").string()); },
       [](const fs::path& root, const fs::path& data) {
         return std::vector<fs::path>{data / "sitepack", root / "shows" / "hall-a", root / "shows"};
       }},
      {"prefix twin of sitepack is not inside it",
       [](const fs::path&) { return std::optional<std::string>("sitepack2"); },
       [](const fs::path&, const fs::path& data) {
         // sitepack2 lies outside sitepack; its parent is the data directory itself (pvq.db), so it stays out.
         return std::vector<fs::path>{data / "sitepack", data / "sitepack2"};
       }},
      {"a drive-style value lies below the data folder; its parent (the data folder) stays out",
       [](const fs::path&) { return std::optional<std::string>("D:\\Show"); },
       [](const fs::path&, const fs::path& data) {
         return std::vector<fs::path>{data / "sitepack", data / "D:\\Show"};
       }},
  };
  for (const auto& c : cases) {
    SetupRun run;
    fs::path root = fs::canonical(run.dir.path());
    run.preset({{"project_dir", c.project_dir(root)}});
    log::Capture cap;
    ASSERT_TRUE(setup_app(run.app, pvq::app::modules())) << c.name;
    fs::path data = fs::canonical(run.data());
    EXPECT_EQ(run.host->allowed, c.allowed(root, data)) << c.name;
    for (const auto& m : cap.messages()) EXPECT_FALSE(m.starts_with("项目目录设置不可用")) << c.name << ": " << m;
  }
}

// Values that would open the whole disk, the home or the data folder (pvq.db) to the page fall
// back to the default folder, with one warning.
TEST(Setup, TooWideProjectDirectoryFallsBackToSitepack) {
  const std::vector<std::string> values = {"/", "/tmp/../", "../../..", "..", "", "."};
  for (const auto& v : values) {
    SetupRun run;
    run.preset({{"project_dir", v}});
    log::Capture cap;
    ASSERT_TRUE(setup_app(run.app, pvq::app::modules())) << v;
    fs::path site = fs::canonical(run.data()) / "sitepack";
    EXPECT_EQ(run.host->allowed, (std::vector<fs::path>{site, site})) << v;
    int warnings = 0;
    for (const auto& m : cap.messages())
      if (m.starts_with("项目目录设置不可用")) ++warnings;
    EXPECT_EQ(warnings, 1) << v;
  }
}

// One process per data folder: a second set-up on it is refused before it touches anything, and
// the folder is free again once the first lets go.
TEST(Setup, SecondSetUpOnOneDataFolderIsRefused) {
  SetupRun first;
  ASSERT_TRUE(setup_app(first.app, pvq::app::modules()));
  AppServices second;
  second.paths = first.app.paths;
  auto host = std::make_shared<Host>();
  second.windows = host;
  auto r = setup_app(second, pvq::app::modules());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), data_dir_busy_text(first.data()));
  EXPECT_EQ(second.db, nullptr);
  EXPECT_TRUE(host->calls.empty());

  // A bounded wait ends as soon as the holder does.
  auto waited = std::async(std::launch::async, [&] { return lock_data_dir(first.data(), std::chrono::seconds(30)); });
  first.app.data_lock.reset();  // as when the first process ends
  auto lock = waited.get();
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_FALSE(lock_data_dir(first.data()));
}

TEST(Setup, FailuresEndTheStartWithTheirText) {
  AppServices none;
  EXPECT_EQ(setup_app(none, pvq::app::modules()).error(), "unknown path");

  SetupRun run;
  fs::create_directories(run.data());
  { std::ofstream(run.data() / "pvq.db") << "this is not a database file, just text that is long enough"; }
  auto r = setup_app(run.app, pvq::app::modules());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to init database: ")) << r.error();
}

}  // namespace
}  // namespace pvq

namespace pvq {
namespace {

TEST(LoggingDeathTest, UncaughtExceptionInAThreadIsLoggedAsPanic) {
  TempDir dir;
  EXPECT_DEATH(
      {
        log::init(dir.path(), false);
        log::install_panic_hook();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "");
  std::string text = read_file(dir.path() / "backend.log");
  EXPECT_NE(text.find("[app_lib][ERROR] [panic] uncaught exception: boom"), std::string::npos) << text;
}

}  // namespace
}  // namespace pvq

namespace pvq {
namespace {

// The abnormal-end record works its time out by arithmetic (gmtime_r may lock): it must agree
// with the ordinary line's date and time at the edges of days, leap years and centuries.
TEST(FatalSignalRecord, LineMatchesTheBackendLogFormat) {
  for (long long t : {0LL, 951782400LL, 951868799LL, 1709164800LL, 1709251199LL, 946684799LL, 1772600767LL,
                      4107542400LL, 4102444799LL, 7258118400LL}) {
    char out[192];
    std::size_t n = 0;
    log::format_fatal_line(out, sizeof out, &n, t, SIGSEGV, "SIGSEGV");
    auto when = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(t));
    EXPECT_EQ(std::string(out, n),
              log::format_line(log::Level::Error, "app_lib", "[panic] fatal signal 11 (SIGSEGV)", when) + "\n")
        << t;
  }
}

// A child process ends on each fatal signal; its backend.log gains the record as its last line,
// and the child still ends by that signal.
TEST(FatalSignalRecord, EachFatalSignalLeavesOneLineAndStillEndsTheProcess) {
  struct Case {
    int sig;
    const char* name;
    bool rotate_first;  // the file was begun anew past its limit before the end
  };
  for (const Case& c : {Case{SIGSEGV, "SIGSEGV", false}, Case{SIGABRT, "SIGABRT", false}, Case{SIGBUS, "SIGBUS", false},
                        Case{SIGFPE, "SIGFPE", false}, Case{SIGILL, "SIGILL", false}, Case{SIGSEGV, "SIGSEGV", true}}) {
    TempDir dir;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      log::init(dir.path(), false);
      log::info("first record");
      if (c.rotate_first)
        for (int i = 0; i < 60; ++i) log::debug(std::string(900, 'x'));
      if (c.sig == SIGSEGV) {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;  // a real fault, not a sent signal
      } else if (c.sig == SIGABRT) {
        std::abort();
      } else {
        ::raise(c.sig);
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
    EXPECT_EQ(WTERMSIG(status), c.sig) << c.name;
    std::string text = read_file(dir.path() / "backend.log");
    std::string suffix = fmt::format("[app_lib][ERROR] [panic] fatal signal {} ({})\n", c.sig, c.name);
    ASSERT_GE(text.size(), suffix.size()) << c.name;
    EXPECT_TRUE(text.ends_with(suffix)) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_EQ(text.find("first record") == std::string::npos, c.rotate_first) << c.name;
    auto last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_TRUE(
        std::regex_match(last_line, std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[app_lib\]\[ERROR\] .*\n)")))
        << last_line;
  }
}

}  // namespace
}  // namespace pvq
