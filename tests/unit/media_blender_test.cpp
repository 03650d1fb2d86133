/*
 * Checks how a Blender program is found, asked for its version and accepted or refused. A manual
 * path or a search on PATH gives the program, its output is searched for a version, and the
 * comparison with the minimum fills a status record with a message for the user.
 * require_blender_path then turns such a record into a usable path or an error. The cases are
 * mainly tables, run against a fake blender whose output and exit code are set through environment
 * variables.
 */
#include <gtest/gtest.h>
#include <errno.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/io.hpp"
#include "media/blender.hpp"
#include "media_tools_support.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;

TEST(BlenderVersion, Token) {
  // The token is the leading run of digits and dots, so "4.5.1LTS" gives "4.5.1" and "v4.5.1"
  // gives nothing. Whether it makes a sensible version is not checked here: "..1" is kept as it
  // is.
  struct Row {
    const char* text;
    const char* token;
  } rows[] = {
      {"4.5.1", "4.5.1"}, {"4.5.1-rc", "4.5.1"}, {"4.5.1LTS", "4.5.1"}, {"Blender", ""}, {"v4.5.1", ""},
      {"", ""},           {"..1", "..1"},        {"45", "45"},
  };
  for (const auto& r : rows) EXPECT_EQ(extract_version_token(r.text), r.token) << r.text;
}

TEST(BlenderVersion, Parse) {
  // Major and minor are required, a missing patch counts as 0 and a fourth part is ignored. A part
  // that is begun but empty, as in "4.5." or "4..5", makes the whole text invalid. Parts are
  // unsigned 32-bit numbers: 4294967295 still fits, and one more is refused instead of wrapping
  // round to 0.
  struct Row {
    const char* text;
    std::optional<BlenderVersion> v;
  } rows[] = {
      {"4.5.1", BlenderVersion{4, 5, 1}},
      {"4.5", BlenderVersion{4, 5, 0}},
      {"4.5.1.7", BlenderVersion{4, 5, 1}},
      {"4.5.1-rc", BlenderVersion{4, 5, 1}},
      {"5.0.0", BlenderVersion{5, 0, 0}},
      {"4294967295.0", BlenderVersion{4294967295u, 0, 0}},
      {"4294967296.0", std::nullopt},
      {"4", std::nullopt},
      {"4.", std::nullopt},
      {"4.5.", std::nullopt},
      {"4..5", std::nullopt},
      {".4.5", std::nullopt},
      {"Blender 4.5.1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_blender_version(r.text), r.v) << r.text;
  // Versions compare part by part from the left: 5.0.0 passes although its minor is below 5, and
  // 4.4.99 fails because the minor decides before the patch is looked at.
  EXPECT_GE((BlenderVersion{5, 0, 0}), kBlenderMinimum);
  EXPECT_LT((BlenderVersion{4, 4, 99}), kBlenderMinimum);
}

// One case for get_blender_status. The placeholders are needed because the temporary folder is
// created when the row runs, not when the table is built.
struct StatusRow {
  std::string name;
  // Nothing means that no path is set, which is kept apart from a path made of blanks.
  std::optional<std::string> manual;  // "{fake}" / "{dir}" are replaced
  std::string path_env;               // "{fakes}" is replaced
  std::map<std::string, std::string> env;
  bool exists;
  std::string path;  // expected path ("{fake}" / "{dir}" replaced)
  std::string source;
  std::string version;
  bool meets;
  std::string message;
};

std::string fill(std::string s, const TempDir& dir) {
  auto rep = [&](const std::string& key, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the key itself cannot
    // cause an endless loop.
    for (auto p = s.find(key); p != std::string::npos; p = s.find(key, p + value.size()))
      s.replace(p, key.size(), value);
  };
  // The closing brace is part of the key, so "{fake}" does not match inside "{fakes}" and the
  // order of these calls does not matter for the two.
  rep("{fake}", test::fake_tool("blender"));
  rep("{fakes}", test::fakes_dir());
  rep("{dir}", dir.path().string());
  return s;
}

TEST(BlenderStatus, OneRecordPerCase) {
  const std::string fake = "{fake}";
  const std::string sys = ":/usr/bin:/bin";
  // A manual path that is not blank is final: if it is missing or a folder, PATH is not tried,
  // even with the fake on it. A version found in the output outweighs the exit code, so 4.5.0 with
  // exit 1 is accepted; the code only chooses the message when no version is found. The first
  // dotted number counts, hence 3.11.9 from a Python line. U+3000, the wide space, separates words
  // like a normal one. The version "4.6" is reported as printed but compared as 4.6.0.
  const std::vector<StatusRow> rows = {
      {"nothing on PATH",
       std::nullopt,
       "{dir}",
       {},
       false,
       "PATH 环境变量中的 blender",
       "missing",
       "",
       false,
       "未检测到 PATH 环境变量中的 blender 命令"},
      {"blank manual path looks on PATH",
       "  \t ",
       "{dir}:{fakes}" + sys,
       {},
       true,
       test::fakes_dir() + "/blender",
       "env_path",
       "4.5.1",
       true,
       "已检测到 Blender 4.5.1，满足 >= 4.5.0 的要求"},
      {"manual path trimmed",
       "  {fake} ",
       "{dir}",
       {},
       true,
       fake,
       "manual",
       "4.5.1",
       true,
       "已检测到 Blender 4.5.1，满足 >= 4.5.0 的要求"},
      {"manual path missing",
       "{dir}/nope/blender",
       "{fakes}",
       {},
       false,
       "{dir}/nope/blender",
       "manual",
       "",
       false,
       "未找到 blender"},
      {"manual path is a folder",
       "{dir}",
       "{fakes}",
       {},
       true,
       "{dir}",
       "manual",
       "",
       false,
       "已找到 blender，但无法启动: " + os_error_text(EACCES)},
      {"no version, exit 0",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "Blender"}},
       true,
       fake,
       "manual",
       "",
       false,
       "已检测到 blender 命令，但未能解析版本信息"},
      {"no version, exit 2",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", ""}, {"FAKE_BLENDER_VERSION_EXIT", "2"}},
       true,
       fake,
       "manual",
       "",
       false,
       "blender 命令执行失败，未能获取版本信息"},
      {"version on standard error",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "Blender 5.0.0"}, {"FAKE_BLENDER_VERSION_STREAM", "err"}},
       true,
       fake,
       "manual",
       "5.0.0",
       true,
       "已检测到 Blender 5.0.0，满足 >= 4.5.0 的要求"},
      {"too old",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "Blender 4.2.3"}},
       true,
       fake,
       "manual",
       "4.2.3",
       false,
       "已检测到 Blender 4.2.3，但低于最低要求 4.5.0"},
      {"first dotted number wins",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "Python 3.11.9\nBlender 4.5.1"}},
       true,
       fake,
       "manual",
       "3.11.9",
       false,
       "已检测到 Blender 3.11.9，但低于最低要求 4.5.0"},
      {"version counts despite exit code",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "Blender 4.5.0"}, {"FAKE_BLENDER_VERSION_EXIT", "1"}},
       true,
       fake,
       "manual",
       "4.5.0",
       true,
       "已检测到 Blender 4.5.0，满足 >= 4.5.0 的要求"},
      {"release-candidate suffix",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "Blender\u30004.5.1-rc"}},
       true,
       fake,
       "manual",
       "4.5.1",
       true,
       "已检测到 Blender 4.5.1，满足 >= 4.5.0 的要求"},
      {"invalid UTF-8 around the version",
       fake,
       sys,
       {{"FAKE_BLENDER_VERSION_TEXT", "\xff\xfe 4.6 \xc3"}},
       true,
       fake,
       "manual",
       "4.6",
       true,
       "已检测到 Blender 4.6，满足 >= 4.5.0 的要求"},
  };
  for (const auto& row : rows) {
    TempDir dir;
    // Keeps the variables set while the status is taken and drops them before the next row.
    std::vector<std::unique_ptr<ScopedEnv>> envs;
    std::string path_env = fill(row.path_env, dir);
    envs.push_back(std::make_unique<ScopedEnv>("PATH", path_env.c_str()));
    for (const auto& [k, v] : row.env) envs.push_back(std::make_unique<ScopedEnv>(k.c_str(), v.c_str()));
    std::optional<std::string> manual;
    // An unset path stays unset, so that the PATH search is tested with both nothing and blanks.
    if (row.manual) manual = fill(*row.manual, dir);
    auto s = get_blender_status(manual);
    EXPECT_EQ(s.exists, row.exists) << row.name;
    EXPECT_EQ(s.path, fill(row.path, dir)) << row.name;
    EXPECT_EQ(s.source, row.source) << row.name;
    EXPECT_EQ(s.version, row.version) << row.name;
    EXPECT_EQ(s.minimum_version, "4.5.0") << row.name;
    EXPECT_EQ(s.meets_requirement, row.meets) << row.name;
    EXPECT_EQ(s.message, row.message) << row.name;
  }
}

TEST(BlenderStatus, ProbeCutOffByItsLimitIsAFailedRun) {
  // The probe may run for 300 ms while the fake sleeps for 30 seconds. The program still counts as
  // existing, and being cut off gives the same message as a failing exit code without a version.
  test::ScopedToolLimits short_limits(300ms, 100ms);
  ScopedEnv sleep_first("FAKE_BLENDER_VERSION_SLEEP", "30");
  auto s = probe_blender(test::fake_tool("blender"), "manual");
  EXPECT_TRUE(s.exists);
  EXPECT_EQ(s.message, "blender 命令执行失败，未能获取版本信息");
}

TEST(BlenderStatus, ProgramThatFloodsAndReadsItsInput) {
  TempDir dir;
  auto prog = dir.path() / "blender";
  // The script first reads a line, so the probe must give it an input that ends, or it would wait
  // there. It then writes 5,000,000 bytes to each stream, far more than a pipe holds, so both have
  // to be emptied while it runs. The version follows the flood and lies beyond the first 1,048,576
  // bytes that are kept.
  test::write_file(prog,
                   "#!/bin/sh\nread answer\nhead -c 5000000 /dev/zero | tr '\\0' x\nhead -c 5000000 /dev/zero >&2\n"
                   "echo ' 4.5.9'\n");
  ::chmod(prog.c_str(), 0755);
  // The script needs head and tr from the system folders. The message expected below is the one
  // for exit code 0, so the program must be able to write to its end even though the rest of its
  // output is dropped.
  ScopedEnv path("PATH", "/usr/bin:/bin");
  auto s = probe_blender(prog.string(), "manual");
  // Only the first MiB of each stream is looked at: the version printed after the flood is lost.
  EXPECT_EQ(s.message, "已检测到 blender 命令，但未能解析版本信息");
}

TEST(BlenderStatus, JsonKeysInOrder) {
  BlenderStatus s{true, "/b", "manual", "4.5.1", "4.5.0", true, "m"};
  // Compared as text, because the order of the keys is part of what is fixed here.
  EXPECT_EQ(to_json(s).dump(),
            R"({"exists":true,"path":"/b","source":"manual","version":"4.5.1","minimum_version":"4.5.0",)"
            R"("meets_requirement":true,"message":"m"})");
}

TEST(BlenderStatus, RequirePath) {
  // A missing program and an unknown version pass on the message of the record. A version that is
  // too low gets a wording of its own, different from the one in the record. A blank path is an
  // error even when the record says that the requirement is met.
  struct Row {
    BlenderStatus s;
    std::optional<std::string> error;
  } rows[] = {
      {{false, "/b", "manual", "", "4.5.0", false, "未找到 blender"}, "未找到 blender"},
      {{true, "/b", "manual", "4.5.1", "4.5.0", true, "ok"}, std::nullopt},
      {{true, "  ", "manual", "4.5.1", "4.5.0", true, "ok"}, "未能解析 Blender 路径"},
      {{true, "/b", "manual", "", "4.5.0", false, "blender 命令执行失败，未能获取版本信息"},
       "blender 命令执行失败，未能获取版本信息"},
      {{true, "/b", "manual", "4.2.3", "4.5.0", false, "已检测到 Blender 4.2.3，但低于最低要求 4.5.0"},
       "检测到 Blender 4.2.3，但版本低于最低要求 4.5.0"},
  };
  for (const auto& r : rows) {
    auto got = require_blender_path(r.s);
    // The ASSERTs stop the test before error() or the path is read from a result that does not
    // hold it.
    if (r.error) {
      ASSERT_FALSE(got) << *r.error;
      EXPECT_EQ(got.error(), *r.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->path, r.s.path);
    }
  }
}

}  // namespace
}  // namespace pvq::media
