// The page's stream writes (bounded per window, abandoned with their page), the sweep of
// temporary files that killed writes left, and reply streams of files cut while served.
#include "shell/logic/page_streams.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "fixture.hpp"
#include "shell/logic/bounded_stream.hpp"

namespace pvq::shell {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(PageStreams, OpenWritesAreCappedPerWindowAndDroppedWithTheirPage) {
  test::TempTree tree;
  fs::path dir = tree.dir("out");
  PageStreams streams;
  std::vector<std::uint64_t> handles;
  for (std::size_t i = 0; i < PageStreams::kMaxPerWindow; ++i) {
    auto h = streams.open(1, dir / ("f" + std::to_string(i)));
    ASSERT_TRUE(h) << h.error();
    handles.push_back(*h);
  }
  auto refused = streams.open(1, dir / "one-more");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), too_many_streams_text());
  // Another window has its own allowance.
  auto other = streams.open(2, dir / "other");
  ASSERT_TRUE(other);
  EXPECT_EQ(names_in(dir).size(), PageStreams::kMaxPerWindow + 1);  // the temporary files

  // A handle belongs to its window only.
  EXPECT_FALSE(streams.find(*other, 1, false));
  // Closing one makes room again.
  auto s = streams.find(handles[0], 1, /*take=*/true);
  ASSERT_TRUE(s);
  ASSERT_TRUE(commit_temp(s->fd, s->temp, s->target));
  EXPECT_TRUE(streams.open(1, dir / "again"));

  // The page left: every temporary file of that window goes, the other window's stays.
  streams.drop_window(1);
  EXPECT_EQ(streams.open_count(1), 0u);
  EXPECT_EQ(streams.open_count(2), 1u);
  auto left = names_in(dir);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.begin()->starts_with(".other.pvq-")) << *left.begin();
  EXPECT_EQ(*left.rbegin(), "f0");
}

TEST(PageStreams, TempNames) {
  struct Case {
    std::string name;
    bool ours;
  } cases[] = {
      {".model.glb.pvq-a1B2c3", true}, {".x.pvq-000000", true},    {".pvq-a1B2c3", false},
      {"model.glb.pvq-a1B2c3", false}, {".x.pvq-a1B2c", false},    {".x.pvq-a1B2c3d", false},
      {".x.pvq-a1B2c!", false},        {".app.log.a1B2c3", false}, {".x.pvq_a1B2c3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_temp_name(c.name), c.ours) << c.name;
  // What make_temp_beside makes is recognised.
  test::TempTree tree;
  auto t = make_temp_beside(tree.root() / "target.bin");
  ASSERT_TRUE(t);
  ::close(t->first);
  EXPECT_TRUE(is_page_temp_name(t->second.filename().string())) << t->second;
}

TEST(PageStreams, SweepRemovesOnlyStaleTempsOfOurs) {
  test::TempTree tree;
  auto now = fs::file_time_type::clock::now();
  auto stale = [&](const fs::path& p) {
    fs::last_write_time(p, now - std::chrono::hours(2));
    return p;
  };
  fs::path a = stale(tree.file("data/sitepack/ex/.m.glb.pvq-Ab12Cd"));
  fs::path b = stale(tree.file("data/.note.txt.pvq-zz99ZZ"));
  fs::path fresh = tree.file("data/.busy.bin.pvq-Qw12Er");  // another instance may be writing it
  fs::path kept[] = {stale(tree.file("data/sitepack/ex/m.glb")), stale(tree.file("data/.app.log.Ab12Cd")),
                     stale(tree.file("data/.x.pvq-short")), stale(tree.file("elsewhere/.m.glb.pvq-Ab12Cd"))};
  // A link into another folder is not followed.
  tree.link("data/link", (tree.root() / "elsewhere").string());

  EXPECT_EQ(sweep_page_temps({tree.root() / "data", tree.root() / "missing"}, now - std::chrono::minutes(10)), 2u);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(fresh));
  for (const auto& k : kept) EXPECT_TRUE(fs::exists(k)) << k;
}

// A file cut while it is served must end its reply as an error, not as a short success.
TEST(BoundedStream, EndsWithAnErrorWhenTheFileIsShorterThanAnnounced) {
  struct Case {
    std::string data;
    std::uint64_t limit;
    std::string read;
    bool error;
  } cases[] = {
      {"0123456789", 4, "0123", false},
      {"0123456789", 10, "0123456789", false},
      {"01234", 10, "01234", true},
      {"", 3, "", true},
  };
  for (const auto& c : cases) {
    GBytes* bytes = g_bytes_new(c.data.data(), c.data.size());
    GInputStream* base = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    GInputStream* s = bounded_stream_new(base, c.limit);
    g_object_unref(base);
    std::string got;
    GError* err = nullptr;
    char buf[3];
    for (;;) {
      gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, c.read) << c.data << "/" << c.limit;
    EXPECT_EQ(err != nullptr, c.error) << c.data << "/" << c.limit;
    if (err) {
      EXPECT_TRUE(g_error_matches(err, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) << err->message;
    }
    g_clear_error(&err);
    g_object_unref(s);
  }
}

}  // namespace
}  // namespace pvq::shell
