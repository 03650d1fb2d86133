#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db.hpp"
#include "core/text.hpp"

namespace pvq {
namespace {

TEST(Utf8Text, FaultsAreDescribedLikeTheDecoder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"plain ascii", std::nullopt},
      {"中文 ok \xF0\x9F\x98\x80", std::nullopt},
      {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"ab\xc3", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xc3(", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe4\xb8", "incomplete utf-8 byte sequence from index 0"},
      {"\xe4\xb8(", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},  // a surrogate
      {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},       // overlong
      {"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(utf8_error(text), want) << text;
  EXPECT_EQ(lossy_utf8("a\xffz\xe4\xb8"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(Utf8Text, EveryTextColumnIsCheckedWhenRead) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t (a TEXT, b TEXT)"));
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES ('ok', CAST(X'61FF62' AS TEXT))"));
  auto st = c->query_row("SELECT a, b FROM t");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->text(0).value_or("?"), "ok");
  const std::string error = "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1";
  auto required = st->text(1);
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error().message, error);
  auto optional = st->opt_text(1);
  ASSERT_FALSE(optional);
  EXPECT_EQ(optional.error().message, error);
}

TEST(TruncateChars, CountsUnicodeCharactersNotBytes) {
  const std::string han2000 = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "汉";
    return s;
  }();
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"", 3, ""},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc..."},
      {"中文字符", 4, "中文字符"},
      {"中文字符串", 4, "中文字符..."},
      {"a😀b", 2, "a😀..."},
      {"abc", 0, "..."},
      {han2000, 2000, han2000},
      {han2000 + "x", 2000, han2000 + "..."},
      {std::string("a\xff" "bc", 4), 2, "a\xef\xbf\xbd..."},  // a stray byte counts as one U+FFFD
  };
  for (const auto& [text, n, expected] : cases)
    EXPECT_EQ(truncate_chars(text, n), expected) << text.substr(0, 20) << " / " << n;
}

}  // namespace
}  // namespace pvq
