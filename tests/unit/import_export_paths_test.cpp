// Path comparison by components, the walker, the media-path rewrite and the size rounding.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "import_export/migration.hpp"
#include "import_export/path_compare.hpp"
#include "import_export/walk.hpp"
#include "import_export_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq::import_export;
using pvq::test::TempDir;
using pvq::test::write_file;

// `same` holds in both directions, while `a_inside_b` is directed: it asks whether `a` lies in
// `b`. A path counts as inside itself, so rows with `same` true also have `a_inside_b` true.
struct PathPair {
  const char* a;
  const char* b;
  bool same;
  bool a_inside_b;
};

TEST(PathCompare, ComponentsAsWritten) {
  // Repeated and trailing separators and later "." parts drop out, and a backslash equals a slash.
  // A leading "." still counts, so "./a" differs from "a". Case is ignored for the drive letter
  // alone. Whole components are compared, which keeps "/data/sitepack2" out of "/data/sitepack"
  // despite the shared text.
  const PathPair cases[] = {
      {"/data/sitepack", "/data/sitepack", true, true},
      {"/data/sitepack/", "/data/sitepack", true, true},
      {"/data//sitepack", "/data/sitepack", true, true},
      {"/data/./sitepack/.", "/data/sitepack", true, true},
      {"\\data\\sitepack", "/data/sitepack", true, true},
      {"C:\\Show\\Data", "c:/Show/Data/", true, true},
      {"C:\\Show\\Data", "C:\\show\\data", false, false},
      {"D:\\Show", "C:\\Show", false, false},
      {"./a", "a", false, false},
      {"/data/sitepack2", "/data/sitepack", false, false},
      {"/data/sitepack/exhibit_1", "/data/sitepack", false, true},
      {"C:\\a\\b\\", "c:/a", false, true},
      {"/data", "/data/sitepack", false, false},
      {"a/b", "/a", false, false},
      {"/data/sitepack/../x", "/data/sitepack", false, true},  // as written, never made canonical
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
    // The swapped call pins symmetry; containment gets no such check because it holds one way only
    // for a real subfolder.
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " vs " << c.a;
    EXPECT_EQ(path_inside(c.a, c.b), c.a_inside_b) << c.a << " inside " << c.b;
  }
}

TEST(PathCompare, TextAfterBaseAndLastName) {
  // An empty string means the path equals the base, and nullopt means it is not below it. The
  // remainder keeps its own separators, so "projects\show1" stays with a backslash, but trailing
  // ones are cut.
  const std::tuple<const char*, const char*, std::optional<std::string>> after[] = {
      {"/data/projects/show1/", "/data", "projects/show1"},
      {"/data\\projects\\show1\\", "/data/", "projects\\show1"},
      {"/data", "/data/", ""},
      {"/data//", "/data", ""},
      {"C:\\Data\\x", "c:/data", std::nullopt},
      {"c:\\Data\\x", "C:/Data", "x"},
      {"/other/x", "/data", std::nullopt},
  };
  for (const auto& [path, base, want] : after) EXPECT_EQ(text_after(path, base), want) << path << " after " << base;

  // Trailing separators and a final "." are skipped to reach the name. A bare drive, a root, a
  // final ".." or an empty path yields nullopt.
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"/data/show", "show"}, {"/data/show/", "show"}, {"E:\\show\\", "show"}, {"/data/show/.", "show"},
      {"D:\\", std::nullopt}, {"D:", std::nullopt},    {"/", std::nullopt},    {"/data/..", std::nullopt},
      {".", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [path, want] : names) EXPECT_EQ(last_name(path), want) << path;
}

TEST(PathCompare, SamePlaceThroughLinks) {
  TempDir t;
  fs::create_directories(t.path() / "real" / "sub");
  fs::create_directory_symlink(t.path() / "real", t.path() / "link");
  EXPECT_TRUE(same_place(t.path() / "link", t.path() / "real"));
  // "new" does not exist, so containment must work for a target not yet created, with the link in
  // its existing part resolved.
  EXPECT_TRUE(place_inside(t.path() / "link" / "sub" / "new", t.path() / "real"));
  EXPECT_FALSE(place_inside(t.path() / "realx", t.path() / "real"));
  // The explicit length 3 keeps the embedded NUL in the string. Handled as a C string it would end
  // after "a" and wrongly match.
  EXPECT_FALSE(same_place(std::string("a\0b", 3), "a"));
}

TEST(MediaPathRewrite, LeadingOccurrenceOnly) {
  // The fields are old path, new path, old folder name and new folder name. Here the names come
  // out as "sitepack" and "show", so a media path may start with either the full old path or
  // "/sitepack".
  PathRewrite rw{"/data/sitepack", "/mnt/show", rewrite_folder_name("/data/sitepack"),
                 rewrite_folder_name("/mnt/show")};
  // Only the prefix changes: in "/sitepack/a/sitepack/b.png" the second "sitepack" stays. The
  // match needs the leading slash, exact case and a component boundary; anything else passes
  // through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/sitepack/exhibit_1/model.glb", "/show/exhibit_1/model.glb"},
      {"/sitepack/a/sitepack/b.png", "/show/a/sitepack/b.png"},
      {"/other/x.png", "/other/x.png"},
      {"/data/sitepack/e/m.glb", "/mnt/show/e/m.glb"},
      {"/data/sitepack/e/data/sitepack/m.glb", "/mnt/show/e/data/sitepack/m.glb"},
      {"/data/sitepackage/m.glb", "/data/sitepackage/m.glb"},  // another folder, not below the old one
      {"/data/sitepack", "/mnt/show"},
      {"sitepack/x.png", "sitepack/x.png"},
      {"/SITEPACK/x.png", "/SITEPACK/x.png"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(rewrite_media_path(in, rw), want) << in;

  // With equal folder names the short form maps to itself, even though the full paths differ.
  PathRewrite same_name{"/a/sitepack", "/b/sitepack", "sitepack", "sitepack"};
  EXPECT_EQ(rewrite_media_path("/sitepack/e/m.glb", same_name), "/sitepack/e/m.glb");

  // A drive root or a root has no last name: "sitepack" stands in for it.
  PathRewrite from_root{"D:\\", "E:\\show", rewrite_folder_name("D:\\"), rewrite_folder_name("E:\\show\\")};
  EXPECT_EQ(from_root.old_folder, "sitepack");
  EXPECT_EQ(rewrite_media_path("/sitepack/e/m.glb", from_root), "/show/e/m.glb");
  EXPECT_EQ(rewrite_folder_name("/"), "sitepack");
}

TEST(MigrationPreviewSize, MebibytesToTwoDecimals) {
  // Bytes are divided by 1048576 and rounded to the nearest hundredth. The step from 0.0 to 0.01
  // falls at 5242.88 bytes, so 5242 gives 0.0 and 5243 gives 0.01.
  const std::pair<std::uint64_t, double> cases[] = {
      {1000000, 0.95}, {1572864, 1.5}, {5242880, 5.0}, {0, 0.0}, {5243, 0.01}, {5242, 0.0}, {10485, 0.01},
  };
  for (const auto& [bytes, mb] : cases) EXPECT_DOUBLE_EQ(total_size_mb(bytes), mb) << bytes;
}

struct Seen {
  std::string relative;
  EntryKind kind;
};

std::vector<Seen> walk_all(const fs::path& root) {
  std::vector<Seen> out;
  // Each entry is copied out as it is reported, with forward slashes, so the tests can look names
  // up by plain text.
  auto r = walk_tree(root, [&](const WalkEntry& e) { out.push_back({e.relative.generic_string(), e.kind}); });
  EXPECT_TRUE(r) << r.error();
  return out;
}

TEST(Walker, PreOrderLinksReportedNotFollowed) {
  TempDir t;
  fs::path root = t.path() / "root";
  write_file(root / "a" / "b" / "f.txt", "x");
  fs::create_directories(root / "empty");
  write_file(t.path() / "outside" / "o.txt", "o");
  // The target lies outside the root, so following this link would show up as "a/dirlink/o.txt".
  fs::create_directory_symlink(t.path() / "outside", root / "a" / "dirlink");
  fs::create_symlink(root / "a" / "b" / "f.txt", root / "filelink");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0644), 0);

  auto seen = walk_all(root);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].relative, "");
  EXPECT_EQ(seen[0].kind, EntryKind::Directory);
  // Maps each name to its position in the walk. Looking up an absent name with [] gives 0, the
  // root's Directory entry, so the kind checks below fail for it.
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < seen.size(); ++i) at[seen[i].relative] = i;
  // The eight are the root itself, a, a/b, a/b/f.txt, a/dirlink, empty, filelink and pipe.
  EXPECT_EQ(seen.size(), 8u);
  // Only parent before child is checked; the order among siblings is left open.
  EXPECT_LT(at["a"], at["a/b"]);
  EXPECT_LT(at["a/b"], at["a/b/f.txt"]);
  EXPECT_EQ(seen[at["a/dirlink"]].kind, EntryKind::Link);
  EXPECT_EQ(seen[at["filelink"]].kind, EntryKind::Link);
  EXPECT_EQ(seen[at["pipe"]].kind, EntryKind::Special);
  EXPECT_EQ(seen[at["a/b/f.txt"]].kind, EntryKind::File);
  // Uses count because [] would insert the name it is looking for.
  EXPECT_EQ(at.count("a/dirlink/o.txt"), 0u);

  // A root that is a link is followed.
  fs::create_directory_symlink(root, t.path() / "rootlink");
  EXPECT_EQ(walk_all(t.path() / "rootlink").size(), seen.size());
  // A file as root is the only entry.
  auto single = walk_all(root / "a" / "b" / "f.txt");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].kind, EntryKind::File);
}

TEST(Walker, UnlistableFolderEndsWithItsPath) {
  TempDir t;
  fs::path root = t.path() / "root";
  write_file(root / "ok" / "f.txt", "x");
  fs::create_directories(root / "locked");
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "ok").c_str(), 0755);
  ::chmod((root / "locked").c_str(), 0700);
  // Mode 0700 shuts out everyone but the owner, and root bypasses mode bits, so the walk has to
  // run under another identity for the listing to fail.
  std::string got = pvq::test::as_unprivileged([&] {
    auto r = walk_tree(root, [](const WalkEntry&) {});
    return r ? std::string("no error") : r.error();
  });
  // The message must name the folder that could not be listed, not the root the walk began at.
  EXPECT_EQ(got, "IO error for operation on " + (root / "locked").string() + ": Permission denied (os error 13)");
  // A missing root is an error, not an empty walk.
  auto missing = walk_tree(t.path() / "missing", [](const WalkEntry&) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "IO error for operation on " + (t.path() / "missing").string() +
                                 ": No such file or directory (os error 2)");
}

}  // namespace
