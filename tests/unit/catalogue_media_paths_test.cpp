/*
 * Checks how stored media texts become file paths and how input texts take their stored form. A
 * JSON table drives to_stored_media_path and resolve_stored_path without a database.
 * resolve_media_path then runs on a real connection, where the project_dir row of the settings
 * table decides the result. The last test sends bytes that are not UTF-8 through the resolver.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "catalogue/media_paths.hpp"
#include "catalogue_support.hpp"

namespace pvq::catalogue {
namespace {

namespace fs = std::filesystem;

Json path_cases() {
  std::ifstream in(std::string(PVQ_SOURCE_DIR) + "/tests/data/stored_paths.json");
  EXPECT_TRUE(in.good());
  return Json::parse(in)["cases"];
}

std::optional<std::string> opt_text(const Json& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

TEST(StoredPaths, SharedTable) {
  const Json cases = path_cases();
  // The floor makes a cut or emptied table fail here; otherwise the loop would pass without
  // checking anything.
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    auto input = opt_text(c["input"]);
    std::string label = c.dump();
    if (c["op"] == "to_stored") {
      EXPECT_EQ(to_stored_media_path(input), c["expected"].get<std::string>()) << label;
      continue;
    }
    if (c["op"] == "app_data" || c["op"] == "project_file") continue;  // the media tests read these
    ASSERT_EQ(c["op"], "resolve") << label;
    // Set by the callback, so the test can see whether the resolver asked for the project
    // directory.
    bool asked = false;
    auto project = [&] {
      asked = true;
      return fs::path(c["project_dir"].get<std::string>());
    };
    auto got = input ? resolve_stored_path(*input, c["data_dir"].get<std::string>(), project) : std::nullopt;
    EXPECT_EQ(got, opt_text(c["expected"])) << label;
    // The project directory is looked up only for texts that can lie below it.
    if (input && (input->starts_with("/sitepack/") || input->find(':') != std::string::npos)) {
      EXPECT_FALSE(asked) << label;
    }
  }
}

TEST(StoredPaths, ResolveReadsTheProjectDirectorySetting) {
  test::CatalogueApp app;
  const std::string data = app.data.string();
  struct Case {
    std::optional<std::string> setting;  // nothing: the row is missing
    std::string stored;
    std::string expected;
  };
  // A relative setting is joined to the data directory, an absolute one stands alone. With
  // /work/Show the text /Show/x.png gives /work/Show/x.png: a first part that repeats the
  // directory's last name is not doubled.
  const std::vector<Case> cases = {
      {"sitepack", "exhibit_ab/m.glb", data + "/sitepack/exhibit_ab/m.glb"},
      {std::nullopt, "/exhibit_ab/m.glb", data + "/sitepack/exhibit_ab/m.glb"},
      {"/work/Show", "exhibit_ab/m.glb", "/work/Show/exhibit_ab/m.glb"},
      {"/work/Show", "/Show/x.png", "/work/Show/x.png"},
      {"/work/Show", "/sitepack/x.png", data + "/sitepack/x.png"},
      {"shows/one", "/one/x.png", data + "/shows/one/x.png"},
  };
  for (const auto& c : cases) {
    app.sql("DELETE FROM settings WHERE key = 'project_dir'");
    if (c.setting) app.sql("INSERT INTO settings (key, value) VALUES ('project_dir', '" + *c.setting + "')");
    // app.sql() takes this lock itself, so the setting is written before the lock is taken here.
    auto lock = app.db().lock();
    ASSERT_TRUE(lock);
    EXPECT_EQ(resolve_media_path(lock->conn(), app.data, c.stored), c.expected) << c.stored;
    EXPECT_EQ(resolve_media_path(lock->conn(), app.data, std::nullopt), std::nullopt);
  }
}

TEST(StoredPaths, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  auto got = resolve_stored_path("/sitepack/a\xff.png", "/data\xc3", [] { return fs::path("/p"); });
  EXPECT_EQ(got, "/data\xEF\xBF\xBD/sitepack/a\xEF\xBF\xBD.png");
}

}  // namespace
}  // namespace pvq::catalogue
