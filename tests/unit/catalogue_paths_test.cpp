/*
 * Covers two text rules of the catalogue: how a stored media text resolves to a path, and how
 * broken UTF-8 is described and replaced. Path cases come from a JSON table whose "op" member
 * picks the function to call, followed by cases that read the project directory from the settings
 * table. The UTF-8 cases compare utf8_error with exact messages and lossy_utf8 with exact bytes.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "catalogue/db_text.hpp"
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

// Keeps JSON null (no text at all) apart from an empty string, which is a text.
std::optional<std::string> opt_text(const Json& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

TEST(StoredPaths, SharedTable) {
  const Json cases = path_cases();
  ASSERT_GT(cases.size(), 40u);
  for (const auto& c : cases) {
    auto input = opt_text(c["input"]);
    std::string label = c.dump();
    if (c["op"] == "to_stored") {
      EXPECT_EQ(to_stored_media_path(input), c["expected"].get<std::string>()) << label;
      continue;
    }
    if (c["op"] == "app_data" || c["op"] == "project_file") continue;  // the media tests read these
    // An op with no branch above stops the test, so a new kind of case cannot slip by unchecked.
    ASSERT_EQ(c["op"], "resolve") << label;
    bool asked = false;
    auto project = [&] {
      asked = true;
      return fs::path(c["project_dir"].get<std::string>());
    };
    // A null input does not reach the resolver, so its expected value has to be null too.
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
  const std::vector<Case> cases = {
      {"sitepack", "exhibit_ab/m.glb", data + "/sitepack/exhibit_ab/m.glb"},
      {std::nullopt, "/exhibit_ab/m.glb", data + "/sitepack/exhibit_ab/m.glb"},
      {"/work/Show", "exhibit_ab/m.glb", "/work/Show/exhibit_ab/m.glb"},
      {"/work/Show", "/Show/x.png", "/work/Show/x.png"},
      {"/work/Show", "/sitepack/x.png", data + "/sitepack/x.png"},
      {"shows/one", "/one/x.png", data + "/shows/one/x.png"},
  };
  for (const auto& c : cases) {
    // Starting each case without the row lets an empty setting stand for a missing one, which
    // resolves as "sitepack" does.
    app.sql("DELETE FROM settings WHERE key = 'project_dir'");
    if (c.setting) app.sql("INSERT INTO settings (key, value) VALUES ('project_dir', '" + *c.setting + "')");
    auto lock = app.db().lock();
    ASSERT_TRUE(lock);
    EXPECT_EQ(resolve_media_path(lock->conn(), app.data, c.stored), c.expected) << c.stored;
    EXPECT_EQ(resolve_media_path(lock->conn(), app.data, std::nullopt), std::nullopt);
  }
}

TEST(StoredPaths, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Both the stored text and the data directory hold a broken byte; each turns into U+FFFD, the
  // three bytes EF BF BD.
  auto got = resolve_stored_path("/sitepack/a\xff.png", "/data\xc3", [] { return fs::path("/p"); });
  EXPECT_EQ(got, "/data\xEF\xBF\xBD/sitepack/a\xEF\xBF\xBD.png");
}

TEST(DbText, Utf8FaultsAreDescribedLikeTheDecoder) {
  // "Incomplete" means the text ends inside a character; "invalid" means a wrong byte follows. The
  // length counts the bytes that were good up to the fault, at least 1: E4 B8 followed by "("
  // gives 2. A surrogate gives 1 because A0 is already not allowed after ED. The index is where
  // the faulty character starts, counted from 0.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"plain ascii", std::nullopt},
      {"中文 ok \xF0\x9F\x98\x80", std::nullopt},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xc3(", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe4\xb8", "incomplete utf-8 byte sequence from index 0"},
      {"\xe4\xb8(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // a surrogate
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong
      {"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(utf8_error(text), want) << text;
  // A cut-off character gives one replacement for all its bytes: E4 B8 at the end becomes a single
  // U+FFFD.
  EXPECT_EQ(lossy_utf8("a\xffz\xe4\xb8"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

}  // namespace
}  // namespace pvq::catalogue
