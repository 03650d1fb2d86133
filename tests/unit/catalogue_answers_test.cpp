// The exact bytes of the catalogue's answers over a fixture catalogue, compared with texts kept in
// tests/data/answers. PVQ_UPDATE_GOLDEN=1 rewrites the kept texts from the current answers.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <sstream>

#include "app/modules.hpp"
#include "catalogue_support.hpp"

namespace pvq {
namespace {

const std::filesystem::path kDir = std::filesystem::path(PVQ_SOURCE_DIR) / "tests/data/answers";

// "ok <text>" or "err <text>", with the data folder written as @DATA@ so the texts do not depend on
// where the test runs.
std::string answer_line(Answer a, const std::string& data) {
  std::string line;
  if (a) {
    auto text = dump_json(*a);
    line = text ? "ok " + *text : "err " + text.error();
  } else {
    line = "err " + a.error();
  }
  for (std::size_t at = line.find(data); at != std::string::npos; at = line.find(data, at))
    line.replace(at, data.size(), "@DATA@");
  return line + "\n";
}

void compare_or_update(const std::string& name, const std::string& got) {
  if (const char* up = std::getenv("PVQ_UPDATE_GOLDEN"); up && std::string_view(up) == "1") {
    test::write_file(kDir / name, got);
    return;
  }
  std::string want = test::read_file(kDir / name);
  ASSERT_FALSE(want.empty()) << name;
  // Line by line, so a difference names the answer it is in.
  std::istringstream w(want), g(got);
  std::string wl, gl;
  for (int n = 1; std::getline(w, wl); ++n) {
    ASSERT_TRUE(std::getline(g, gl)) << name << ": answer " << n << " missing";
    EXPECT_EQ(gl, wl) << name << ": answer " << n;
  }
  EXPECT_FALSE(std::getline(g, gl)) << name << ": extra answers";
}

struct GoldenCatalogue : test::CatalogueApp {
  Dispatcher dispatcher{services, pvq::app::modules().commands};
  GoldenCatalogue() { sql(test::read_file(kDir / "catalogue.sql")); }
  std::string line(const std::string& cmd, const std::string& args) {
    return answer_line(test::call(dispatcher, cmd, args), data.string());
  }
};

TEST(AnswerBytes, ExhibitListing) {
  GoldenCatalogue app;
  compare_or_update("get_exhibits.txt", app.line("get_exhibits", "{}"));
}

TEST(AnswerBytes, DisplayConfigurations) {
  GoldenCatalogue app;
  std::string got;
  for (int id = 1; id <= 12; ++id) got += app.line("get_exhibit_config", fmt::format(R"({{"exhibitId":{}}})", id));
  compare_or_update("get_exhibit_config.txt", got);
}

}  // namespace
}  // namespace pvq
