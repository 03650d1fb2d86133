/*
 * Checks how stored settings, environment variables and JSON text become usable values, and which
 * default applies when they are missing, NULL or malformed. Most tests work on a temporary
 * database made by init_database, either through the Db fixture or through a DbState that takes
 * over the connection. ScopedEnv sets or unsets the variables a rule reads, for the length of a
 * scope. The last tests cover creating the application folders and deriving the data directory
 * from the environment.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/app_commands.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"
#include "test_support.hpp"

namespace pvq {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Members are destroyed in reverse order, so the connection closes before dir goes away. Keep c
// declared after dir.
struct Db {
  TempDir dir;
  db::Connection c;
  Db() {
    auto r = init_database(dir.path() / "pvq.db", {});
    EXPECT_TRUE(r);
    c = std::move(*r);
  }
  // An empty optional stores a row whose value is NULL, which is not the same as having no row;
  // tests that need a missing row delete it.
  void set(const std::string& k, const std::optional<std::string>& v) {
    EXPECT_TRUE(c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", k, v));
  }
};

TEST(Settings, HttpPortReading) {
  // One leading plus sign is accepted, then digits only, with a value from 1 to 65535; anything
  // else reads as 3902. The value decides, not the length: "+0000065535" gives 65535, while
  // "65536" and "000000" fall back. Spaces are not trimmed.
  const std::vector<std::pair<std::optional<std::string>, std::uint16_t>> cases = {
      {"3902", 3902},      {"+8080", 8080},        {"65535", 65535}, {"1", 1},
      {"0", 3902},         {"65536", 3902},        {"-1", 3902},     {" 8080", 3902},
      {"8080 ", 3902},     {"80a", 3902},          {"", 3902},       {std::nullopt, 3902},
      {"+", 3902},         {"++80", 3902},         {"0080", 80},     {"99999999999999999999", 3902},
      {"000008080", 8080}, {"+0000065535", 65535}, {"000000", 3902}};
  for (const auto& [in, want] : cases) EXPECT_EQ(parse_http_port(in), want) << in.value_or("<none>");
}

// Each field falls back by itself. "TRUE" is not exactly "true" and so reads as off, the blank
// name is replaced by the computer name, and "+8080" is still accepted beside them.
TEST(Settings, RemoteControlConfigFallsBackPerField) {
  ScopedEnv a("COMPUTERNAME", "KIOSK-7");
  Db db;
  db.set("remote_control_enabled", "TRUE");
  db.set("remote_control_device_name", "   ");
  db.set("remote_control_http_port", "+8080");
  auto cfg = load_remote_control_config(db.c);
  EXPECT_FALSE(cfg.enabled);
  EXPECT_EQ(cfg.device_name, "KIOSK-7");
  EXPECT_EQ(cfg.http_port, 8080);

  db.set("remote_control_enabled", "true");
  db.set("remote_control_device_name", "Hall A ");
  db.set("remote_control_http_port", std::nullopt);
  cfg = load_remote_control_config(db.c);
  EXPECT_TRUE(cfg.enabled);
  EXPECT_EQ(cfg.device_name, "Hall A ");  // stored form, not trimmed
  EXPECT_EQ(cfg.http_port, 3902);

  db.set("remote_control_enabled", "1");
  EXPECT_FALSE(load_remote_control_config(db.c).enabled);

  // A broken table gives every default instead of an error.
  ASSERT_TRUE(db.c.exec("DROP TABLE settings"));
  // With the table gone the queries fail, and the results must be the same as for missing values.
  // resolve_project_dir follows the same rule and gives the sitepack folder.
  cfg = load_remote_control_config(db.c);
  EXPECT_FALSE(cfg.enabled);
  EXPECT_EQ(cfg.device_name, "KIOSK-7");
  EXPECT_EQ(cfg.http_port, 3902);
  EXPECT_EQ(resolve_project_dir(db.c, "/data/app"), std::filesystem::path("/data/app/sitepack"));
}

TEST(Settings, ProjectDirectoryRule) {
  // A home beside the data folder, so that the home rule is told apart from the data rule.
  TempDir root;
  const std::filesystem::path data = root.path() / "user" / ".local" / "share" / "com.vlmr.pvq";
  const std::string home = (root.path() / "user").string();
  ScopedEnv env("HOME", home.c_str());
  const std::string r = root.path().string();
  const std::string def = (data / "sitepack").string();
  struct Case {
    std::optional<std::string> value;
    std::string want;
    std::string refusal;  // empty: accepted
  };
  // Several values break more than one rule, and the text shows which is checked first. "/tmp/../"
  // is refused for its .. segment, not as the root. The temporary root contains both home and the
  // data folder, and the home text wins. ".local" lies between the two, so only the data folder
  // rule applies. "" and "." mean the data folder itself.
  const std::vector<Case> cases = {
      {"sitepack", def, ""},
      {"shows/2026", (data / "shows/2026").string(), ""},
      {"/srv/exhibits", "/srv/exhibits", ""},
      {r + "/user/shows", r + "/user/shows", ""},
      // A drive-style value is a relative path here: it lies below the data folder.
      {"D:\\Show", (data / "D:\\Show").string(), ""},
      {std::nullopt, def, ""},
      {"/", def, "文件系统根目录"},
      {"//", def, "文件系统根目录"},
      {"/tmp/../", def, "含 .. 路径段"},
      {"../../..", def, "含 .. 路径段"},
      {"..", def, "含 .. 路径段"},
      {"sitepack/../../x", def, "含 .. 路径段"},
      {home, def, "主目录或其上级目录"},
      {home + "/", def, "主目录或其上级目录"},
      {r, def, "主目录或其上级目录"},
      {"", def, "应用数据目录或其上级目录"},
      {".", def, "应用数据目录或其上级目录"},
      {data.string(), def, "应用数据目录或其上级目录"},
      {(root.path() / "user" / ".local").string(), def, "应用数据目录或其上级目录"},
  };
  Db db;
  for (const auto& c : cases) {
    if (c.value)
      db.set("project_dir", *c.value);
    else
      ASSERT_TRUE(db.c.exec("DELETE FROM settings WHERE key = 'project_dir'"));
    // Declared inside the loop, so the text of an earlier case cannot pass for the result of this
    // one.
    std::optional<std::string> refusal;
    // A refused value is no failure for the caller: the default path is returned and the reason
    // arrives through the optional out parameter.
    EXPECT_EQ(resolve_project_dir(db.c, data, &refusal).string(), c.want) << c.value.value_or("<missing>");
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.value.value_or("<missing>");
  }
  db.set("project_dir", std::nullopt);  // NULL behaves as missing
  EXPECT_EQ(resolve_project_dir(db.c, data).string(), def);
}

// The path text looks harmless; only following the link shows that it leads to the root. The rule
// must therefore judge the resolved path. project_dir_from_value returns the refusal as an error
// and does not fall back.
TEST(Settings, ProjectDirectoryThroughALinkToTheRootIsRefused) {
  TempDir root;
  std::filesystem::create_directory_symlink("/", root.path() / "to-root");
  auto p = project_dir_from_value((root.path() / "to-root").string(), root.path() / "data");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "文件系统根目录");
}

// COMPUTERNAME is tried first, then HOSTNAME, then the fixed "PVQ Show". A null pointer in a case
// means the variable is unset. Blankness is only a test: "host-b " keeps its trailing space.
TEST(Settings, DefaultDeviceName) {
  struct Case {
    const char* computername;
    const char* hostname;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"PC-01", "host", "PC-01"},     {nullptr, "host-b ", "host-b "},
      {"  ", "host", "PVQ Show"},  // a blank COMPUTERNAME does not fall through to HOSTNAME
      {nullptr, nullptr, "PVQ Show"}, {nullptr, "\xe3\x80\x80", "PVQ Show"},  // ideographic space only
      {"PC\xff", "host", "host"},  // a name that is not UTF-8 counts as unset
      {nullptr, "\xc3", "PVQ Show"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("COMPUTERNAME", c.computername);
    ScopedEnv b("HOSTNAME", c.hostname);
    EXPECT_EQ(default_device_name(), c.want);
  }
}

TEST(Settings, ConfigVersion) {
  EXPECT_EQ(embedded_config_version(), "5.9.2");
  // A version counts only if it is a string with something besides spaces, and it is then kept as
  // written, spaces included. A wrong type, a missing key, an array or broken JSON gives "1.0.0".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":"2.0.1"})", "2.0.1"},
      {R"({"version":" 3.1 "})", " 3.1 "},
      {R"({"version":"  "})", "1.0.0"},
      {R"({"version":5})", "1.0.0"},
      {R"({})", "1.0.0"},
      {"not json", "1.0.0"},
      {R"(["version"])", "1.0.0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(config_version_of(text), want) << text;
  // Computed once even when many threads ask at the same time.
  std::vector<std::thread> ts;
  // Sized before the threads start, so each thread writes its own slot and the vector never
  // reallocates. Comparing addresses instead of text shows that the callers share one object.
  std::vector<const std::string*> seen(8);
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { seen[i] = &embedded_config_version(); });
  for (auto& t : ts) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(Settings, GetAndSetCommands) {
  TempDir dir;
  auto c = init_database(dir.path() / "pvq.db", {});
  ASSERT_TRUE(c);
  DbState state(std::move(*c));
  // A key without a row is a successful null, not an error.
  EXPECT_EQ(*get_setting(state, "never stored"), OJson(nullptr));
  EXPECT_EQ(*get_setting(state, "loop_time"), OJson("8.5"));
  {
    // The block releases the lock before the commands below use the same state.
    auto l = state.lock();
    // A fixed old time makes the change visible at once. SQLite's CURRENT_TIMESTAMP counts whole
    // seconds, so two writes close together could carry the same time.
    ASSERT_TRUE(l->conn().exec("UPDATE settings SET updated_at = '2000-01-01 00:00:00' WHERE key = 'loop_time'"));
  }
  EXPECT_EQ(*set_setting(state, "loop_time", "12"), OJson(nullptr));
  EXPECT_EQ(*get_setting(state, "loop_time"), OJson("12"));
  auto l = state.lock();
  auto st = l->conn().query_row("SELECT updated_at FROM settings WHERE key = 'loop_time'");
  EXPECT_NE(*st->text(0), "2000-01-01 00:00:00");
}

TEST(Settings, ValueThatIsNotUtf8ReadsAsNull) {
  TempDir dir;
  auto c = init_database(dir.path() / "pvq.db", {});
  ASSERT_TRUE(c);
  // The byte FF cannot occur in UTF-8, and the cast stores it as text without checking. Such a
  // value reads like a missing one, so a damaged row does not turn into a command error.
  ASSERT_TRUE(c->exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('broken', CAST(X'6F6BFF' AS TEXT))"));
  EXPECT_EQ(load_setting(*c, "broken"), std::nullopt);
  DbState state(std::move(*c));
  auto v = get_setting(state, "broken");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, OJson(nullptr));
}

TEST(AppCommands, InitAppCreatesFoldersAndIgnoresSubfolderFailures) {
  TempDir dir;
  auto paths = AppPaths::at(dir.path() / "data");
  ASSERT_TRUE(init_app(paths));
  for (const char* sub : {"sitepack", "sitepack/.环境", "sitepack/.数字人", "sitepack/.UI"})
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "data" / sub)) << sub;
  ASSERT_TRUE(init_app(paths));  // again: nothing changes

  TempDir dir2;
  std::filesystem::create_directories(dir2.path() / "sitepack");
  { std::ofstream(dir2.path() / "sitepack" / ".UI") << "a file"; }
  // A file occupies the name .UI, so that folder cannot be created. The call still succeeds, and
  // the next check shows that another subfolder was made all the same.
  EXPECT_TRUE(init_app(AppPaths::at(dir2.path())));
  EXPECT_TRUE(std::filesystem::is_directory(dir2.path() / "sitepack" / ".数字人"));

  EXPECT_EQ(init_app(AppPaths{}).error(), "unknown path");
  TempDir dir3;
  { std::ofstream(dir3.path() / "sitepack") << "a file where the folder belongs"; }
  // The sitepack folder itself is required: when a file takes its place, the call fails.
  EXPECT_FALSE(init_app(AppPaths::at(dir3.path())));
}

TEST(Paths, DataDirectoryFromEnvironment) {
  {
    ScopedEnv x("XDG_DATA_HOME", "/xdg");
    EXPECT_EQ(AppPaths::from_environment().data_dir, std::filesystem::path("/xdg/com.vlmr.pvq"));
    EXPECT_EQ(AppPaths::from_environment().log_dir, std::filesystem::path("/xdg/com.vlmr.pvq/logs"));
  }
  {
    ScopedEnv x("XDG_DATA_HOME", nullptr);
    ScopedEnv h("HOME", "/home/op");
    EXPECT_EQ(AppPaths::from_environment().data_dir, std::filesystem::path("/home/op/.local/share/com.vlmr.pvq"));
  }
  {
    // An empty XDG_DATA_HOME counts as unset, so HOME is consulted next. With that unset too there
    // is no data folder, and data() reports the error.
    ScopedEnv x("XDG_DATA_HOME", "");
    ScopedEnv h("HOME", nullptr);
    EXPECT_EQ(AppPaths::from_environment().data().error(), "unknown path");
  }
}

}  // namespace
}  // namespace pvq
