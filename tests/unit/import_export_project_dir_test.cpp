// The project-directory setting and env.json.
#include <gtest/gtest.h>

#include "import_export/project_dir.hpp"
#include "import_export_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq;
using namespace pvq::import_export;
using test::write_file;

// Fixture for the tests that need a working catalogue. setting() reads the stored row straight
// from the settings table and dumps it as JSON, so a stored string comes back inside double
// quotes; the expected texts below carry those quotes.
struct ProjectDirTest : ::testing::Test {
  test::CatalogueApp app;
  std::string setting() { return app.value("SELECT value FROM settings WHERE key = 'project_dir'").dump(); }
};

// Without a row the directory falls back to sitepack. A relative value is joined below the data
// directory, so "show1" gives data + "/show1". An absolute one stands by itself, with backslashes
// turned into slashes and the trailing one kept.
TEST_F(ProjectDirTest, GetAnswersTheResolvedDirectoryWithForwardSlashes) {
  std::string data = app.data.string();
  fs::path elsewhere = app.dir.path() / "show";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, data + "/sitepack"},
      {"sitepack", data + "/sitepack"},
      {"show1", data + "/show1"},
      {elsewhere.string() + "\\sub\\", elsewhere.string() + "/sub/"},
  };
  for (const auto& [stored, want] : cases) {
    // Deleting first gives every case a clean start: the nullopt case really runs without a row,
    // and the others insert the only row for the key.
    app.sql("DELETE FROM settings WHERE key = 'project_dir'");
    if (stored) app.sql("INSERT INTO settings (key, value) VALUES ('project_dir', '" + *stored + "')");
    auto got = get_project_directory(app.paths());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, want) << stored.value_or("(no row)");
  }
}

TEST_F(ProjectDirTest, SetStoresTheTextAsReceivedAndCreatesBelowTheDataDirectory) {
  // Relative: created below the data directory, whatever the working directory is.
  ASSERT_TRUE(set_project_directory(app.paths(), " projects/show1/ "));
  EXPECT_EQ(setting(), "\" projects/show1/ \"");
  // Nothing is trimmed, so the text splits into three folders: " projects" with its leading space,
  // "show1", and a last one whose name is a single space.
  EXPECT_TRUE(fs::is_directory(app.data / " projects" / "show1" / " "));
  auto got = get_project_directory(app.paths());
  EXPECT_EQ(*got, app.data.string() + "/ projects/show1/ ");

  // An existing file: nothing created, the text stored.
  write_file(app.dir.path() / "a-file", "x");
  std::string file = (app.dir.path() / "a-file").string();
  ASSERT_TRUE(set_project_directory(app.paths(), file));
  EXPECT_EQ(setting(), "\"" + file + "\"");
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(ProjectDirTest, SetFailuresKeepTheSetting) {
  auto before = setting();
  // Folders cannot be made below /proc even by root, so this fails whoever runs the tests. Only
  // the prefix is compared, since the rest is the system's own text.
  auto r = set_project_directory(app.paths(), "/proc/pvq-no-such/dir");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建目录失败: ")) << r.error();
  EXPECT_EQ(setting(), before);

  // The explicit length of 8 keeps the zero byte and the four letters after it. Without it the
  // string would end at "nul" and be an ordinary folder name.
  r = set_project_directory(app.paths(), std::string("nul\0byte", 8));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "创建目录失败: Invalid argument (os error 22)");
  // A system call given these bytes would stop at the zero byte and create "nul", so the text has
  // to be refused before that.
  EXPECT_FALSE(fs::exists(app.data / "nul"));
  EXPECT_EQ(setting(), before);
}

TEST_F(ProjectDirTest, ValueTheResolverWouldSendElsewhereIsRefusedAndRolledBack) {
  auto pc = open_project_connection(app.paths());
  ASSERT_TRUE(pc) << pc.error();
  // Read ahead of both calls, so the last comparison covers the accepted value as well as the
  // refused one: neither changes the setting.
  auto before = setting();
  EXPECT_TRUE(check_setting_resolves(*pc, "show", app.data / "show"));
  auto r = check_setting_resolves(*pc, "show", app.dir.path() / "show");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRefusedProjectDir);
  EXPECT_EQ(setting(), before);
}

TEST(ProjectDirOpen, UnopenableDatabaseAnswersSqliteTextAndCreatesNothing) {
  test::TempDir t;
  fs::create_directories(t.path() / "pvq.db");  // a folder where the database file should be
  auto paths = AppPaths::at(t.path());
  // All three calls have run before the loop body starts, so the check for "made" after the loop
  // covers the refused set call too.
  for (auto r : {get_project_directory(paths), read_env_json(paths), set_project_directory(paths, "made")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unable to open database file");
  }
  EXPECT_FALSE(fs::exists(t.path() / "made"));
  // Default-constructed paths are answered with their own text instead of SQLite's.
  EXPECT_EQ(get_project_directory(AppPaths{}).error(), "unknown path");
}

TEST(EnvJson, ParsesOneValueWithSortedKeys) {
  // Keys are sorted at every depth, also for objects inside arrays. Of a repeated key the last
  // value wins, so "k" ends as 2. The 127 nested arrays are the deepest text accepted; one level
  // more is among the refusals below.
  const std::pair<std::string, std::string> ok[] = {
      {"null", "null"},
      {" \t\r\n{\"b\":1,\"a\":{\"d\":1,\"c\":[{\"z\":1,\"y\":2}]}}\n", R"({"a":{"c":[{"y":2,"z":1}],"d":1},"b":1})"},
      {R"({"k":1,"j":0,"k":2})", R"({"j":0,"k":2})"},
      {R"("文本")", R"("文本")"},
      {std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
  };
  for (const auto& [text, want] : ok) {
    auto doc = parse_env_json(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_EQ(doc->dump(), want);
  }
}

TEST(EnvJson, RefusalsNameTheirPlace) {
  const std::pair<std::string, std::string> bad[] = {
      {"{\n  \"a\": 1,\n}", "解析 env.json 失败: [json.exception.parse_error.101] parse error at line 3, column 1"},
      {"{} x", "解析 env.json 失败: [json.exception.parse_error.101] parse error at line 1, column 4"},
      {"\f{}", "解析 env.json 失败: [json.exception.parse_error.101] parse error at line 1, column 1"},
      {"", "解析 env.json 失败: [json.exception.parse_error.101] parse error at line 1, column 1"},
      {"\xEF\xBB\xBF{}", "解析 env.json 失败: parse error at line 1, column 1: unexpected byte-order mark"},
      {"[\n" + std::string(127, '['),
       "解析 env.json 失败: parse error at line 2, column 127: nesting deeper than 127 levels"},
      {"{\"a\":\"\xff\"}", "读取 env.json 失败: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, want] : bad) {
    auto doc = parse_env_json(text);
    ASSERT_FALSE(doc) << text;
    EXPECT_TRUE(doc.error().starts_with(want)) << doc.error();
  }
}

TEST_F(ProjectDirTest, ReadEnvJsonFromTheProjectDirectory) {
  fs::path file = app.data / "sitepack" / "env.json";
  // Reads afresh on each call, so every step below sees what was just put in the file's place.
  auto read = [&] { return read_env_json(app.paths()); };
  EXPECT_EQ(*read(), nullptr);  // no file
  write_file(file, "null");
  EXPECT_EQ(*read(), nullptr);
  write_file(file, R"({"z":[1,2],"a":{"y":true,"b":null}})");
  EXPECT_EQ(read()->dump(), R"({"a":{"b":null,"y":true},"z":[1,2]})");

  write_file(file, "\xff\xfe");
  EXPECT_EQ(read().error(), "读取 env.json 失败: stream did not contain valid UTF-8");
  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(read().error(), "读取 env.json 失败: Is a directory (os error 21)");
  fs::remove(file);
  test::make_fifo(file);  // refused at once instead of waiting for a writer
  EXPECT_EQ(read().error(), "读取 env.json 失败: Invalid argument (os error 22)");

  // The setting decides where the file is looked for.
  fs::path other = app.dir.path() / "other";
  // The FIFO still stands in sitepack, so a read that ignored the new setting would answer an
  // error instead of [1].
  write_file(other / "env.json", "[1]");
  ASSERT_TRUE(set_project_directory(app.paths(), other.string()));
  EXPECT_EQ(read()->dump(), "[1]");
}

}  // namespace
