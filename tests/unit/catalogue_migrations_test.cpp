/*
 * Fills a database with rows in the old form, runs the start-up again and checks what the data
 * migrations leave behind. LegacyDb inserts the rows by SQL, start() opens the same file on a
 * second connection, and rows() and value() read the outcome through the fixture's first one. One
 * migration spreads config_json over columns and child tables for exhibits whose plus_mode is
 * NULL; the other copies label sizes from the document to existing point rows. SQL triggers make
 * chosen writes fail or record them, which shows where each transaction begins and ends.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/modules.hpp"
#include "catalogue/catalogue.hpp"
#include "catalogue_support.hpp"

namespace pvq::catalogue {
namespace {

// A database of an older version: rows written by SQL, then the program starts again.
struct LegacyDb : test::CatalogueApp {
  // One start: the schema set-up with both data migrations, on a connection of its own.
  std::string start() {
    // An empty string means success, so a test compares the outcome with "" or with the exact
    // error text. The connection closes on return and only its effect on the file remains.
    auto c = init_database(data / "pvq.db", pvq::app::modules().migrations);
    return c ? std::string() : c.error().message;
  }
  void legacy(std::int64_t id, const std::string& config_sql) {
    // config_sql is pasted in as an SQL expression, so callers bring their own quotes. The UPDATE
    // sets plus_mode to NULL, the mark by which the migration picks a row. The fixed old
    // updated_at lets a test see that migrating does not touch it.
    sql(
        fmt::format("INSERT INTO exhibits (id, project_name, config_json, updated_at) VALUES ({0}, 'e{0}', {1}, "
                    "'2001-01-01 00:00:00'); UPDATE exhibits SET plus_mode = NULL WHERE id = {0}",
                    id, config_sql));
  }
};

// Ends in "id = " so that a test appends the id. rows() gives values by position, so a change of
// order here must be made in the expected arrays too.
const std::string kColumns =
    "SELECT display_name, title_name, plus_mode, hdr_map, sao_enabled, bloom_enabled, anim_mode, intro_text, "
    "intro_audio, intro_mode, config_json, updated_at FROM exhibits WHERE id = ";

TEST(LegacyMigration, FillsColumnsOnceFromTheStoredDocument) {
  LegacyDb db;
  db.legacy(1, "'{}'");
  db.legacy(2, "'[1,2]'");
  db.legacy(3, "'{not json'");
  db.legacy(4, R"sql('{"name":"N","title_name":true,"plus":true,"hdrmap":"h.jpg","sao":{"stu":false},"bloom":true,
                      "anim":{"mode":"once"},"intro":{"text":"t","audio":"a.mp3","mode":"loop"}}')sql");
  // Both rows already have a plus_mode and must stay as they are although their documents
  // disagree: row 5 keeps a null display_name despite the name "x", row 6 keeps 1 despite
  // "plus":false.
  db.sql(
      "INSERT INTO exhibits (id, project_name, config_json, plus_mode) VALUES (5, 'kept0', '{\"name\":\"x\"}', 0),"
      " (6, 'kept1', '{\"plus\":false}', 1)");
  ASSERT_EQ(db.start(), "");

  // An empty document yields the defaults: sao and bloom on, animation "loop", intro "once".
  EXPECT_EQ(db.rows(kColumns + "1")[0],
            Json::parse(R"(["",0,0,"",1,1,"loop","","","once","{}","2001-01-01 00:00:00"])"));
  // A document that parses but is not an object gets the same defaults as an empty one.
  EXPECT_EQ(db.rows(kColumns + "2")[0],
            Json::parse(R"(["",0,0,"",1,1,"loop","","","once","[1,2]","2001-01-01 00:00:00"])"));
  // Text that does not parse leaves the row unmigrated, and the start still succeeds.
  EXPECT_EQ(db.value("SELECT plus_mode FROM exhibits WHERE id = 3"), nullptr);
  EXPECT_EQ(db.rows(kColumns + "4")[0][0], "N");
  EXPECT_EQ(db.rows("SELECT title_name, plus_mode, hdr_map, sao_enabled, bloom_enabled, anim_mode, intro_text, "
                    "intro_audio, intro_mode FROM exhibits WHERE id = 4")[0],
            Json::parse(R"([1,1,"h.jpg",0,1,"once","t","a.mp3","loop"])"));
  EXPECT_EQ(db.rows("SELECT display_name, plus_mode FROM exhibits WHERE id IN (5, 6) ORDER BY id"),
            Json::parse(R"([[null,0],[null,1]])"));
  for (const char* table : {"exhibit_plus_anim", "exhibit_plus_tpoints", "exhibit_plus_buttons", "exhibit_images"})
    EXPECT_EQ(db.value(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;

  // Migrated rows are not selected again; the unparsable one is skipped again without failing.
  db.sql("UPDATE exhibits SET config_json = '{\"name\":\"later\"}' WHERE id = 1");
  ASSERT_EQ(db.start(), "");
  // Row 1 got plus_mode 0 in the first start, so the new name in its document is not read.
  EXPECT_EQ(db.value("SELECT display_name FROM exhibits WHERE id = 1"), "");
  EXPECT_EQ(db.value("SELECT plus_mode FROM exhibits WHERE id = 3"), nullptr);
}

TEST(LegacyMigration, ChildRowsBesideExistingOnes) {
  LegacyDb db;
  db.legacy(1, R"sql('{"plus_tpoints":{"b":{"labelFontSize":12.5,"videoPos":{"y":40}},"a":{"labelFontSize":5.4},
                                         "c":{"labelFontSize":48.5}},
                        "buttons":{"Play":{"video":"v.mp4","mode":"loop"}},
                        "im":["x.jpg",5,{"path":"y.mp4"}],
                        "plus_anim":{"fps":25,"spite":[1,2,3,4],"idel":[5,6]}}')sql");
  // Each child table gets a row beforehand, to show which tables add to existing rows and which
  // replace them.
  db.sql(R"sql(INSERT INTO exhibit_plus_buttons (exhibit_id, label, sort_order) VALUES (1, 'Old', 3);
               INSERT INTO exhibit_images (exhibit_id, file_name, sort_order) VALUES (1, 'old.jpg', 7);
               INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, name, sort_order) VALUES (1, 'a', 'old', 9);
               INSERT INTO exhibit_plus_anim (exhibit_id, fps) VALUES (1, 12))sql");
  ASSERT_EQ(db.start(), "");
  // Sizes are rounded and held within 6 to 48: 12.5 gives 13, 5.4 gives 6 and 48.5 gives 48. The
  // earlier point 'a' loses its old name and its sort_order 9. A missing videoPos gives "0px".
  EXPECT_EQ(db.rows("SELECT point_key, name, label_font_size, video_pos_y, sort_order FROM exhibit_plus_tpoints "
                    "ORDER BY id"),
            Json::parse(R"([["a","",6,"0px",0],["b","",13,"40px",0],["c","",48,"0px",0]])"));
  EXPECT_EQ(db.rows("SELECT label, video, mode, sort_order FROM exhibit_plus_buttons ORDER BY id"),
            Json::parse(R"([["Old",null,"once",3],["Play","v.mp4","loop",0]])"));
  // The number 5 in the list is no image and is skipped, but it still uses up a position: y.mp4
  // gets sort_order 2, not 1.
  EXPECT_EQ(db.rows("SELECT file_name, item_type, sort_order FROM exhibit_images ORDER BY id"),
            Json::parse(R"([["old.jpg","image",7],["x.jpg","image",0],["y.mp4","video",2]])"));
  // Still one row: fps 12 became 25, spite_start is the first number of "spite" and idle_end the
  // last of "idel".
  EXPECT_EQ(db.rows("SELECT fps, spite_start, idle_end FROM exhibit_plus_anim"), Json::parse("[[25,1,6]]"));
}

TEST(LegacyMigration, ARowWhoseChildRowsFailStaysUnmigrated) {
  LegacyDb db;
  db.legacy(1, R"sql('{"name":"first","plus_tpoints":{"ok":{}}}')sql");
  db.legacy(2, R"sql('{"name":"second","plus_tpoints":{"a":{},"bad":{}},"buttons":{"B":{}}}')sql");
  db.sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON exhibit_plus_tpoints WHEN NEW.point_key = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  // The failing row ends the start, and the trigger's own message comes through unchanged.
  EXPECT_EQ(db.start(), "refused by trigger");
  // Each exhibit is its own transaction. Row 1 was finished before the failure and stays; row 2
  // keeps its NULLs, and its good point 'a' is gone as well.
  EXPECT_EQ(db.rows("SELECT id, display_name, plus_mode FROM exhibits ORDER BY id"),
            Json::parse(R"([[1,"first",0],[2,null,null]])"));
  EXPECT_EQ(db.rows("SELECT exhibit_id, point_key FROM exhibit_plus_tpoints"), Json::parse(R"([[1,"ok"]])"));
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM exhibit_plus_buttons"), 0);

  // The next start retries the row and migrates all of it.
  db.sql("DROP TRIGGER refuse");
  ASSERT_EQ(db.start(), "");
  EXPECT_EQ(db.rows("SELECT display_name, plus_mode FROM exhibits WHERE id = 2"), Json::parse(R"([["second",0]])"));
  EXPECT_EQ(db.rows("SELECT point_key FROM exhibit_plus_tpoints WHERE exhibit_id = 2 ORDER BY point_key"),
            Json::parse(R"([["a"],["bad"]])"));
}

TEST(LegacyMigration, AConfigurationThatIsNotTextStopsTheStart) {
  LegacyDb db;
  db.legacy(1, "'{}'");
  db.sql("INSERT INTO exhibits (id, project_name, config_json, plus_mode) VALUES (2, 'n', X'7B7D', NULL)");
  // The index in the message counts from 0, so config_json is the second column of the migration's
  // query.
  EXPECT_EQ(db.start(), "Invalid column type Blob at index: 1, name: config_json");
  EXPECT_EQ(db.value("SELECT plus_mode FROM exhibits WHERE id = 1"), nullptr);  // nothing written before the read
}

TEST(LabelSizeBackfill, DocumentSizesWinAndOnlyChangedPointsAreWritten) {
  LegacyDb db;
  // plus_mode is 1 throughout, so only the size back-fill acts. 'p' goes from 16 to 20 and 'r'
  // from 9 to 13 (12.5 rounded). 'q' holds a text, 's' no size and 't' no object, so they keep
  // their sizes; 'ghost' has no row and gets none. Exhibits 2 and 3 have documents without usable
  // points.
  db.sql(R"sql(INSERT INTO exhibits (id, project_name, config_json, plus_mode) VALUES
      (1, 'a', '{"plus_tpoints":{"p":{"labelFontSize":20},"q":{"labelFontSize":"14"},"r":{"labelFontSize":12.5},
                                  "s":{},"t":5,"ghost":{"labelFontSize":30}}}', 1),
      (2, 'b', '{oops', 1),
      (3, 'c', '{"plus_tpoints":[1]}', 1);
    INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, label_font_size) VALUES
      (1, 'p', 16), (1, 'q', 11), (1, 'r', 9), (1, 's', 8), (1, 't', 7), (2, 'p', 5), (3, 'p', 5);
    CREATE TABLE writes (point_key TEXT);
    CREATE TRIGGER count_writes AFTER UPDATE ON exhibit_plus_tpoints BEGIN INSERT INTO writes VALUES (NEW.point_key); END)sql");
  ASSERT_EQ(db.start(), "");
  EXPECT_EQ(db.rows("SELECT exhibit_id, point_key, label_font_size FROM exhibit_plus_tpoints ORDER BY exhibit_id, "
                    "point_key"),
            Json::parse(R"([[1,"p",20],[1,"q",11],[1,"r",13],[1,"s",8],[1,"t",7],[2,"p",5],[3,"p",5]])"));
  EXPECT_EQ(db.rows("SELECT point_key FROM writes ORDER BY point_key"), Json::parse(R"([["p"],["r"]])"));

  // A start with nothing to change writes nothing.
  db.sql("DELETE FROM writes");
  ASSERT_EQ(db.start(), "");
  EXPECT_EQ(db.value("SELECT COUNT(*) FROM writes"), 0);

  // The back-fill is one transaction: a failure keeps every earlier size as it was.
  db.sql(R"sql(UPDATE exhibit_plus_tpoints SET label_font_size = 40 WHERE exhibit_id = 1 AND point_key = 'p';
               UPDATE exhibit_plus_tpoints SET label_font_size = 40 WHERE exhibit_id = 1 AND point_key = 'r';
               CREATE TRIGGER refuse BEFORE UPDATE ON exhibit_plus_tpoints WHEN NEW.point_key = 'r'
               BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END)sql");
  // The trigger was created after both updates to 40, so it refuses only the back-fill's write to
  // 'r'. 'p' must stay at 40 and not return to 20.
  EXPECT_EQ(db.start(), "refused by trigger");
  EXPECT_EQ(db.rows("SELECT label_font_size FROM exhibit_plus_tpoints WHERE exhibit_id = 1 AND point_key IN ('p', "
                    "'r') ORDER BY point_key"),
            Json::parse("[[40],[40]]"));
}

}  // namespace
}  // namespace pvq::catalogue
