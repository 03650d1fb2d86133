/*
 * Pins down how exhibits are listed, saved, flagged, marked as default, reordered and given folder
 * names. Rows are inserted with raw SQL where a test needs fixed ids or values that cannot be
 * read, and through save_exhibit where the stored form itself is under test. Results are then read
 * back through the listing or with plain SELECTs. Calls answer with either a value or an error,
 * and the error texts are compared in full, so rewording one breaks a test here. Triggers that
 * abort the update of one chosen row show that a change spanning several rows is undone as a
 * whole.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>
#include <set>

#include "catalogue/exhibits.hpp"
#include "catalogue/folders.hpp"
#include "catalogue_support.hpp"
#include "core/logging.hpp"

namespace pvq::catalogue {
namespace {

using test::CatalogueApp;

// Leaves the other fields, id included, at their ExhibitItem defaults. Without an id save_exhibit
// inserts a row; a test that wants an update sets the id itself.
ExhibitItem item(const std::string& name, const std::string& type = "m3d") {
  ExhibitItem e;
  e.project_name = name;
  e.item_type = type;
  return e;
}

// Keeps the order of the list, so comparing the result with a vector checks sorting as well as
// membership.
std::vector<std::int64_t> listed_ids(const OJson& list) {
  std::vector<std::int64_t> out;
  for (const auto& e : list) out.push_back(e["id"].get<std::int64_t>());
  return out;
}

TEST(Exhibits, ListOrderFlagsAndResolvedPaths) {
  CatalogueApp app;
  // An empty table is no error: the list is an empty array and the default exhibit is null.
  EXPECT_EQ(*get_exhibits(app.db(), app.paths()), OJson::array());
  EXPECT_EQ(*get_default_exhibit(app.db()), OJson(nullptr));

  // Rows 9 and 7 tie on sort_order 1 and go in with the higher id first, so the expected 7, 9, 5
  // holds only if the lower id wins a tie. Row 5 comes last with sort_order 2.
  app.sql(R"sql(INSERT INTO exhibits (id, project_name, sort_order, preview_path, model_path, video_path, audio_path,
               config_json, folder_name) VALUES
             (5, 'five', 2, '/sitepack/exhibit_k3x9q0w2m4ab/p.jpg', '', '  ', NULL, '{"a":1}', 'exhibit_k3x9q0w2m4ab'),
             (9, 'nine', 1, NULL, NULL, NULL, NULL, NULL, NULL),
             (7, 'seven', 1, NULL, NULL, NULL, NULL, 'not json', ''))sql");
  // NULL flags must read as 0 for is_default and 1 for the other two, instead of failing the list
  // as a NULL sort_order does.
  app.sql("UPDATE exhibits SET is_default = NULL, is_enabled = NULL, include_in_loop = NULL WHERE id = 9");
  auto list = get_exhibits(app.db(), app.paths());
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(listed_ids(*list), (std::vector<std::int64_t>{7, 9, 5}));

  const OJson& nine = (*list)[1];
  EXPECT_EQ(nine["is_default"], 0);
  EXPECT_EQ(nine["is_enabled"], 1);
  EXPECT_EQ(nine["include_in_loop"], 1);

  const OJson& five = (*list)[2];
  // The column holds a path that starts at /sitepack; the listing puts the data directory in front
  // of it.
  EXPECT_EQ(five["preview_path"], app.data.string() + "/sitepack/exhibit_k3x9q0w2m4ab/p.jpg");
  EXPECT_EQ(five["model_path"], nullptr);  // empty
  EXPECT_EQ(five["video_path"], nullptr);  // blank
  // The configuration is passed on as text and not parsed, which is why the malformed value of row
  // 7 does no harm to the list.
  EXPECT_EQ(five["config_json"], "{\"a\":1}");
  EXPECT_EQ(five["folder_name"], "exhibit_k3x9q0w2m4ab");
  EXPECT_EQ((*list)[0]["config_json"], "not json");
  // An empty folder_name stays an empty string, whereas an empty path turns into null.
  EXPECT_EQ((*list)[0]["folder_name"], "");
  // Field order is the record's declaration order.
  std::vector<std::string> keys;
  for (auto it = five.begin(); it != five.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[3], "description");
  EXPECT_EQ(keys.back(), "folder_name");
}

TEST(Exhibits, AnUnreadableRowFailsTheWholeList) {
  struct Case {
    std::string change;
    std::string error;
  };
  // The index in the messages is the column's position in the query counted from 0, so adding or
  // moving a selected column changes these texts. 1099511627776 is 2^40, which fits SQLite's
  // 64-bit integers but is refused on reading. X'61FF' is an 'a' followed by a byte that never
  // occurs in UTF-8, hence invalid from index 1; X'2FE4B8' is a slash followed by two bytes of a
  // three-byte character, hence incomplete from index 1.
  const std::vector<Case> cases = {
      {"UPDATE exhibits SET sort_order = NULL", "Invalid column type Null at index: 9, name: sort_order"},
      {"UPDATE exhibits SET item_type = X'00'", "Invalid column type Blob at index: 6, name: item_type"},
      {"UPDATE exhibits SET sort_order = 1099511627776", "Integer 1099511627776 out of range at index 9"},
      {"UPDATE exhibits SET is_enabled = 'yes'", "Invalid column type Text at index: 13, name: is_enabled"},
      {"UPDATE exhibits SET project_name = CAST(X'61FF' AS TEXT)",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1"},
      {"UPDATE exhibits SET preview_path = CAST(X'2FE4B8' AS TEXT)",
       "Conversion error from type Text at index: 3, incomplete utf-8 byte sequence from index 1"},
  };
  for (const auto& c : cases) {
    // A new database for each case keeps the damage of one from showing up in the next.
    CatalogueApp app;
    app.sql("INSERT INTO exhibits (project_name) VALUES ('a'), ('b')");
    // Only the second row is damaged. The first stays readable, so an error here means the call
    // does not fall back to a partial list.
    app.sql(c.change + " WHERE id = 2");
    auto list = get_exhibits(app.db(), app.paths());
    ASSERT_FALSE(list) << c.change;
    EXPECT_EQ(list.error(), c.error);
  }
}

TEST(Exhibits, CreateStoresNameTypeFolderAndStoredPaths) {
  CatalogueApp app;
  log::Capture cap;
  ExhibitItem first = item("");
  // Blanks around the path and the data directory in front of it must both be gone in the stored
  // form, which begins at /sitepack.
  first.preview_path = "  " + app.data.string() + "/sitepack/exhibit_x/p.jpg ";
  // A Windows path is cut at the same place and its separators are turned, giving
  // /sitepack/exhibit_x/m.glb.
  first.model_path = "C:\\Data\\sitepack\\exhibit_x\\m.glb";
  first.include_in_loop = 0;
  first.sort_order = 4;
  first.folder_name = "mine";    // never taken from the record
  first.is_default = 1;          // nor this
  first.display_name = "shown";  // nor this
  auto id = save_exhibit(app.db(), app.paths(), first);
  ASSERT_TRUE(id) << id.error();
  // The log line shows the record as received: the name is still empty here, although the row gets
  // a placeholder name.
  EXPECT_TRUE(cap.contains(
      "[save_exhibit] 接收到数据: id=None, project_name=, item_type=m3d, is_enabled=1, include_in_loop=0"));
  // Unset paths and config_json are stored as empty strings, not NULL. The values 0 and null near
  // the end show that is_default and display_name were ignored.
  EXPECT_EQ(app.rows("SELECT project_name, description, preview_path, model_path, video_path, audio_path, "
                     "config_json, sort_order, is_default, display_name, include_in_loop FROM exhibits"),
            Json::parse(R"([["未命名展品", "", "/sitepack/exhibit_x/p.jpg", "/sitepack/exhibit_x/m.glb", "", "", "",
                             4, 0, null, 0]])"));

  // A second unnamed exhibit collides on the name and stores nothing.
  auto again = save_exhibit(app.db(), app.paths(), item(""));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "UNIQUE constraint failed: exhibits.project_name");

  // Types are compared exactly, so a different case or a trailing blank is refused. The message
  // repeats the type unchanged and simply ends after the colon and blank when it is empty.
  for (std::string type : {"img", "M3D", "", "vd "}) {
    auto r = save_exhibit(app.db(), app.paths(), item("typed " + type, type));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "不支持的展品类型: " + type);
  }
  for (std::string type : {"vd", "demo_test", "gaussian_test"})
    ASSERT_TRUE(save_exhibit(app.db(), app.paths(), item("typed " + type, type)));
  // The unnamed exhibit plus the three accepted types; the refused saves left no row behind.
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibits"), 4);

  const std::regex folder("exhibit_[a-z0-9]{12}");
  std::set<std::string> folders;
  for (const auto& row : app.rows("SELECT folder_name FROM exhibits")) {
    // regex_match has to cover the whole name, so a longer suffix fails as well.
    EXPECT_TRUE(std::regex_match(row[0].get<std::string>(), folder)) << row[0];
    folders.insert(row[0].get<std::string>());
  }
  EXPECT_EQ(folders.size(), 4u);
  // Listed without paths as null, with paths resolved.
  auto list = get_exhibits(app.db(), app.paths());
  // Only the unnamed exhibit has sort_order 4, which puts it last at index 3, behind the three
  // typed ones.
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0]["preview_path"], nullptr);  // sort_order 0
  EXPECT_EQ((*list)[3]["project_name"], "未命名展品");
  EXPECT_EQ((*list)[3]["preview_path"], app.data.string() + "/sitepack/exhibit_x/p.jpg");
}

TEST(Exhibits, UpdateKeepsTypeFolderAndUnsentPaths) {
  CatalogueApp app;
  ExhibitItem e = item("Vase");
  e.description = "old";
  e.preview_path = "/sitepack/f/p.jpg";
  e.video_path = "/sitepack/f/v.mp4";
  e.config_json = R"({"k":1})";
  auto id = save_exhibit(app.db(), app.paths(), e);
  ASSERT_TRUE(id);
  // Saving does not write these two columns, so they are set by SQL in order to see that the later
  // update leaves them alone.
  app.sql("UPDATE exhibits SET is_default = 1, display_name = 'shown'");
  const Json folder = app.value("SELECT folder_name FROM exhibits");

  ExhibitItem other_type = e;
  // The presence of an id is what turns the save into an update. save_exhibit answers with the id
  // as a JSON value, hence the conversion.
  other_type.id = id->get<std::int64_t>();
  other_type.item_type = "vd";
  other_type.project_name = "Changed";
  auto refused = save_exhibit(app.db(), app.paths(), other_type);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "展品创建后不允许修改项目类型");
  // The refused record also carried a new name; the old one still being there shows that nothing
  // was written.
  EXPECT_EQ(app.value("SELECT project_name FROM exhibits"), "Vase");

  // The stored type has to be read for the comparison with the sent one, so an unknown id surfaces
  // as a failure of that read.
  ExhibitItem unknown = e;
  unknown.id = 999;
  auto missing = save_exhibit(app.db(), app.paths(), unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "读取展品类型失败: Query returned no rows");

  log::Capture cap;
  ExhibitItem update = item("Vase 2");
  update.id = id->get<std::int64_t>();
  update.preview_path = "";                 // empty: keeps the stored path
  update.model_path = "/sitepack/f/m.glb";  // sent: replaces
  update.sort_order = 8;
  update.is_enabled = 0;
  update.folder_name = "other";
  auto r = save_exhibit(app.db(), app.paths(), update);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, OJson(update.id.value()));
  EXPECT_TRUE(cap.contains(fmt::format(
      "[save_exhibit] 接收到数据: id=Some({}), project_name=Vase 2, item_type=m3d, is_enabled=0, include_in_loop=1",
      *update.id)));
  // Empty does not mean the same for all fields. The description was not set in the update and is
  // overwritten, "old" becoming "", while the empty preview_path, video_path and config_json keep
  // what was stored.
  EXPECT_EQ(app.rows("SELECT project_name, description, preview_path, model_path, video_path, config_json, "
                     "sort_order, is_enabled, is_default, display_name FROM exhibits"),
            Json::parse(R"([["Vase 2", "", "/sitepack/f/p.jpg", "/sitepack/f/m.glb", "/sitepack/f/v.mp4", "{\"k\":1}",
                             8, 0, 1, "shown"]])"));
  EXPECT_EQ(app.value("SELECT folder_name FROM exhibits"), folder);
}

TEST(Exhibits, FlagsAndPreviewAnswerMissingExhibits) {
  CatalogueApp app;
  app.sql(
      "INSERT INTO exhibits (id, project_name, preview_path, updated_at) VALUES (3, 'a', '/sitepack/a/p.jpg', "
      "'2000-01-01 00:00:00')");
  using Setter = Answer (*)(DbState&, std::int64_t, bool);
  // Both setters share one signature and must behave alike, so the same steps run for each, with
  // the column name used to build the queries.
  const std::vector<std::pair<Setter, std::string>> setters = {{&set_exhibit_enabled, "is_enabled"},
                                                               {&set_exhibit_loop_enabled, "include_in_loop"}};
  for (const auto& [set, column] : setters) {
    // There is no row 4; an update that matches no row has to come back as an error, not as
    // success.
    auto r = set(app.db(), 4, true);
    ASSERT_FALSE(r) << column;
    EXPECT_EQ(r.error(), "展品不存在");
    ASSERT_TRUE(set(app.db(), 3, false));
    EXPECT_EQ(app.value("SELECT " + column + " FROM exhibits"), 0);
    // Back to an old date, so that the next call's new timestamp shows even if both calls fall
    // within the same second.
    app.sql("UPDATE exhibits SET updated_at = '2000-01-01 00:00:00'");
    // The value it already has still counts as a change.
    ASSERT_TRUE(set(app.db(), 3, false));
    EXPECT_NE(app.value("SELECT updated_at FROM exhibits"), "2000-01-01 00:00:00") << column;
    ASSERT_TRUE(set(app.db(), 3, true));
    EXPECT_EQ(app.value("SELECT " + column + " FROM exhibits"), 1);
  }

  auto none = clear_exhibit_preview(app.db(), 4);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "展品不存在");
  ASSERT_TRUE(clear_exhibit_preview(app.db(), 3));
  // Clearing stores NULL, not an empty string.
  EXPECT_EQ(app.value("SELECT preview_path FROM exhibits"), nullptr);
  EXPECT_EQ((*get_exhibits(app.db(), app.paths()))[0]["preview_path"], nullptr);
  ExhibitItem update = item("a");
  update.id = 3;
  // An empty path keeps the stored value, which is NULL by now, so this save must neither bring
  // the old path back nor write an empty string.
  update.preview_path = "";
  ASSERT_TRUE(save_exhibit(app.db(), app.paths(), update));
  EXPECT_EQ(app.value("SELECT preview_path FROM exhibits"), nullptr);
}

TEST(Exhibits, DefaultExhibitIsOneRowAndSurvivesFailures) {
  CatalogueApp app;
  app.sql("INSERT INTO exhibits (id, project_name) VALUES (5, 'a'), (7, 'b'), (9, 'c')");
  ASSERT_TRUE(set_default_exhibit(app.db(), 7));
  EXPECT_EQ(app.rows("SELECT id FROM exhibits WHERE is_default = 1"), Json::parse("[[7]]"));
  EXPECT_EQ(*get_default_exhibit(app.db()), OJson(7));
  // Moving the mark from 7 to 9 must also clear it on 7, as the query would otherwise return two
  // rows.
  ASSERT_TRUE(set_default_exhibit(app.db(), 9));
  EXPECT_EQ(app.rows("SELECT id FROM exhibits WHERE is_default = 1"), Json::parse("[[9]]"));

  // An unknown id leaves the current default in place.
  auto unknown = set_default_exhibit(app.db(), 42);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "展品不存在");
  EXPECT_EQ(*get_default_exhibit(app.db()), OJson(9));

  // A failing statement inside the transaction rolls every mark back.
  app.sql(
      "CREATE TRIGGER refuse BEFORE UPDATE OF is_default ON exhibits WHEN NEW.id = 5 AND NEW.is_default = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  // The trigger aborts only the marking of row 5. Row 9 still being the default afterwards means
  // that a mark cleared earlier in the same call is restored.
  auto failed = set_default_exhibit(app.db(), 5);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused by trigger");
  EXPECT_EQ(app.rows("SELECT id FROM exhibits WHERE is_default = 1"), Json::parse("[[9]]"));
}

TEST(Exhibits, OrdersApplyTogetherOrNotAtAll) {
  CatalogueApp app;
  app.sql("INSERT INTO exhibits (id, project_name, sort_order) VALUES (1, 'a', 0), (2, 'b', 1), (3, 'c', 2)");
  // An empty list is valid and changes nothing.
  ASSERT_TRUE(update_exhibit_orders(app.db(), {}));
  EXPECT_EQ(app.rows("SELECT sort_order FROM exhibits ORDER BY id"), Json::parse("[[0],[1],[2]]"));
  // The pairs are id and new sort_order. Id 77 does not exist and is passed over without an error,
  // unlike in the flag setters; row 2 is not named and keeps 1.
  ASSERT_TRUE(update_exhibit_orders(app.db(), {{3, 0}, {77, 5}, {1, 2}}));
  EXPECT_EQ(app.rows("SELECT sort_order FROM exhibits ORDER BY id"), Json::parse("[[2],[1],[0]]"));

  app.sql(
      "CREATE TRIGGER refuse BEFORE UPDATE OF sort_order ON exhibits WHEN NEW.id = 2 "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  // Row 1 comes before the refused row 2 in the list, yet it must still hold 2 afterwards and not
  // 9.
  auto failed = update_exhibit_orders(app.db(), {{1, 9}, {2, 9}, {3, 9}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused by trigger");
  EXPECT_EQ(app.rows("SELECT sort_order FROM exhibits ORDER BY id"), Json::parse("[[2],[1],[0]]"));
  // The connection is usable afterwards: no transaction was left open.
  app.sql("DROP TRIGGER refuse");
  ASSERT_TRUE(update_exhibit_orders(app.db(), {{2, 5}}));
  EXPECT_EQ(app.value("SELECT sort_order FROM exhibits WHERE id = 2"), 5);
}

TEST(ExhibitFolders, NewNamesAreDrawnAgainWhileTaken) {
  // Suffixes without the prefix, which new_folder_name adds before it asks. There are just three,
  // so the third name has to be accepted.
  std::vector<std::string> draws = {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"};
  std::size_t next = 0;
  std::vector<std::string> asked;
  auto name = new_folder_name(
      [&](const std::string& n) {
        asked.push_back(n);
        // True means the name is taken: the first two are rejected and the third is free.
        return n != "exhibit_cccccccccccc";
      },
      [&] { return draws[next++]; });
  EXPECT_EQ(name, "exhibit_cccccccccccc");
  EXPECT_EQ(asked.size(), 3u);

  std::set<std::string> seen;
  // With 36 characters in 12 places there are about 4.7e18 suffixes, so a repeat within 2000 draws
  // points to poor randomness and not to chance.
  for (int i = 0; i < 2000; ++i) {
    std::string s = random_folder_suffix();
    ASSERT_EQ(s.size(), 12u);
    ASSERT_EQ(s.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(ExhibitFolders, SaveSkipsNamesThatRowsOrFoldersAlreadyUse) {
  CatalogueApp app;
  // A row without folder_name is served by its project_name; a folder on disk is in use as well.
  app.sql("INSERT INTO exhibits (project_name, folder_name) VALUES ('exhibit_row000000000', NULL)");
  // Both occupied names have the generated shape, the prefix plus 12 lowercase letters or digits,
  // so they are names a draw could produce.
  std::filesystem::create_directories(app.data / "sitepack" / "exhibit_disk00000000");
  auto id = save_exhibit(app.db(), app.paths(), item("new"));
  ASSERT_TRUE(id);
  auto folder = app.value("SELECT folder_name FROM exhibits WHERE project_name = 'new'").get<std::string>();
  EXPECT_NE(folder, "exhibit_row000000000");
  EXPECT_NE(folder, "exhibit_disk00000000");
}

}  // namespace
}  // namespace pvq::catalogue
