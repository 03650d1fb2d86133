// The page origin: files of the compiled-in table, decompressed, each with the security policy.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/settings.hpp"
#include "shell/logic/config.hpp"
#include "shell/logic/http.hpp"
#include "shell/page_files.hpp"

namespace pvq::shell {
namespace {

// Checks the replies of the page origin on two tables: a small one compressed here, with known
// contents and one deliberately wrong entry, and the one compiled into the program. The small
// table pins down status, type, body and policy for each kind of path. The compiled-in table is
// checked for agreement between the entry page and the configured policy, and for entries that are
// present, sorted and decompress to the expected kind of file.
constexpr std::string_view kCsp = "default-src 'self'; script-src 'self'";

// Compresses in one call. The variable n goes in as the buffer's capacity and comes back as the
// number of bytes written.
std::string brotli(const std::string& raw) {
  std::size_t n = BrotliEncoderMaxCompressedSize(raw.size()) + 16;
  std::string out(n, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const std::uint8_t*>(raw.data()), &n,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  // Cuts off the unused tail, because callers take the string's size as the length of the stream.
  out.resize(n);
  return out;
}

// Owns the bytes that its table points to: files holds plain pointers into the strings of packed.
// The object must therefore outlive any use of files, and a copy's table would still point into
// the original.
struct SmallTable {
  std::vector<std::string> raw = {"<!doctype html><title>x</title>", "console.log(1)", "<svg/>"};
  std::vector<std::string> packed;
  std::vector<PageFile> files;
  SmallTable() {
    // All strings are packed before any pointer is taken, since growing the vector moves them and
    // a short string keeps its bytes inside itself.
    for (const auto& r : raw) packed.push_back(brotli(r));
    auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // Sorted by path, as the generator writes it.
    files = {{"/assets/index-CwFR8jC1.js", u(packed[1]), packed[1].size(), raw[1].size()},
             // Claims more bytes than its stream holds.
             {"/corrupt.js", u(packed[1]), packed[1].size(), raw[1].size() + 5},
             {"/index.html", u(packed[0]), packed[0].size(), raw[0].size()},
             {"/播放.svg", u(packed[2]), packed[2].size(), raw[2].size()}};
  }
};

// "/" gives the same reply as "/index.html". The escapes %E6%92%AD%E6%94%BE are the UTF-8 bytes of
// 播放, so that path has to be decoded before the lookup, while "%zz" is no valid escape and gives
// 400 instead of 404. The corrupt entry claims 19 bytes for a 14-byte script and must give 500
// with none of the script in the body.
TEST(PageScheme, ServesTableFilesWithTypeAndPolicy) {
  SmallTable t;
  struct Case {
    std::string path;
    int status;
    std::string type, body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", t.raw[0]},
      {"/index.html", 200, "text/html; charset=utf-8", t.raw[0]},
      {"/assets/index-CwFR8jC1.js", 200, "text/javascript; charset=utf-8", t.raw[1]},
      {"/%E6%92%AD%E6%94%BE.svg", 200, "image/svg+xml", t.raw[2]},
      {"/missing.js", 404, "text/plain; charset=utf-8", "not found"},
      {"/%zz", 400, "text/plain; charset=utf-8", "bad request"},
      {"/corrupt.js", 500, "text/plain; charset=utf-8", "corrupt page file"},
  };
  for (const auto& c : cases) {
    Response r = serve_page(t.files, c.path, kCsp);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    // The policy rides on every reply of the page origin, errors included.
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr) << c.path;
    EXPECT_EQ(*r.header("Content-Security-Policy"), kCsp) << c.path;
  }
}

// The entry page's policy meta element must say what the response header says.
TEST(CompiledInPage, EntryPageCarriesTheConfiguredPolicy) {
  auto cfg = parse_shell_config(embedded_config_json());
  ASSERT_TRUE(cfg);
  Response r = serve_page(page_files(), "/index.html", cfg->csp);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(*r.header("Content-Security-Policy"), cfg->csp);
  // The match keeps iterators into r.body, so the body must stay unchanged while m is in use.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.body, m, std::regex(R"re(http-equiv="Content-Security-Policy" content="([^"]*)")re")))
      << r.body;
  // The attribute may hold its quotes escaped: &#39;self&#39; becomes 'self' before the comparison
  // with the configured text.
  std::string meta = std::regex_replace(m[1].str(), std::regex("&#39;"), "'");
  EXPECT_EQ(meta, cfg->csp);
  // Placed before any script so it governs all of them.
  auto script = r.body.find("<script");
  // An entry page without any script passes, as there is nothing the policy could come too late
  // for.
  if (script != std::string::npos) {
    EXPECT_LT(static_cast<std::size_t>(m.position(0)), script);
  }
  EXPECT_EQ(r.body.find("<script>"), std::string::npos) << "no inline script in the entry page";
}

TEST(CompiledInPage, TableHoldsThePageAndItsStaticFiles) {
  auto table = page_files();
  // A table without this script name skips the test instead of failing it, so the name here and in
  // the list below has to follow the built page.
  if (!find_page_file(table, "/assets/index-CwFR8jC1.js")) GTEST_SKIP() << "built without the page (stand-in only)";
  std::vector<std::string> expected = {"/index.html",
                                       "/assets/index-CwFR8jC1.js",
                                       "/assets/index-BYPaQ1yO.css",
                                       "/demo/earth/earth_day_4096.jpg",
                                       "/demo/earth/earth_night_4096.jpg",
                                       "/demo/earth/earth_bump_roughness_clouds_4096.jpg",
                                       "/whitebg.png",
                                       "/播放.svg",
                                       "/code.png",
                                       "/pvq.svg"};
  // Adds 45 names, numbered with three digits from 001 to 045.
  for (int i = 1; i <= 45; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/HDRIs/GSG_PRO_STUDIOS_METAL_%03d.jpg", i);
    expected.push_back(name);
  }
  for (const auto& path : expected) {
    const PageFile* f = find_page_file(table, path);
    ASSERT_NE(f, nullptr) << path;
    // Unpacking each entry shows that its stored sizes and data fit together, which finding the
    // path alone would not.
    auto raw = brotli_decompress(f->data, f->size, f->raw_size);
    ASSERT_TRUE(raw) << path;
    if (path.ends_with(".jpg")) {
      // JPEG data starts with these three bytes, so a file stored under the wrong name or damaged
      // at its start is noticed.
      EXPECT_TRUE(raw->starts_with("\xFF\xD8\xFF")) << path;
    }
    if (path.ends_with(".png")) {
      EXPECT_TRUE(raw->starts_with("\x89PNG")) << path;
    }
  }
  // Compares paths byte by byte, which puts "/播放.svg" after the ASCII names.
  EXPECT_TRUE(
      std::is_sorted(table.begin(), table.end(), [](const PageFile& a, const PageFile& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace pvq::shell
