/*
 * Saves background items into a fixture database, then compares the raw table rows with the
 * listing built from them. An item passes through read_background_item, which turns JSON into a
 * record, and save_background, which inserts or updates it. get_backgrounds then reads the table
 * back and puts the data directory in front of the stored paths. The tests also break single
 * columns with direct SQL to pin the error texts of the listing. Each test, and each table case,
 * starts from its own CatalogueApp, so row ids begin at 1.
 */
#include <gtest/gtest.h>

#include "catalogue/backgrounds.hpp"
#include "catalogue_support.hpp"

namespace pvq::catalogue {
namespace {

using test::CatalogueApp;

// One item per case goes through the whole path from JSON to listing. The stored form is free of
// the data directory: DATA/sitepack/.环境/sea/p.jpg is saved as /sitepack/.环境/sea/p.jpg, and the
// listing adds the directory again.
TEST(Backgrounds, SavedPathsAndTheirListing) {
  struct Case {
    std::string name;
    std::string item;    // BackgroundItem JSON without name/sort_order; DATA stands for the data directory
    std::string stored;  // [preview_path, src_path, item_type, reflection_hdri_path]
    std::string listed;  // [preview_path, src_path, reflection_hdri_path]; DATA as above
  };
  // A missing preview and an empty one differ: an img item without preview_path copies its source,
  // while an explicit "" is stored as "" and listed as null. The type match is case-sensitive, so
  // IMG gets neither the copied preview nor its reflection map. Reflection maps are listed exactly
  // as stored, without the data directory.
  const std::vector<Case> cases = {
      {"image without preview takes its source", R"({"src_path":"/sitepack/.环境/a/bg.jpg","item_type":"img"})",
       R"(["/sitepack/.环境/a/bg.jpg","/sitepack/.环境/a/bg.jpg","img",""])",
       R"(["DATA/sitepack/.环境/a/bg.jpg","DATA/sitepack/.环境/a/bg.jpg",""])"},
      {"image with an empty preview", R"({"src_path":"/sitepack/a.jpg","preview_path":"","item_type":"img"})",
       R"(["","/sitepack/a.jpg","img",""])", R"([null,"DATA/sitepack/a.jpg",""])"},
      {"video drops its reflection and has no preview",
       R"({"src_path":"/sitepack/v.mp4","item_type":"video","reflection_hdri_path":"HDRIs/x.jpg"})",
       R"(["","/sitepack/v.mp4","video",""])", R"([null,"DATA/sitepack/v.mp4",""])"},
      {"IMG is not an image", R"({"src_path":"/sitepack/a.jpg","item_type":"IMG","reflection_hdri_path":"r"})",
       R"(["","/sitepack/a.jpg","IMG",""])", R"([null,"DATA/sitepack/a.jpg",""])"},
      {"absolute paths below the data directory",
       R"({"src_path":"DATA\\sitepack\\.环境\\sea\\bg.jpg","preview_path":" DATA/sitepack/.环境/sea/p.jpg ","item_type":"img"})",
       R"(["/sitepack/.环境/sea/p.jpg","/sitepack/.环境/sea/bg.jpg","img",""])",
       R"(["DATA/sitepack/.环境/sea/p.jpg","DATA/sitepack/.环境/sea/bg.jpg",""])"},
      {"built-in reflection map kept, uploaded map listed as stored",
       R"({"src_path":"/sitepack/a.jpg","item_type":"img","reflection_hdri_path":"C:\\x\\sitepack\\.environment_maps\\e.hdr"})",
       R"(["/sitepack/a.jpg","/sitepack/a.jpg","img","/sitepack/.environment_maps/e.hdr"])",
       R"(["DATA/sitepack/a.jpg","DATA/sitepack/a.jpg","/sitepack/.environment_maps/e.hdr"])"},
      {"built-in map",
       R"({"src_path":"/sitepack/a.jpg","item_type":"img","reflection_hdri_path":"HDRIs/GSG_PRO_STUDIOS_METAL_007.jpg"})",
       R"(["/sitepack/a.jpg","/sitepack/a.jpg","img","HDRIs/GSG_PRO_STUDIOS_METAL_007.jpg"])",
       R"(["DATA/sitepack/a.jpg","DATA/sitepack/a.jpg","HDRIs/GSG_PRO_STUDIOS_METAL_007.jpg"])"},
      {"blank source", R"({"src_path":"   ","item_type":"video"})", R"(["","","video",""])", R"([null,"",""])"},
  };
  for (const auto& c : cases) {
    CatalogueApp app;
    auto with_data = [&](std::string s) {
      for (auto at = s.find("DATA"); at != std::string::npos; at = s.find("DATA")) s.replace(at, 4, app.data.string());
      return s;
    };
    Json item = Json::parse(with_data(c.item));
    // Filled in here because the case texts leave both fields out; the fixed name cannot collide,
    // since each case has its own database.
    item["name"] = "bg";
    item["sort_order"] = 0;
    auto record = read_background_item(item);
    ASSERT_TRUE(record) << c.name;
    auto id = save_background(app.db(), *record);
    ASSERT_TRUE(id) << c.name << ": " << id.error();
    // The expected text is parsed without with_data, so a data directory left in a column fails
    // the comparison.
    EXPECT_EQ(app.rows("SELECT preview_path, src_path, item_type, reflection_hdri_path FROM backgrounds")[0],
              Json::parse(c.stored))
        << c.name;
    auto list = get_backgrounds(app.db(), app.paths());
    ASSERT_TRUE(list) << c.name << ": " << list.error();
    const OJson& b = (*list)[0];
    // to_sorted turns the ordered listing values into the plain Json type that the expected array
    // uses.
    EXPECT_EQ(
        Json::array({to_sorted(b["preview_path"]), to_sorted(b["src_path"]), to_sorted(b["reflection_hdri_path"])}),
        Json::parse(with_data(c.listed)))
        << c.name;
    EXPECT_EQ(b["id"], *id);
  }
}

// The inserts give b id 1, a id 2 and c id 3; the later steps use these numbers.
TEST(Backgrounds, OrderUpdatesAndDeletes) {
  CatalogueApp app;
  // An empty id inserts a new row, while a given id updates that row.
  auto save = [&](std::optional<std::int64_t> id, const std::string& name, int sort) {
    return save_background(app.db(),
                           BackgroundItem{id, name, std::nullopt, "/sitepack/" + name, "img", std::nullopt, sort});
  };
  ASSERT_TRUE(save(std::nullopt, "b", 1));
  ASSERT_TRUE(save(std::nullopt, "a", 0));
  ASSERT_TRUE(save(std::nullopt, "c", 1));
  // SQLite's own constraint text reaches the caller, and the refused insert leaves the count at
  // three.
  auto dup = save(std::nullopt, "a", 5);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: backgrounds.name");
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM backgrounds"), 3);

  auto names = [&] {
    std::vector<std::string> out;
    auto list = get_backgrounds(app.db(), app.paths());
    for (const auto& b : *list) out.push_back(b["name"]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  // Field order of each element.
  auto first = (*get_backgrounds(app.db(), app.paths()))[0];
  // The first element is a, which was inserted second and so has id 2. OJson keeps insertion
  // order, so the first 13 characters of its dump show that id comes before name.
  EXPECT_EQ(first.dump().substr(0, 13), R"({"id":2,"name)");

  // Sort value -1 puts the renamed row ahead of a (0) and c (1).
  auto updated = save(1, "b2", -1);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, OJson(1));
  EXPECT_EQ(names(), (std::vector<std::string>{"b2", "a", "c"}));

  // Saving with an id that has no row is an error; it does not fall back to an insert.
  auto gone = save(42, "ghost", 0);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "背景不存在");
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM backgrounds WHERE name = 'ghost'"), 0);

  // Background 3 is made the default and then deleted. The setting keeps the text "3", so code
  // reading it has to expect an id without a row.
  app.sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('default_background_id', '3')");
  ASSERT_TRUE(delete_background(app.db(), 3));
  ASSERT_TRUE(delete_background(app.db(), 3));  // nothing left to delete: still null
  EXPECT_EQ(names(), (std::vector<std::string>{"b2", "a"}));
  EXPECT_EQ(app.value("SELECT value FROM settings WHERE key = 'default_background_id'"), "3");
}

// One unreadable column fails the whole list, where skipping the row would hide it. The message
// carries the column's position in the query, so reordering the selected columns changes these
// texts.
TEST(Backgrounds, UnreadableRowsFailTheList) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPDATE backgrounds SET sort_order = NULL", "Invalid column type Null at index: 6, name: sort_order"},
      {"UPDATE backgrounds SET src_path = X'00'", "Invalid column type Blob at index: 3, name: src_path"},
      {"UPDATE backgrounds SET reflection_hdri_path = X'01'",
       "Invalid column type Blob at index: 5, name: reflection_hdri_path"},
      {"UPDATE backgrounds SET sort_order = 'first'", "Invalid column type Text at index: 6, name: sort_order"},
      {"UPDATE backgrounds SET name = CAST(X'FE' AS TEXT)",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [change, error] : cases) {
    CatalogueApp app;
    app.sql("INSERT INTO backgrounds (name, src_path) VALUES ('a', '/sitepack/a.jpg')");
    app.sql(change);
    auto list = get_backgrounds(app.db(), app.paths());
    ASSERT_FALSE(list) << change;
    EXPECT_EQ(list.error(), error);
  }
  // The table is empty here, so the error comes from the unset paths and not from any row.
  CatalogueApp app;
  auto unknown = get_backgrounds(app.db(), AppPaths{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown path");
}

}  // namespace
}  // namespace pvq::catalogue
