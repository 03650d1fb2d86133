// The local-file protocol: which URLs are served, and the Range replies video seeking needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.hpp"
#include "shell/logic/http.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {
namespace {

using test::TempTree;

// Builds a small folder tree, allows one folder of it, and asks serve_asset for paths inside and
// outside. The reply is then checked for status, headers and the bytes it would deliver. The scope
// decides first whether a path may be seen at all, and a Range header matters only for a file that
// passes. The last test checks parse_range alone, without files.
constexpr std::string_view kOrigin = "pvq://localhost";

// A reply holds either inline text or an open file with an offset and a length. Reading at the
// offset leaves the file position alone, and the result is cut to the bytes actually read, so a
// length reaching past the end shows up as a mismatch.
std::string body_of(const Response& r) {
  if (r.fd < 0) return r.body;
  std::string out(r.length, '\0');
  auto n = ::pread(r.fd, out.data(), out.size(), static_cast<off_t>(r.offset));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// URL path of a local path, encoded the way the page's convertFileSrc does it.
std::string url_path(const std::filesystem::path& p) {
  // serve_asset takes the path alone, so the scheme and host are cut off.
  return asset_url_for(p).substr(std::string_view("asset://localhost").size());
}

// Only data/sitepack is allowed. Around it stand a folder whose name merely begins the same, a
// database beside it, and links leading both out and back in.
class AssetProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("data/sitepack/ex 1/模型.glb", "0123456789");
    tree.dir("data/sitepack/ex 1/sub");
    tree.file("data/sitepack2/secret.png", "twin");
    tree.file("data/pvq.db", "db");
    tree.file("outside/secret.txt", "secret");
    // A relative link is resolved from the folder that holds it, so two steps up from
    // data/sitepack is the tree's root.
    tree.link("data/sitepack/link_out", "../../outside/secret.txt");
    tree.link("data/sitepack/dir_out", "../../outside");
    tree.link("data/sitepack/link_in", "ex 1/模型.glb");
    // Given with a trailing separator, as a caller may.
    scope.allow_dir(tree.root().string() + "/data/sitepack/");
  }
  TempTree tree;
  AssetScope scope;
};

// 403 means the path is malformed or leads out of the allowed folder once dots and links are
// resolved; 404 means it lies inside but names no regular file. Keeping them apart this way tells
// the page nothing about what exists elsewhere.
TEST_F(AssetProtocol, ServesOnlyFilesInsideTheAllowedFolders) {
  const std::string site = url_path(tree.root() / "data/sitepack");
  const std::string root = url_path(tree.root());
  struct Case {
    std::string name, path;
    int status;
  } cases[] = {
      {"file inside, encoded segments", site + "/ex%201/%E6%A8%A1%E5%9E%8B.glb", 200},
      {"symlink staying inside", site + "/link_in", 200},
      {"dot-dot out to a sibling", site + "/../sitepack2/secret.png", 403},
      {"encoded dot-dot", site + "/%2e%2e/sitepack2/secret.png", 403},
      {"encoded dot-dot up to the database", site + "/ex%201/%2E%2E/%2E%2E/pvq.db", 403},
      {"prefix twin folder", root + "/data/sitepack2/secret.png", 403},
      {"symlink to a file outside", site + "/link_out", 403},
      {"file under a symlinked folder outside", site + "/dir_out/secret.txt", 403},
      {"encoded separator inside a segment", site + "/ex%201%2F%E6%A8%A1%E5%9E%8B.glb", 403},
      {"encoded NUL", site + "/ex%201/%E6%A8%A1%E5%9E%8B.glb%00", 403},
      {"malformed escape", site + "/ex%zz", 403},
      {"file with a trailing separator", site + "/ex%201/%E6%A8%A1%E5%9E%8B.glb/", 404},
      {"folder", site + "/ex%201/sub/", 404},
      {"missing file inside", site + "/ex%201/missing.glb", 404},
      // Outside the scope a missing file looks like any refused one.
      {"missing file outside", root + "/outside/missing.txt", 403},
      {"the allowed folder's parent", root + "/data/pvq.db", 403},
      {"relative path", "ex%201/%E6%A8%A1%E5%9E%8B.glb", 403},
  };
  for (const auto& c : cases) {
    // The empty text stands for a request without a Range header.
    Response r = serve_asset(scope, c.path, "", kOrigin);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << c.path;
    // Every reply, refusals included, is readable by the page origin and never cached.
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr) << c.name;
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin) << c.name;
    ASSERT_NE(r.header("Cache-Control"), nullptr) << c.name;
    EXPECT_EQ(*r.header("Cache-Control"), "no-store") << c.name;
    if (c.status != 200) {
      // A refusal must not hand over an open file.
      EXPECT_LT(r.fd, 0) << c.name;
    }
  }
}

TEST_F(AssetProtocol, WholeFileReplyCarriesTypeLengthAndBytes) {
  Response r = serve_asset(scope, url_path(tree.root() / "data/sitepack/ex 1/模型.glb"), "", kOrigin);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "model/gltf-binary");
  EXPECT_EQ(*r.header("Content-Length"), "10");
  EXPECT_EQ(*r.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(body_of(r), "0123456789");
}

// For the 10 byte file a range is clamped to the last byte, 9: asking for 8-100 yields bytes 8 and
// 9. Starting at 10 is past the end and gives 416, while a malformed or multiple range is ignored
// and gives the whole file with 200.
TEST_F(AssetProtocol, RangeRequestsGetPartialReplies) {
  const std::string path = url_path(tree.root() / "data/sitepack/ex 1/模型.glb");
  struct Case {
    std::string range;
    int status;
    std::string content_range, body;
  } cases[] = {
      {"bytes=2-5", 206, "bytes 2-5/10", "2345"}, {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},   {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=0-0", 206, "bytes 0-0/10", "0"},    {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},        {"bytes=5-2", 200, "", "0123456789"},  // malformed: ignored
      {"bytes=0-1,4-5", 200, "", "0123456789"},  // several ranges: the whole file
  };
  for (const auto& c : cases) {
    Response r = serve_asset(scope, path, c.range, kOrigin);
    EXPECT_EQ(r.status, c.status) << c.range;
    // The header is absent from a whole reply, which the table writes as empty text.
    const std::string* cr = r.header("Content-Range");
    EXPECT_EQ(cr ? *cr : "", c.content_range) << c.range;
    EXPECT_EQ(body_of(r), c.body) << c.range;
    if (r.status == 206) {
      // The length is that of the part sent, 4 for bytes 2-5, and not the file's 10.
      EXPECT_EQ(*r.header("Content-Length"), std::to_string(c.body.size())) << c.range;
    }
  }
}

TEST_F(AssetProtocol, SinglePickedFileOpensOnlyThatFile) {
  // This file exists, so its refusal below comes from the scope, which was given its neighbour and
  // not the folder.
  tree.file("outside/other.txt", "other");
  scope.allow_file(tree.root() / "outside/secret.txt");
  EXPECT_EQ(serve_asset(scope, url_path(tree.root() / "outside/secret.txt"), "", kOrigin).status, 200);
  EXPECT_EQ(serve_asset(scope, url_path(tree.root() / "outside/other.txt"), "", kOrigin).status, 403);
}

// Whole means the header is ignored, Unsatisfiable that it is well formed but selects nothing. A
// suffix longer than the file starts at 0, so the last 5000 of 1000 bytes are 0 to 999. In an
// empty file even a range from 0 selects nothing.
TEST(RangeHeader, ParsesSingleByteRanges) {
  struct Case {
    std::string header;
    std::uint64_t size;
    RangeSpec::Kind kind;
    std::uint64_t first, last;
  } cases[] = {
      {"bytes=0-99", 1000, RangeSpec::Partial, 0, 99},
      {"BYTES=1-2", 10, RangeSpec::Partial, 1, 2},
      {"  bytes = 1 - 2 ", 10, RangeSpec::Whole, 0, 0},  // "bytes =" is not the unit
      {"bytes= 3 - 4", 10, RangeSpec::Partial, 3, 4},
      {"bytes=500-", 1000, RangeSpec::Partial, 500, 999},
      {"bytes=-1", 1000, RangeSpec::Partial, 999, 999},
      {"bytes=-5000", 1000, RangeSpec::Partial, 0, 999},
      {"bytes=1000-", 1000, RangeSpec::Unsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeSpec::Unsatisfiable, 0, 0},
      {"bytes=-", 1000, RangeSpec::Whole, 0, 0},
      {"bytes=x-1", 1000, RangeSpec::Whole, 0, 0},
      {"bytes=1-x", 1000, RangeSpec::Whole, 0, 0},
      {"bytes=18446744073709551616-", 1000, RangeSpec::Whole, 0, 0},  // overflows u64
      {"items=0-1", 1000, RangeSpec::Whole, 0, 0},
      {"bytes=0-1, 5-6", 1000, RangeSpec::Whole, 0, 0},
  };
  for (const auto& c : cases) {
    RangeSpec r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The bounds have meaning only for a partial range; the zeros in the other rows are fillers
    // and are not compared.
    if (c.kind == RangeSpec::Partial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

}  // namespace
}  // namespace pvq::shell
