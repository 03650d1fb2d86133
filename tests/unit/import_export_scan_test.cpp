// Folders copied into sitepack by hand, recorded by the folder scan.
#include <gtest/gtest.h>

#include "import_export/folder_scan.hpp"
#include "import_export_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq;
using namespace pvq::import_export;
using test::write_file;

// Fixture for the scan tests. Exhibits come from the folders directly in sitepack, backgrounds
// from those in its .环境 folder.
struct ScanTest : ::testing::Test {
  test::CatalogueApp app;
  fs::path sitepack = app.data / "sitepack";
  fs::path env = sitepack / ".环境";

  // Files below `root`, by relative path and content.
  static void put(const fs::path& root, std::initializer_list<std::pair<const char*, const char*>> files) {
    for (const auto& [path, content] : files) write_file(root / path, content);
  }
  // Runs one scan and answers its counts as the Json type that counts() builds, so the two compare
  // directly. A failed scan is reported here and answers an empty Json, which lets the test go on
  // to its own comparison.
  Json scan() {
    auto r = scan_and_import(app.db(), app.paths());
    EXPECT_TRUE(r) << r.error();
    return r ? to_sorted(*r) : Json();
  }
  Json counts(std::int64_t exhibits, std::int64_t backgrounds) {
    return Json{{"imported_backgrounds", backgrounds}, {"imported_exhibits", exhibits}};
  }
  // Rows come back as arrays in column order, so tests pick by index: 0 description, 1 preview, 2
  // model, 3 video. An empty array means the folder was not recorded. The name goes into the SQL
  // as it is and must not hold a single quote.
  Json exhibit(const std::string& name) {
    return app.rows(
        "SELECT description, preview_path, model_path, video_path, item_type, audio_path, config_json, "
        "folder_name, include_in_loop FROM exhibits WHERE project_name = '" +
        name + "'");
  }
  // Two files in one folder; answers them in listing order.
  std::pair<std::string, std::string> pair_in(const fs::path& dir, const std::string& a, const std::string& b) {
    write_file(dir / a, "1");
    write_file(dir / b, "2");
    // The order of a listing is up to the file system, so it is looked up instead of assumed to be
    // alphabetical.
    auto names = test::listing(dir);
    auto first = std::find(names.begin(), names.end(), a) < std::find(names.begin(), names.end(), b) ? a : b;
    return {first, first == a ? b : a};
  }
};

TEST_F(ScanTest, NoMediaFolderWritesNothing) {
  fs::remove_all(sitepack);
  EXPECT_EQ(scan(), counts(0, 0));
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibits"), 0);
}

TEST_F(ScanTest, ExhibitFolders) {
  // A picture, a sound, a text and a JSON file together do not make an exhibit; it takes a model
  // or a video.
  for (auto f : {"p.png", "a.mp3", "d.txt", "c.json"}) write_file(sitepack / "no_media" / f, "x");
  // With both a model and a video the type is m3d, and without a model it is vd. Extensions match
  // in any case, but the name empty.mp4 is passed over only in this exact spelling, so Empty.webm
  // is taken. The .jpeg does not become a preview, and the JSON text is stored without being
  // parsed.
  put(sitepack, {{"both/m.glb", "g"},
                 {"both/v.mp4", "v"},
                 {"both/notes.txt", "说明"},
                 {"both/cfg.json", "{not parsed"},
                 {"both/pic.jpeg", "ignored"},
                 {"caps/Clip.MOV", "v"},
                 {"empty_only/empty.mp4", "v"},
                 {"Empty_taken/Empty.webm", "v"}});
  fs::create_directories(sitepack / "dir_named" / "inner.glb");  // counted by its name
  write_file(sitepack / ".hidden" / "m.glb", "g");
  test::make_fifo(sitepack / "pipe_txt" / "a.txt");  // never opened, so the scan cannot hang on it
  write_file(sitepack / "pipe_txt" / "m.glb", "g");

  // The five are both, caps, Empty_taken, dir_named and pipe_txt.
  EXPECT_EQ(scan(), counts(5, 0));
  EXPECT_EQ(exhibit("no_media"), Json::array());
  EXPECT_EQ(exhibit("both"), Json::parse(R"([["说明", "", "/sitepack/both/m.glb", "/sitepack/both/v.mp4", "m3d", "",
                                                "{not parsed", "both", 1]])"));
  EXPECT_EQ(exhibit("caps"), Json::parse(R"([["", "", "", "/sitepack/caps/Clip.MOV", "vd", "", "", "caps", 1]])"));
  EXPECT_EQ(exhibit("empty_only"), Json::array());
  EXPECT_EQ(exhibit("Empty_taken")[0][3], "/sitepack/Empty_taken/Empty.webm");
  EXPECT_EQ(exhibit("dir_named")[0][2], "/sitepack/dir_named/inner.glb");
  EXPECT_EQ(exhibit(".hidden"), Json::array());
  EXPECT_EQ(exhibit("pipe_txt")[0][0], "");

  // sort_order follows the listing among inserted folders only.
  std::vector<std::string> inserted;
  for (const auto& name : test::listing(sitepack))
    if (name == "both" || name == "caps" || name == "Empty_taken" || name == "dir_named" || name == "pipe_txt")
      inserted.push_back(name);
  // Skipped folders such as no_media use up no number, so the values run from 0 without gaps.
  for (std::size_t i = 0; i < inserted.size(); ++i)
    EXPECT_EQ(app.value("SELECT sort_order FROM exhibits WHERE project_name = '" + inserted[i] + "'"), i);

  EXPECT_EQ(scan(), counts(0, 0));  // a second run adds nothing
}

TEST_F(ScanTest, SeveralCandidatesPickByListingOrder) {
  auto [first_glb, last_glb] = pair_in(sitepack / "e", "a.glb", "b.glb");
  auto [first_png, last_png] = pair_in(sitepack / "e", "a.png", "b.png");
  // An unreadable description listed after a readable one leaves none.
  auto [first_txt, last_txt] = pair_in(sitepack / "e", "a.txt", "b.txt");
  // The listing order had to be known before deciding which file is the unreadable one, so the
  // contents are replaced only now.
  write_file(sitepack / "e" / first_txt, "readable");
  write_file(sitepack / "e" / last_txt, "\xff\xfe");
  EXPECT_EQ(scan(), counts(1, 0));
  auto row = exhibit("e")[0];
  // The rules differ by kind: the last model listed wins, but the first picture does.
  EXPECT_EQ(row[2], "/sitepack/e/" + last_glb);
  EXPECT_EQ(row[1], "/sitepack/e/" + first_png);
  EXPECT_EQ(row[0], "");
}

TEST_F(ScanTest, KnownFoldersArePassedOver) {
  // The first folder is known by its folder_name although the project is called Vase; the second
  // has no folder_name and is known by its project_name. Only "new" is added, which makes three
  // rows.
  app.sql("INSERT INTO exhibits (project_name, folder_name) VALUES ('Vase', 'exhibit_abcdefghijkl')");
  app.sql("INSERT INTO exhibits (project_name) VALUES ('named')");
  put(sitepack, {{"exhibit_abcdefghijkl/m.glb", "g"}, {"named/other.mp4", "v"}, {"new/m.glb", "g"}});
  EXPECT_EQ(scan(), counts(1, 0));
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibits"), 3);
}

TEST_F(ScanTest, RefusedInsertEndsTheRunKeepingEarlierRows) {
  put(sitepack, {{"a/m.glb", "g"}, {"b/m.glb", "g"}, {"c/m.glb", "g"}});
  auto names = test::listing(sitepack);
  // ABORT undoes only the refused statement, and its message becomes the error of the scan. The
  // trigger names the second folder in listing order, so exactly one row comes before it and the
  // third folder is never reached.
  app.sql("CREATE TRIGGER refuse BEFORE INSERT ON exhibits WHEN new.project_name = '" + names[1] +
          "' BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  auto r = scan_and_import(app.db(), app.paths());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "insert refused");
  EXPECT_EQ(app.rows("SELECT project_name, sort_order FROM exhibits"), Json::parse("[[\"" + names[0] + "\", 0]]"));
}

TEST_F(ScanTest, BackgroundFolders) {
  // A picture beside a video becomes its preview; a picture alone serves as both preview and
  // source. Neither .mov nor .webm counts for a background. Unlike for exhibits, a leading dot and
  // the name empty.mp4 are accepted, so the three are mixed, images and .dotted.
  put(env, {{"mixed/p.jpg", "i"},
            {"mixed/v.mp4", "v"},
            {"images/b.png", "i"},
            {"mov_only/v.mov", "v"},
            {"mov_only/w.webm", "v"},
            {".dotted/empty.mp4", "v"},
            {"loose.jpg", "not a folder"}});
  EXPECT_EQ(scan(), counts(0, 3));
  auto bg = [&](const std::string& name) {
    return app.rows("SELECT preview_path, src_path, item_type, reflection_hdri_path FROM backgrounds WHERE name = '" +
                    name + "'");
  };
  EXPECT_EQ(bg("mixed"),
            Json::parse(R"([["/sitepack/.环境/mixed/p.jpg", "/sitepack/.环境/mixed/v.mp4", "video", null]])"));
  EXPECT_EQ(bg("images"),
            Json::parse(R"([["/sitepack/.环境/images/b.png", "/sitepack/.环境/images/b.png", "img", null]])"));
  EXPECT_EQ(bg("mov_only"), Json::array());
  EXPECT_EQ(bg(".dotted"), Json::parse(R"([["", "/sitepack/.环境/.dotted/empty.mp4", "video", null]])"));
  EXPECT_EQ(scan(), counts(0, 0));
}

TEST_F(ScanTest, ListingFailureKeepsEarlierRows) {
  put(sitepack, {{"a/m.glb", "g"}, {"b/m.glb", "g"}, {"c/m.glb", "g"}});
  // Has to come before the chmod below, which it would otherwise undo. Dropping rights in the
  // child takes root, so the test needs to run as root.
  test::open_to_everyone(app.dir.path());
  auto names = test::listing(sitepack);
  ASSERT_EQ(names.size(), 3u);
  ::chmod((sitepack / names[2]).c_str(), 0700);  // root's own, unlistable for the scan below
  std::string got = test::as_unprivileged([&] {
    // The child opens its own connection, because an SQLite connection must not be carried across
    // a fork.
    auto c = db::Connection::open(app.data / "pvq.db");
    if (!c) return c.error().message;
    DbState state(std::move(*c));
    auto r = scan_and_import(state, app.paths());
    return r ? *r->dump() : r.error();
  });
  EXPECT_EQ(got, "Permission denied (os error 13)");
  // The unlistable folder is the last one listed, so the two before it were already recorded by
  // the child, which has ended by now.
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibits"), 2);
}

}  // namespace
