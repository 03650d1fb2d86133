// Window labels, the capability's label patterns, and the URL forms of the two schemes.
#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "shell/logic/config.hpp"
#include "shell/logic/labels.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {
namespace {

// Matching is case-sensitive and covers the whole label: `image-editor-` passes with nothing after
// the dash, while `image-editor` lacks the dash and `x-image-editor-1` has text in front.
TEST(Labels, CapabilityPatternsOfTheConfiguration) {
  auto cfg = parse_shell_config(embedded_config_json());
  ASSERT_TRUE(cfg) << cfg.error();
  struct Case {
    std::string label;
    bool granted;
  } cases[] = {
      {"main", true},
      {"image-editor-42", true},
      {"image-editor-", true},
      {"model-editor-a-b", true},
      {"Main", false},
      {"main2", false},
      {"preview", false},
      {"image-editor", false},
      {"x-image-editor-1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(label_granted(c.label, cfg->capability_windows), c.granted) << c.label;
}

// In `a*b*c` against `axxbyyc` the stars take `xx` and `yy`. `a*a` against `aaa` needs the star to
// stretch over the middle `a`; settling for the first possible match would leave one character
// over.
TEST(Labels, GlobMatching) {
  struct Case {
    std::string pattern, text;
    bool match;
  } cases[] = {
      {"*", "", true},   {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"a*b", "a", false},
      {"**", "x", true}, {"a*a", "aaa", true},       {"ab", "abc", false},       {"", "", true},
      {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(Labels, ValidWindowLabels) {
  for (std::string ok : {"main", "image-editor-7", "a/b:c_d"}) EXPECT_TRUE(valid_window_label(ok)) << ok;
  for (std::string bad : {"", "with space", "quote\"", "点"}) EXPECT_FALSE(valid_window_label(bad)) << bad;
}

// Each path holds characters with a meaning of their own in a URL. The literal `%` in `100%`
// matters most: left unescaped, it would be read as the start of an escape on the way back.
TEST(AssetUrls, RoundTripThroughTheProtocol) {
  for (std::string p : {"/home/u/a b/模型 1.glb", "/x/100%/#hash?.png", "/x/a+b&c=d.jpg", "/plain/file.mp4"}) {
    std::string url = asset_url_for(p);
    ASSERT_TRUE(url.starts_with("asset://localhost/")) << url;
    // Nothing in the URL may be read as a query, fragment or extra separator.
    auto rest = url.substr(std::string_view("asset://localhost").size());
    EXPECT_EQ(rest.find_first_of("?# "), std::string::npos) << url;
    auto back = asset_url_path_to_file(rest);
    ASSERT_TRUE(back) << url;
    EXPECT_EQ(back->string(), p);
  }
}

// Checks must apply to the decoded segments: `%2e%2e` becomes `..`, `%2F` would split one name
// into two, and `%00` would end the path early for C calls. `%4` is cut short and `%g0` is not
// hexadecimal.
TEST(AssetUrls, DecodingRefusesWhatCouldEscape) {
  for (std::string bad : {"relative", "/a/%2e%2e/b", "/a/../b", "/a/./b", "/a%2Fb", "/a/%00", "/a/%4", "/a/%g0"})
    EXPECT_FALSE(asset_url_path_to_file(bad)) << bad;
  // Escapes are bytes, not characters: here three of them form each of the two UTF-8 characters.
  EXPECT_EQ(percent_decode("%E6%92%AD%E6%94%BE.svg").value(), "播放.svg");
}

// Keys are percent-decoded, a length of zero is valid and the cap is inclusive, so `a=10` fits in
// 10. A repeated key or a number too large to hold counts as malformed, not as over the cap.
TEST(ByteLayout, KeysAndLengthsInBodyOrderWithinTheCap) {
  auto ok = parse_byte_layout("fileData=3;b%20c=0", 10);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (ByteLayout{{"fileData", 3}, {"b c", 0}}));
  EXPECT_EQ(parse_byte_layout("", 10)->size(), 0u);
  EXPECT_EQ(parse_byte_layout("a=10", 10)->size(), 1u);
  for (const char* bad : {"a", "=1", "a=", "a=-1", "a=1x", "a=1;a=2", "%zz=1", "a=99999999999999999999999"})
    EXPECT_EQ(parse_byte_layout(bad, 10).error(), "malformed byte argument layout") << bad;
  // The cap applies to the sum: 6 and 5 each fit, but together make 11.
  EXPECT_EQ(parse_byte_layout("a=6;b=5", 10).error(),
            "byte arguments of one call are limited to 10 bytes (this call sent 11 bytes)");
}

TEST(PageUrls, WindowUrlsStayInThePageOrigin) {
  struct Case {
    std::string given;
    std::string resolved;  // empty: refused
  } cases[] = {
      {"index.html#/test-image?assetId=3", "pvq://localhost/index.html#/test-image?assetId=3"},
      {"/index.html", "pvq://localhost/index.html"},
      {"", "pvq://localhost/index.html"},
      {"pvq://localhost/index.html#/main", "pvq://localhost/index.html#/main"},
      {"https://example.com/", ""},
      {"//example.com/index.html", ""},
      {"pvq://localhost.example.com/", ""},
      {"javascript:alert(1)", ""},
      {"file:///etc/passwd", ""},
      {"asset://localhost/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    auto r = resolve_window_url(c.given);
    if (c.resolved.empty())
      EXPECT_FALSE(r) << c.given;
    else
      EXPECT_EQ(r.value_or("<refused>"), c.resolved) << c.given;
  }
  EXPECT_TRUE(is_page_url("pvq://localhost"));
  EXPECT_FALSE(is_page_url("pvq://localhostx/"));
}

TEST(Configuration, MainWindowAndPolicy) {
  auto cfg = parse_shell_config(embedded_config_json());
  ASSERT_TRUE(cfg) << cfg.error();
  ASSERT_EQ(cfg->windows.size(), 1u);
  const auto& w = cfg->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Halvane APP0-indev");
  EXPECT_EQ(w.width, 850);
  EXPECT_EQ(w.height, 1200);
  EXPECT_EQ(w.min_width, 800);
  EXPECT_EQ(w.min_height, 900);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.decorations);
  EXPECT_FALSE(w.fullscreen);
  EXPECT_TRUE(cfg->csp.starts_with("default-src 'self'; ")) << cfg->csp;
  for (std::string part : {"img-src 'self' asset: blob: data:", "script-src 'self' 'wasm-unsafe-eval'",
                           "worker-src 'self' blob:", "style-src 'self' 'unsafe-inline'", "font-src 'self' data:"})
    EXPECT_NE(cfg->csp.find(part), std::string::npos) << part;
  // The opening quote is part of the search text, so the permitted `'wasm-unsafe-eval'` does not
  // match. The next check names `script-src` because `style-src` does allow `'unsafe-inline'`.
  EXPECT_EQ(cfg->csp.find("'unsafe-eval'"), std::string::npos);
  EXPECT_EQ(cfg->csp.find("script-src 'self' 'unsafe-inline'"), std::string::npos);
}

TEST(Configuration, WindowOptionsFromThePage) {
  auto w = parse_window_options("image-editor-3", R"({"url":"index.html#/test-image","title":"t","width":900,
                                                      "height":700,"minWidth":600,"center":true})");
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->label, "image-editor-3");
  EXPECT_EQ(w->width, 900);
  EXPECT_EQ(w->min_width, 600);
  // A size the page leaves out stays unset instead of turning into zero.
  EXPECT_FALSE(w->min_height);
  // The URL is required, and the options must be a JSON object, so an array is refused too.
  EXPECT_FALSE(parse_window_options("x", R"({"title":"no url"})"));
  EXPECT_FALSE(parse_window_options("x", "[1]"));
}

}  // namespace
}  // namespace pvq::shell
