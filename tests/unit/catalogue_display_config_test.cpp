/*
 * Tests how an exhibit's display configuration is split up for storage and put together again for
 * reading. save_exhibit_config takes one JSON document and spreads it over columns of the exhibit
 * row, four child tables and the config_json text. get_exhibit_config starts from that text and
 * lays the columns and child rows over it, so the two sides can disagree, and many cases write one
 * side with raw SQL to see which wins. save_tpoint_screen_pos changes a point's row and its place
 * in the document together. The small converters are tested first because both directions depend
 * on their rules.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalogue/display_config.hpp"
#include "catalogue/exhibits.hpp"
#include "catalogue_support.hpp"

namespace pvq::catalogue {
namespace {

using test::CatalogueApp;

// Wraps the calls in helpers that report a failure themselves. An exhibit must exist before store
// can succeed, so tests call add first and keep the id it returns.
struct ConfigApp : CatalogueApp {
  // Returns 0 after a failed save, an id that SQLite does not assign by itself, so later calls
  // miss instead of hitting another row.
  std::int64_t add(const std::string& name, const std::string& type = "m3d") {
    ExhibitItem e;
    e.project_name = name;
    e.item_type = type;
    auto id = save_exhibit(db(), paths(), e);
    EXPECT_TRUE(id) << id.error();
    return id ? id->get<std::int64_t>() : 0;
  }
  // Hands the answer back unchecked, for tests that expect a refusal. The text must be valid JSON,
  // because Json::parse throws otherwise.
  Answer store(std::int64_t id, const std::string& doc) { return save_exhibit_config(db(), id, Json::parse(doc)); }
  // A fatal assertion needs a function returning void, and it leaves only this helper: the calling
  // test runs on after a failed store.
  void must_store(std::int64_t id, const std::string& doc) {
    auto r = store(id, doc);
    ASSERT_TRUE(r) << r.error() << "\n" << doc;
  }
  // The sorted copy makes comparisons independent of the order in which keys were written. A
  // failed read is reported and gives a null value.
  Json read(std::int64_t id) {
    auto r = get_exhibit_config(db(), paths(), id);
    EXPECT_TRUE(r) << r.error();
    return r ? to_sorted(*r) : Json();
  }
  // Expects the read to fail; if it succeeds, the empty string returned makes the caller's
  // comparison fail as well.
  std::string read_error(std::int64_t id) {
    auto r = get_exhibit_config(db(), paths(), id);
    EXPECT_FALSE(r);
    return r ? std::string() : r.error();
  }
};

// ---- Converters ----------------------------------------------------------------------------------

TEST(ConfigConverters, CssLengths) {
  // A number keeps its JSON spelling and gains px, so 12.0 becomes 12.0px. A string is trimmed,
  // including Unicode spaces such as U+3000 and U+00A0, and then used as it stands. Blank strings
  // and other types give 0px.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12", "12px"},     {"-4", "-4px"},       {"12.0", "12.0px"},   {"12.5", "12.5px"},
      {"1e21", "1e21px"}, {"\" 30% \"", "30%"}, {"\"   \"", "0px"},   {"true", "0px"},
      {"null", "0px"},    {"[]", "0px"},        {"{\"y\":1}", "0px"}, {"\"\u3000-20px\u00a0\"", "-20px"},
  };
  for (const auto& [input, want] : cases) {
    Json v = Json::parse(input);
    EXPECT_EQ(css_length_text(&v), want) << input;
  }
  // A null pointer stands for an absent key and gives the same default.
  EXPECT_EQ(css_length_text(nullptr), "0px");
}

TEST(ConfigConverters, MediaKinds) {
  // The kind follows the last extension of the last path part, ignoring case, so x.mp4.png is an
  // image. A trailing slash is ignored, which makes dir.mp4/ a video. A name that only starts with
  // a dot, like .mp4, has no extension and falls back to image.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/B.MP4", "video"},  {"clip.webm", "video"}, {"C:\\media\\Clip.Mov", "video"},
      {"dir.mp4/", "video"}, {".mp4", "image"},      {"x.mp4.png", "image"},
      {"noext", "image"},    {"x.m4v", "image"},     {"..", "image"},
      {"x.", "image"},       {"", "image"},          {"a.b/c", "image"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(media_kind_from_path(path), want) << path;
}

TEST(ConfigConverters, GalleryElements) {
  struct Case {
    std::string element;
    std::optional<std::vector<std::string>> row;  // file, kind, x, y; nothing: skipped
  };
  using V = std::vector<std::string>;
  // An element may be a plain path or an object. When path is present it decides alone:
  // {"path":5,"file_name":"c.png"} is skipped and does not fall back to file_name. A type is
  // trimmed and lowercased, and a recognised one beats the extension, so " IMAGE " makes v.mp4 an
  // image. An unknown type such as gif, or one that is not a string, leaves the choice to the
  // extension.
  const std::vector<Case> cases = {
      {R"("a.jpg")", V{"a.jpg", "image", "0px", "0px"}},
      {R"("  b.MOV ")", V{"b.MOV", "video", "0px", "0px"}},
      {R"("  ")", std::nullopt},
      {R"({"file_name":"b.webm"})", V{"b.webm", "video", "0px", "0px"}},
      {R"({"path":5,"file_name":"c.png"})", std::nullopt},
      {R"({"path":" v.mp4 ","type":" IMAGE ","viewerPos":{"y":40}})", V{"v.mp4", "image", "0px", "40px"}},
      {R"({"path":"x.png","type":"gif","viewerPos":{"y":" 5% "}})", V{"x.png", "image", "0px", "5%"}},
      {R"({"path":"x.mp4","type":7,"viewerPos":5})", V{"x.mp4", "video", "0px", "0px"}},
      {R"({"type":"image"})", std::nullopt},
      {R"({"path":"   "})", std::nullopt},
      {"7", std::nullopt},
      {"null", std::nullopt},
      {"[\"a.jpg\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_exhibit_image(Json::parse(c.element));
    // Fatal, so that an element kept or skipped against expectation stops here, before c.row is
    // dereferenced.
    ASSERT_EQ(r.has_value(), c.row.has_value()) << c.element;
    if (r) {
      EXPECT_EQ((V{r->file_name, r->kind, r->offset_x, r->offset_y}), *c.row) << c.element;
    }
  }
}

// ---- Reading ---------------------------------------------------------------------------------------

TEST(ExhibitConfigRead, NewExhibitReadsColumnDefaults) {
  // Only the name and type are set, so the rest of the answer shows the schema defaults. Text
  // columns without a value are answered as null, except description, which is "". Doubled braces
  // in the pattern are literal braces for fmt.
  ConfigApp app;
  auto id = app.add("Vase");
  Json want = Json::parse(fmt::format(
      R"({{"anim":{{"mode":"loop"}},"bloom":{{"stu":true}},"description":"","hdrmap":null,"id":{},)"
      R"("intro":{{"audio":null,"mode":"once","text":null}},"item_type":"m3d","model_path":null,"name":null,)"
      R"("plus":true,"project_name":"Vase","sao":{{"stu":true}},"title_name":false}})",
      id));
  EXPECT_EQ(app.read(id), want);
  EXPECT_EQ(app.read_error(id + 1), "Query returned no rows");

  // Only model_path gains the data directory; the map name is answered as stored.
  app.sql("UPDATE exhibits SET model_path = '/sitepack/exhibit_a/m.glb', hdr_map = 'GSG_PRO_STUDIOS_METAL_039.jpg'");
  EXPECT_EQ(app.read(id)["model_path"], app.data.string() + "/sitepack/exhibit_a/m.glb");
  EXPECT_EQ(app.read(id)["hdrmap"], "GSG_PRO_STUDIOS_METAL_039.jpg");
  // A path of spaces counts as no model, so the result is null and not the bare data directory.
  app.sql("UPDATE exhibits SET model_path = '  '");
  EXPECT_EQ(app.read(id)["model_path"], nullptr);
}

TEST(ExhibitConfigRead, UnreadableColumnsNameTheFirstOne) {
  // The first fault met while reading is the one reported, and that order is not simply the column
  // index. With title_name (4) and anim_mode (9) both NULL, title_name is named, yet a bad
  // model_path (14) is named ahead of title_name. The value 4294967296 is 2 to the power 32, one
  // step past what 32 bits can hold.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"anim_mode = NULL", "Invalid column type Null at index: 9, name: anim_mode"},
      {"anim_mode = NULL, title_name = NULL", "Invalid column type Null at index: 4, name: title_name"},
      {"title_name = NULL, model_path = X'00'", "Invalid column type Blob at index: 14, name: model_path"},
      {"sao_enabled = 4294967296", "Integer 4294967296 out of range at index 7"},
      {"config_json = CAST(X'7BFF7D' AS TEXT)",
       "Conversion error from type Text at index: 15, invalid utf-8 sequence of 1 bytes from index 1"},
      {"intro_text = CAST(X'C3' AS TEXT)",
       "Conversion error from type Text at index: 10, incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [change, error] : cases) {
    ConfigApp app;
    auto id = app.add("Vase");
    app.sql("UPDATE exhibits SET " + change);
    EXPECT_EQ(app.read_error(id), error) << change;
  }
}

// Keys backed by a column take the column's value, while unrelated keys of the document survive.
TEST(ExhibitConfigRead, OverlaysKeepTheDocumentsOwnKeys) {
  ConfigApp app;
  auto id = app.add("Vase");
  // Only the text is changed, so the columns still hold their defaults and each difference shows
  // which side won. bloom is an object, so radius stays and only stu is replaced; sao and anim are
  // not objects, so they are replaced whole.
  app.sql(R"sql(UPDATE exhibits SET config_json = '{"sao":true,"bloom":{"radius":3,"stu":false},"anim":[1],)sql"
          R"sql("model":{"scale":2},"id":99,"name":"stale","buttons":{},"im":{}}')sql");
  Json doc = app.read(id);
  EXPECT_EQ(doc["sao"], Json::parse(R"({"stu":true})"));
  EXPECT_EQ(doc["bloom"], Json::parse(R"({"radius":3,"stu":true})"));
  EXPECT_EQ(doc["anim"], Json::parse(R"({"mode":"loop"})"));
  EXPECT_EQ(doc["model"], Json::parse(R"({"scale":2})"));
  EXPECT_EQ(doc["id"], id);
  EXPECT_EQ(doc["name"], nullptr);
  EXPECT_EQ(doc["buttons"], Json::object());  // nothing from rows or entries: kept as stored
  EXPECT_EQ(doc["im"], Json::object());

  // Text that does not parse is treated as no document: the read still succeeds, with the column
  // values alone.
  app.sql("UPDATE exhibits SET config_json = '{not json'");
  Json bare = app.read(id);
  EXPECT_FALSE(bare.contains("model"));
  EXPECT_EQ(bare["sao"], Json::parse(R"({"stu":true})"));
}

// Once a child table has rows, they replace the document's entry for that key entirely: Old,
// old.jpg and point x do not appear in the answer.
TEST(ExhibitConfigRead, ChildRowsBuildTheirKeys) {
  ConfigApp app;
  auto id = app.add("Vase");
  app.sql(fmt::format(R"sql(
      INSERT INTO exhibit_plus_anim (exhibit_id, fps, spite_start, spite_end, assemble_start, assemble_end,
                                     idle_start, idle_end) VALUES ({0}, 24, 2, NULL, 60, 90, 120, 240);
      INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, name, label_font_size, screen_pos_x, video_pos_y,
                                        sort_order) VALUES ({0}, 'pt_10', 'ten', NULL, 1, ' 5px ', 0),
                                                           ({0}, 'pt_02', NULL, 200, 0.25, NULL, 1);
      INSERT INTO exhibit_plus_buttons (exhibit_id, label, video, mode, video_pos_y) VALUES
          ({0}, 'Loop', '', ' loop ', NULL), ({0}, 'Blank', 'v.mp4', '  ', ' 10% ');
      INSERT INTO exhibit_images (exhibit_id, file_name, item_type, viewer_pos_y, sort_order) VALUES
          ({0}, 'a.jpg', ' VIDEO ', NULL, 2), ({0}, 'clip.MOV', 'gif', ' 3px', 0), ({0}, '.mp4', '', '', 1);
      UPDATE exhibits SET config_json = '{{"buttons":{{"Old":{{}}}},"im":["old.jpg"],"plus_tpoints":{{"x":{{}}}}}}')sql",
                      id));
  Json doc = app.read(id);
  // The columns are joined in pairs of start and end. The NULL spite_end is answered as 50, which
  // gives [2,50,60,90].
  EXPECT_EQ(doc["plus_anim"], Json::parse(R"({"fps":24,"idel":[120,240],"spite":[2,50,60,90]})"));
  // Comparing the dumped text also fixes the number types, such as 2.0 against 2. Two things
  // differ from storing: a font size of 200 is not limited on reading, and the point's video
  // offset keeps its spaces.
  EXPECT_EQ(doc["plus_tpoints"].dump(),
            R"({"pt_02":{"audio":null,"audioMode":"once","damping":0.3,"focusScale":2.0,"info":null,)"
            R"("labelFontSize":200,"name":null,"screenPos":{"x":0.25,"y":0.5},"text":null,"video":null,)"
            R"("videoPos":{"y":null}},"pt_10":{"audio":null,"audioMode":"once","damping":0.3,"focusScale":2.0,)"
            R"("info":null,"labelFontSize":13,"name":"ten","screenPos":{"x":1.0,"y":0.5},"text":null,)"
            R"("video":null,"videoPos":{"y":" 5px "}}})");
  // Unlike the point offsets above, button modes and offsets are trimmed on reading, and a blank
  // mode becomes once.
  EXPECT_EQ(doc["buttons"], Json::parse(R"({"Blank":{"mode":"once","video":"v.mp4","videoPos":{"y":"10%"}},
                                           "Loop":{"mode":"loop","video":"","videoPos":{"y":"0px"}}})"));
  // Rows come back by sort_order, not by insertion. clip.MOV has the unknown type gif, so its
  // extension makes it a video, while a.jpg is a video because its stored type says so.
  EXPECT_EQ(doc["im"], Json::parse(R"([{"path":"clip.MOV","type":"video","viewerPos":{"y":"3px"}},
                                      {"path":".mp4","type":"image","viewerPos":{"y":"0px"}},
                                      {"path":"a.jpg","type":"video","viewerPos":{"y":"0px"}}])"));
}

// The animation row is the exception among the child tables: if it cannot be read it is ignored,
// whereas a bad point, button or image row fails the whole read.
TEST(ExhibitConfigRead, ChildRowFaultsAndTheAnimationRowsSilence) {
  ConfigApp app;
  auto id = app.add("Vase");
  // A frame-rate stored as REAL is no animation row; the document's own value is answered.
  app.sql(
      fmt::format("INSERT INTO exhibit_plus_anim (exhibit_id, fps) VALUES ({}, 29.97); UPDATE exhibits SET "
                  "config_json = '{{\"plus_anim\":{{\"fps\":\"raw\"}}}}'",
                  id));
  EXPECT_EQ(app.read(id)["plus_anim"], Json::parse(R"({"fps":"raw"})"));

  // The index counts columns within that child table's own query, so it does not relate to the
  // indexes of the exhibit row.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {"INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, screen_pos_x) VALUES ({}, 'p', NULL)",
       "Invalid column type Null at index: 4, name: screen_pos_x"},
      {"INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, audio_mode) VALUES ({}, 'p', NULL)",
       "Invalid column type Null at index: 12, name: audio_mode"},
      {"INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, label_font_size) VALUES ({}, 'p', 13.5)",
       "Invalid column type Real at index: 2, name: label_font_size"},
      {"INSERT INTO exhibit_plus_buttons (exhibit_id, label, mode) VALUES ({}, 'b', NULL)",
       "Invalid column type Null at index: 2, name: mode"},
      {"INSERT INTO exhibit_images (exhibit_id, file_name) VALUES ({}, CAST(X'FF' AS TEXT))",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& [insert, error] : faults) {
    ConfigApp fresh;
    auto fid = fresh.add("Vase");
    // The statement comes from a table at run time, so fmt::runtime is needed to skip the
    // compile-time check of the pattern.
    fresh.sql(fmt::format(fmt::runtime(insert), fid));
    EXPECT_EQ(fresh.read_error(fid), error) << insert;
  }
}

// Writing config_json directly leaves the child tables empty, which makes the read fall back to
// the document's own buttons and images.
TEST(ExhibitConfigRead, DocumentEntriesServeWhenTablesAreEmpty) {
  ConfigApp app;
  auto id = app.add("Vase");
  app.sql(R"sql(UPDATE exhibits SET config_json = '{"buttons":{"Play":{"video":"v.mp4","mode":" loop ",)sql"
          R"sql("videoPos":{"y":40},"extra":1},"Bare":"v.mp4"},)sql"
          R"sql("im":["a.jpg","  ",{"file_name":"b.webm"},{"path":5,"file_name":"c.png"},7]}')sql");
  Json doc = app.read(id);
  // Entries are rebuilt, not copied: the key extra disappears, and Bare, which is a string and not
  // an object, gets the defaults with a null video.
  EXPECT_EQ(doc["buttons"], Json::parse(R"({"Bare":{"mode":"once","video":null,"videoPos":{"y":"0px"}},
                                           "Play":{"mode":"loop","video":"v.mp4","videoPos":{"y":"40px"}}})"));
  // The blank string, the element with a numeric path and the bare 7 are dropped; the two usable
  // ones are brought to the full form.
  EXPECT_EQ(doc["im"], Json::parse(R"([{"path":"a.jpg","type":"image","viewerPos":{"y":"0px"}},
                                      {"path":"b.webm","type":"video","viewerPos":{"y":"0px"}}])"));

  // Every element skipped: the list is answered as stored.
  app.sql(R"sql(UPDATE exhibits SET config_json = '{"im":["","  "]}')sql");
  EXPECT_EQ(app.read(id)["im"], Json::parse(R"(["","  "])"));
}

// ---- Storing ---------------------------------------------------------------------------------------

const std::string kColumns =
    "SELECT display_name, title_name, plus_mode, hdr_map, sao_enabled, bloom_enabled, anim_mode, intro_text, "
    "intro_audio, intro_mode, config_json FROM exhibits WHERE id = ";

// Each document is stored on a fresh exhibit, and then the raw columns are compared, so defaults
// added while reading cannot hide a wrong write.
TEST(ExhibitConfigStore, ColumnsTakeDefaultsForMissingOrWrongTypedKeys) {
  struct Case {
    std::string doc;
    std::string columns;  // the row as JSON
  };
  // A missing key and a wrong type both give the default, so title_name 1 is stored as 0 and bloom
  // "no" as 1. An explicit empty hdrmap is kept, since it is a valid string. Storing {} sets
  // plus_mode to 0, although a new exhibit reads plus as true. The last case shows that id,
  // project_name, description and config_json are removed from the saved text, while item_type
  // stays.
  const std::vector<Case> cases = {
      {"{}", R"(["",0,0,"GSG_PRO_STUDIOS_METAL_039.jpg",1,1,"loop","","","once","{}"])"},
      {R"([1,2])", R"(["",0,0,"GSG_PRO_STUDIOS_METAL_039.jpg",1,1,"loop","","","once","[1,2]"])"},
      {"null", R"(["",0,0,"GSG_PRO_STUDIOS_METAL_039.jpg",1,1,"loop","","","once","null"])"},
      {R"({"sao":{"stu":false},"bloom":{"stu":"no"},"hdrmap":"","plus":true,"title_name":1})",
       R"(["",0,1,"",0,1,"loop","","","once","{\"bloom\":{\"stu\":\"no\"},\"hdrmap\":\"\",\"plus\":true,)"
       R"(\"sao\":{\"stu\":false},\"title_name\":1}"])"},
      {R"({"sao":true,"bloom":{},"name":"Shown","anim":{"mode":"once"},"intro":{"text":"t","audio":5,"mode":"loop"}})",
       R"(["Shown",0,0,"GSG_PRO_STUDIOS_METAL_039.jpg",1,1,"once","t","","loop",)"
       R"("{\"anim\":{\"mode\":\"once\"},\"bloom\":{},\"intro\":{\"audio\":5,\"mode\":\"loop\",\"text\":\"t\"},)"
       R"(\"name\":\"Shown\",\"sao\":true}"])"},
      {R"({"id":5,"project_name":"x","description":"d","config_json":"c","item_type":"m3d"})",
       R"(["",0,0,"GSG_PRO_STUDIOS_METAL_039.jpg",1,1,"loop","","","once","{\"item_type\":\"m3d\"}"])"},
  };
  for (const auto& c : cases) {
    ConfigApp app;
    auto id = app.add("Vase");
    app.must_store(id, c.doc);
    EXPECT_EQ(app.rows(kColumns + std::to_string(id))[0], Json::parse(c.columns)) << c.doc;
    // None of these documents has usable child entries, so the four tables must stay empty.
    for (const char* table : {"exhibit_plus_anim", "exhibit_plus_tpoints", "exhibit_plus_buttons", "exhibit_images"})
      EXPECT_EQ(app.value(std::string("SELECT COUNT(*) FROM ") + table), 0) << c.doc;
  }
}

TEST(ExhibitConfigStore, AnimationRow) {
  // A row needs at least four spite values and two idel values; otherwise none is written, and
  // extra values are ignored. An element that is not an integer takes the default of its position:
  // [10,"x",30.5,40] becomes 10, 50, 51, 40. For fps, 4294967297 keeps only its low 32 bits and
  // becomes 1, while 24.0 and 9223372036854775808 are not signed 64-bit integers and give 30.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"spite":[10,"x",30.5,40],"idel":[50,60]})", "[[30,10,50,51,40,50,60]]"},
      {R"({"fps":4294967297,"spite":[1,2,3,4,5],"idel":[6,7,8]})", "[[1,1,2,3,4,6,7]]"},
      {R"({"fps":-5,"spite":[0,0,0,0],"idel":[0,0]})", "[[-5,0,0,0,0,0,0]]"},
      {R"({"fps":24.0,"spite":[null,null,null,null],"idel":[{},[]]})", "[[30,1,50,51,100,101,200]]"},
      {R"({"fps":9223372036854775808,"spite":[9223372036854775807,2,3,4],"idel":[1,2]})",
       "[[30,9223372036854775807,2,3,4,1,2]]"},
      {R"({"fps":24,"spite":[1,2,3],"idel":[1,2]})", "[]"},
      {R"({"fps":24,"spite":[1,2,3,4],"idel":[1]})", "[]"},
      {R"({"fps":24,"spite":{"0":1},"idel":[1,2]})", "[]"},
  };
  for (const auto& [anim, want] : cases) {
    ConfigApp app;
    auto id = app.add("Vase");
    // A valid row is stored first, so an expected [] proves that the second store deleted it, not
    // just that it wrote nothing.
    app.must_store(id, R"({"plus_anim":{"spite":[1,2,3,4],"idel":[5,6]}})");
    app.must_store(id, R"({"plus_anim":)" + anim + "}");
    EXPECT_EQ(app.rows("SELECT fps, spite_start, spite_end, assemble_start, assemble_end, idle_start, idle_end "
                       "FROM exhibit_plus_anim"),
              Json::parse(want))
        << anim;
  }
}

TEST(ExhibitConfigStore, PointRows) {
  ConfigApp app;
  auto id = app.add("Vase");
  // The points are written out of order on purpose. Json sorts its keys by byte value, so B comes
  // before a, and sort_order follows that sequence.
  app.must_store(id, R"({"plus_tpoints":{
      "b":{"labelFontSize":12.5,"name":"B","info":"i","screenPos":{"x":1,"y":0.25},"damping":0,"focusScale":3.5,
           "video":"v.mp4","videoPos":{"y":40},"audio":"a.mp3","audioMode":"loop","text":"t"},
      "a":5,
      "B":{"labelFontSize":"14","screenPos":[1,2],"videoPos":{"y":"  -20px "}},
      "c":{"labelFontSize":5.4,"videoPos":{"y":"   "}},
      "d":{"labelFontSize":48.4},
      "e":{"labelFontSize":48.5},
      "f":{"labelFontSize":-100},
      "g":{"labelFontSize":6.5},
      "h":{"labelFontSize":-12.5}}})");
  // Font sizes are rounded with halves going up and kept within 6 to 48: 12.5 gives 13, 6.5 gives
  // 7, 5.4 and -100 give 6, and 48.5 gives 48. The text "14" is not a number, so B gets the
  // default 13.
  EXPECT_EQ(app.rows("SELECT point_key, sort_order, label_font_size FROM exhibit_plus_tpoints ORDER BY sort_order"),
            Json::parse(R"([["B",0,13],["a",1,13],["b",2,13],["c",3,6],["d",4,48],["e",5,48],["f",6,6],["g",7,7],
                            ["h",8,6]])"));
  // Point a is the number 5 and still gets a row, made only of defaults. B shows that an array is
  // not accepted as a position and that a text offset is trimmed. The explicit damping of 0 in b
  // is kept and not mistaken for a missing value.
  EXPECT_EQ(app.rows("SELECT name, info, screen_pos_x, screen_pos_y, damping, focus_scale, video, video_pos_x, "
                     "video_pos_y, audio, audio_mode, text FROM exhibit_plus_tpoints WHERE point_key IN ('a', 'b', "
                     "'B', 'c') ORDER BY sort_order"),
            Json::parse(R"([["","",0.5,0.5,0.3,2.0,"","0px","-20px","","once",""],
                            ["","",0.5,0.5,0.3,2.0,"","0px","0px","","once",""],
                            ["B","i",1.0,0.25,0.0,3.5,"v.mp4","0px","40px","a.mp3","loop","t"],
                            ["","",0.5,0.5,0.3,2.0,"","0px","0px","","once",""]])"));
  // Every REAL column holds a number, not a text.
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibit_plus_tpoints WHERE typeof(screen_pos_x) <> 'real' OR "
                      "typeof(label_font_size) <> 'integer'"),
            0);
}

TEST(ExhibitConfigStore, ButtonAndGalleryRows) {
  ConfigApp app;
  auto id = app.add("Vase");
  app.must_store(id, R"({"buttons":{"Play":{"video":"v.mp4","mode":"loop","videoPos":{"y":12.5}},"Bare":"x",
                                     "Idle":{"videoPos":{"y":" 30% "}}},
                         "im":["a.jpg",7,{"path":"b.mp4","type":"IMAGE","viewerPos":{"y":4}},{"file_name":" c.webm "}]})");
  // Buttons are numbered in key order. Bare is a string, so its row holds defaults and the "x" is
  // not taken as a video.
  EXPECT_EQ(
      app.rows("SELECT label, video, mode, video_pos_y, sort_order FROM exhibit_plus_buttons ORDER BY sort_order"),
      Json::parse(R"([["Bare","","once","0px",0],["Idle","","once","30%",1],["Play","v.mp4","loop","12.5px",2]])"));
  // sort_order is the element's index in the document: the skipped 7 at index 1 leaves a gap,
  // giving 0, 2, 3.
  EXPECT_EQ(app.rows("SELECT file_name, item_type, viewer_pos_x, viewer_pos_y, sort_order FROM exhibit_images ORDER "
                     "BY sort_order"),
            Json::parse(R"([["a.jpg","image","0px","0px",0],["b.mp4","image","0px","4px",2],
                            ["c.webm","video","0px","0px",3]])"));

  // A later document without those keys removes every old row.
  app.must_store(id, R"({"buttons":[],"im":{}})");
  // An empty array for buttons and an object for im are the wrong containers; they count as no
  // entries and do not cause an error.
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibit_plus_buttons"), 0);
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibit_images"), 0);
}

// What a read returns must be storable again without drift, because a caller may load a
// configuration, edit it and save it back.
TEST(ExhibitConfigStore, ReadStoreReadRoundTrip) {
  ConfigApp app;
  auto id = app.add("Vase");
  app.must_store(id, R"({"name":"花瓶","title_name":true,"plus":true,"hdrmap":"HDRIs/GSG_PRO_STUDIOS_METAL_007.jpg",
      "sao":{"stu":false,"radius":2},"bloom":{"stu":true},"anim":{"mode":"once","speed":1.5},
      "intro":{"text":"介绍","audio":"/sitepack/x/a.mp3","mode":"loop"},
      "plus_anim":{"fps":25,"spite":[1,2,3,4],"idel":[5,6]},
      "plus_tpoints":{"pt_01":{"name":"n","labelFontSize":20,"info":"i","screenPos":{"x":0.1,"y":0.9},
                               "damping":0.5,"focusScale":1.5,"video":"v.mp4","videoPos":{"y":"7px"},
                               "audio":"a.mp3","audioMode":"loop","text":"t"}},
      "buttons":{"Play":{"video":"v.mp4","mode":"loop","videoPos":{"y":"3px"}}},
      "im":[{"path":"a.jpg","type":"image","viewerPos":{"y":"0px"}},{"path":"b.mp4","type":"video","viewerPos":{"y":"2px"}}],
      "model":{"scale":[1,2,3]},"video":{"loop":true},"buttonsPosition":"left","unicode":"\u00e9\u4e2d"})");
  Json first = app.read(id);
  // The answer is stored as it came, including id and project_name, which belong to the exhibit
  // and are left out of the saved text.
  auto again = save_exhibit_config(app.db(), id, first);
  ASSERT_TRUE(again) << again.error();
  Json second = app.read(id);
  // The two reads are compared with each other and not with the literal above, since reading adds
  // keys that the literal lacks.
  EXPECT_EQ(second, first);
  EXPECT_EQ(first["sao"], Json::parse(R"({"radius":2,"stu":false})"));
  EXPECT_EQ(first["intro"]["audio"], "/sitepack/x/a.mp3");  // only model_path is resolved
  EXPECT_EQ(first["plus_tpoints"]["pt_01"]["screenPos"], Json::parse(R"({"x":0.1,"y":0.9})"));
  EXPECT_EQ(first["unicode"], "é中");
}

TEST(ExhibitConfigStore, UnknownExhibitAndFailuresChangeNothing) {
  ConfigApp app;
  auto id = app.add("Vase");
  app.must_store(id, R"({"name":"before","im":["a.jpg"],"plus_tpoints":{"p":{}}})");
  // A snapshot of the columns and the document text, for comparison after the failed store.
  const Json before = app.rows(kColumns + std::to_string(id));

  auto unknown = app.store(id + 1, R"({"name":"x"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "展品不存在");
  // Even an empty document has to report the unknown exhibit instead of succeeding with nothing to
  // do.
  auto unknown_empty = app.store(id + 1, "{}");
  ASSERT_FALSE(unknown_empty);
  EXPECT_EQ(unknown_empty.error(), "展品不存在");

  // The trigger refuses one of two images, so the store fails on a document that is otherwise
  // valid. Whatever the call had written by then must be undone: the columns, the image list and
  // the points all have to match the earlier state.
  app.sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON exhibit_images WHEN NEW.file_name = 'bad.jpg' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  auto failed = app.store(id, R"({"name":"after","im":["ok.jpg","bad.jpg"],"plus_tpoints":{"q":{}}})");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "refused by trigger");
  EXPECT_EQ(app.rows(kColumns + std::to_string(id)), before);
  EXPECT_EQ(app.rows("SELECT file_name FROM exhibit_images"), Json::parse(R"([["a.jpg"]])"));
  EXPECT_EQ(app.rows("SELECT point_key FROM exhibit_plus_tpoints"), Json::parse(R"([["p"]])"));
}

// Builds text with the given number of containers, alternating objects and arrays from the outside
// in; nested(3) is {"k":[{"k":1}]}. The closing loop runs backwards so that each bracket matches
// its opener.
std::string nested(int levels, const std::string& inner = "1") {
  std::string s;
  for (int i = 0; i < levels; ++i) s += i % 2 ? "[" : "{\"k\":";
  s += inner;
  for (int i = levels; i-- > 0;) s += i % 2 ? "]" : "}";
  return s;
}

TEST(ExhibitConfigStore, DocumentDepthIsMeasuredWithoutRecursion) {
  // A scalar has depth 0 and each container adds one. Siblings do not add up: [[],{}] is 2, the
  // length of its deepest branch.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"1", 0}, {"{}", 1}, {"[[],{}]", 2}, {nested(3), 3}, {nested(128), 128}, {nested(129), 129},
  };
  for (const auto& [text, depth] : cases) EXPECT_EQ(document_depth(Json::parse(text)), depth) << text;
  // Far past the limit it stops counting early and never recurses.
  EXPECT_GT(document_depth(Json::parse(nested(200000))), kMaxDocumentDepth);
}

TEST(ExhibitConfigStore, DeepAndHugeDocuments) {
  ConfigApp app;
  auto id = app.add("Vase");
  Json doc = Json::parse("{\"deep\":" + nested(127) + "}");  // 128 levels with the document itself
  // 4 << 20 is 4194304 characters, so the same document tests size as well as depth.
  doc["big"] = std::string(4 << 20, 'x');
  auto r = save_exhibit_config(app.db(), id, doc);
  ASSERT_TRUE(r) << r.error();
  Json back = app.read(id);
  EXPECT_EQ(back["deep"], doc["deep"]);
  // get_ref reads the strings in place, and comparing lengths keeps a failure from printing
  // megabytes of text.
  EXPECT_EQ(back["big"].get_ref<const std::string&>().size(), doc["big"].get_ref<const std::string&>().size());

  // One level more is refused and changes nothing.
  const Json stored = app.value("SELECT config_json FROM exhibits");
  // The first text has 129 levels, one beyond the limit, because its outer object adds one to the
  // 128 inside; the second is far beyond it.
  for (const std::string& text : {"{\"deep\":" + nested(128) + "}", nested(200000)}) {
    auto deeper = save_exhibit_config(app.db(), id, Json::parse(text));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error(), "配置文档嵌套层级过深: 最多 128 层");
  }
  // Written as a plain truth test because EXPECT_EQ would print both large texts on failure.
  EXPECT_TRUE(app.value("SELECT config_json FROM exhibits") == stored);

  // A stored text nested deeper (written as raw text by another path) counts as no document.
  ExhibitItem e;
  // With an id set, save_exhibit updates the existing row, and it takes config_json as text
  // without applying the depth limit.
  e.id = id;
  e.project_name = "Vase";
  e.item_type = "m3d";
  e.config_json = "{\"a\":" + nested(300000) + "}";
  ASSERT_TRUE(save_exhibit(app.db(), app.paths(), e));
  Json bare = app.read(id);
  EXPECT_FALSE(bare.contains("a"));
  EXPECT_EQ(bare["project_name"], "Vase");
  // Puts a usable configuration back and creates the row for p, without which the position save
  // below would be refused.
  app.must_store(id, R"({"plus_tpoints":{"p":{}}})");
  // The update touches only the text, so the point's row remains. As the text is too deep to count
  // as a document, the position save starts a new one that holds just this point.
  app.sql("UPDATE exhibits SET config_json = '" + nested(1000) + "'");
  ASSERT_TRUE(save_tpoint_screen_pos(app.db(), id, "p", 1, 2));
  EXPECT_EQ(app.value("SELECT config_json FROM exhibits"), R"({"plus_tpoints":{"p":{"screenPos":{"x":1.0,"y":2.0}}}})");
}

// ---- Point position ---------------------------------------------------------------------------------

TEST(PointPosition, UpdatesRowAndDocumentTogether) {
  struct Case {
    std::string name;
    std::string stored;  // config_json as SQL
    std::string point_after;
    std::string whole_after;  // "" when only the point is checked
  };
  // Starts from documents in different states of damage. Missing or unusable parts are created on
  // the way down to the point, and existing keys beside screenPos survive. screenPos itself is
  // replaced as a whole, and a document that is no object, like [1], is discarded.
  const std::vector<Case> cases = {
      {"no plus_tpoints", R"('{"model":1}')", R"({"screenPos":{"x":1.0,"y":0.25}})",
       R"({"model":1,"plus_tpoints":{"p":{"screenPos":{"x":1.0,"y":0.25}}}})"},
      {"point keeps its keys", R"('{"plus_tpoints":{"p":{"name":"n","labelFontSize":20,"screenPos":{"x":0}},"q":1}}')",
       R"({"labelFontSize":20,"name":"n","screenPos":{"x":1.0,"y":0.25}})", ""},
      {"point stored as a string", R"('{"plus_tpoints":{"p":"old"}}')", R"({"screenPos":{"x":1.0,"y":0.25}})", ""},
      {"not JSON", "'{oops'", R"({"screenPos":{"x":1.0,"y":0.25}})",
       R"({"plus_tpoints":{"p":{"screenPos":{"x":1.0,"y":0.25}}}})"},
      {"JSON but no object", "'[1]'", R"({"screenPos":{"x":1.0,"y":0.25}})",
       R"({"plus_tpoints":{"p":{"screenPos":{"x":1.0,"y":0.25}}}})"},
  };
  for (const auto& c : cases) {
    ConfigApp app;
    auto id = app.add("Vase");
    // Creates the rows for p and q. The SQL below then swaps only the document, so the row exists
    // whatever the text says.
    app.must_store(id, R"({"plus_tpoints":{"p":{},"q":{}}})");
    app.sql(fmt::format("UPDATE exhibits SET config_json = {} WHERE id = {}", c.stored, id));
    auto r = save_tpoint_screen_pos(app.db(), id, "p", 1, 0.25);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // Only p moves; q keeps the default 0.5 for both coordinates.
    EXPECT_EQ(app.rows("SELECT point_key, screen_pos_x, screen_pos_y FROM exhibit_plus_tpoints ORDER BY point_key"),
              Json::parse(R"([["p",1.0,0.25],["q",0.5,0.5]])"))
        << c.name;
    std::string text = app.value("SELECT config_json FROM exhibits").get<std::string>();
    Json stored = Json::parse(text);
    EXPECT_EQ(stored["plus_tpoints"]["p"], Json::parse(c.point_after)) << c.name;
    // Comparing the text, not the parsed value, also fixes the key order and the spelling 1.0 for
    // a coordinate passed as 1.
    if (!c.whole_after.empty()) {
      EXPECT_EQ(text, c.whole_after) << c.name;
    }
  }
}

TEST(PointPosition, RefusalsLeaveBothPlacesUnchanged) {
  ConfigApp app;
  auto id = app.add("Vase");
  app.must_store(id, R"({"plus_tpoints":{"p":{"screenPos":{"x":0.1,"y":0.2}}}})");
  // Adds ghost to the document alone. The table decides whether a point exists, so this entry is
  // not enough for a save.
  app.sql(R"sql(UPDATE exhibits SET config_json = '{"plus_tpoints":{"p":{},"ghost":{"screenPos":1}}}')sql");
  const Json rows = app.rows("SELECT screen_pos_x, screen_pos_y FROM exhibit_plus_tpoints");
  const Json config = app.value("SELECT config_json FROM exhibits");

  // Each pair is half right: an existing exhibit with a point that has no row, then a known key
  // under an exhibit that does not exist.
  for (auto [exhibit, key] : {std::pair{id, "ghost"}, std::pair{id + 1, "p"}}) {
    auto r = save_tpoint_screen_pos(app.db(), exhibit, key, 7.5, 7.5);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "标注点尚未入库，请先保存完整配置");
  }
  EXPECT_EQ(app.value("SELECT config_json FROM exhibits"), config);
  // An SQL NULL is not treated like unreadable JSON: the call fails, and the row comparison below
  // shows that the point did not move either.
  app.sql("UPDATE exhibits SET config_json = NULL");
  auto null_config = save_tpoint_screen_pos(app.db(), id, "p", 7.5, 7.5);
  ASSERT_FALSE(null_config);
  EXPECT_EQ(null_config.error(), "Invalid column type Null at index: 0, name: config_json");
  EXPECT_EQ(app.rows("SELECT screen_pos_x, screen_pos_y FROM exhibit_plus_tpoints"), rows);

  // The same point can be saved again once the column holds text. Positions are not limited to the
  // range 0 to 1, so 7.5 and -3 are stored unchanged in both places.
  app.sql("UPDATE exhibits SET config_json = '{}'");
  ASSERT_TRUE(save_tpoint_screen_pos(app.db(), id, "p", 7.5, -3));
  EXPECT_EQ(app.rows("SELECT screen_pos_x, screen_pos_y FROM exhibit_plus_tpoints"), Json::parse("[[7.5,-3.0]]"));
  EXPECT_EQ(app.value("SELECT config_json FROM exhibits"),
            R"({"plus_tpoints":{"p":{"screenPos":{"x":7.5,"y":-3.0}}}})");
}

}  // namespace
}  // namespace pvq::catalogue
