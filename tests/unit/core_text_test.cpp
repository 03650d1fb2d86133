/*
 * Pins down the exact output of the text helpers: how a UTF-8 fault is worded and repaired, which
 * characters are escaped, trimmed or lower-cased, where a text is cut, and how a moment is
 * printed. Most tests walk a table of inputs and expected results and print the input on a
 * mismatch, so a new edge case is one more row. One test goes through an in-memory database to
 * show that column reads report the same UTF-8 faults. The tests share no objects, but the last
 * one changes the time zone of the whole process while it runs.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/db.hpp"
#include "core/text.hpp"
#include "test_support.hpp"

namespace pvq {
namespace {

TEST(Utf8Text, FaultsAreDescribedLikeTheDecoder) {
  // The index is a byte offset. "Incomplete" means the text ends inside a sequence that was good
  // so far; "invalid" counts the bytes that could still begin a character. E4 B8 followed by "("
  // gives 2, while ED A0 gives 1, because A0 may not follow ED.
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
  // A cut sequence becomes one U+FFFD as a whole: E4 B8 gives one mark, not two.
  EXPECT_EQ(lossy_utf8("a\xffz\xe4\xb8"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
}

TEST(EscapeControls, OnlyControlCharactersAreEscaped) {
  // U+0085 and U+009F take two bytes, so the text has to be decoded to find them, and a lone C2
  // passes unchanged. Backslashes are not doubled, so the result can't be turned back without
  // doubt. The explicit length 7 keeps the NUL inside the string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain 中文 \"quoted\" C:\\dir", "plain 中文 \"quoted\" C:\\dir"},
      {"a\nb\r\tc", "a\\nb\\r\\tc"},
      {std::string("nul\0end", 7), "nul\\0end"},
      {"\x1b[31m\x7f", "\\u{1b}[31m\\u{7f}"},
      {"next\xc2\x85line \xc2\x9f \xc2\xa0", "next\\u{85}line \\u{9f} \xc2\xa0"},  // NBSP is no control
      {"\xc2", "\xc2"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_controls(in), want) << in;
}

TEST(Utf8Text, EveryTextColumnIsCheckedWhenRead) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE t (a TEXT, b TEXT)"));
  // SQLite's CAST relabels the blob as text without checking it, which gets the stray FF into the
  // column. It sits at byte 1 of column 1, so both indexes in the message are 1.
  ASSERT_TRUE(c->exec("INSERT INTO t VALUES ('ok', CAST(X'61FF62' AS TEXT))"));
  auto st = c->query_row("SELECT a, b FROM t");
  ASSERT_TRUE(st);
  // Column 0 still reads well, so a bad value in one column doesn't spoil the rest of the row.
  EXPECT_EQ(st->text(0).value_or("?"), "ok");
  const std::string error =
      "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 1";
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
  // The dots come on top of the limit and appear only if something was cut: "abcd" at 3 gives six
  // characters, "abc" at 3 stays. 2000 Han characters are 6000 bytes, so a limit taken in bytes
  // would fail that row. The split literal keeps "bc" from being read as more hex digits of \xff.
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
      {std::string("a\xff"
                   "bc",
                   4),
       2, "a\xef\xbf\xbd..."},  // a stray byte counts as one U+FFFD
  };
  for (const auto& [text, n, expected] : cases)
    EXPECT_EQ(truncate_chars(text, n), expected) << text.substr(0, 20) << " / " << n;
}

TEST(WhiteSpace, TrimBlankAndSplitTakeUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::vector<std::string> pieces;
  };
  // Only the ends are trimmed, inner runs stay as they are. Splitting treats a run as one
  // separator, so no empty pieces appear.
  const std::vector<Case> cases = {
      {"", "", {}},
      {" \t\n\r\v\f", "", {}},
      {"\xe3\x80\x80 \xe2\x80\xa8\xc2\x85", "", {}},  // ideographic space, line separator, NEL
      {" \t\n a b \r", "a b", {"a", "b"}},
      {"\xc2\xa0x\xe2\x80\x83", "x", {"x"}},  // no-break space, em space
      {"\xe4\xb8\xad \xe6\x96\x87", "\xe4\xb8\xad \xe6\x96\x87", {"\xe4\xb8\xad", "\xe6\x96\x87"}},
      {"a\xe3\x80\x80\xe3\x80\x80 b", "a\xe3\x80\x80\xe3\x80\x80 b", {"a", "b"}},
      {"\xe2\x80\x8b", "\xe2\x80\x8b", {"\xe2\x80\x8b"}},  // zero-width space is not white space
      {" \xe2\x80", "\xe2\x80", {"\xe2\x80"}},             // a cut sequence is no white space
      {"\xc2 x \xc2", "\xc2 x \xc2", {"\xc2", "x", "\xc2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_ws(c.text), c.trimmed) << c.text;
    // Blank has to mean the same as "nothing left after trimming", the empty text included.
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.text;
    std::vector<std::string> pieces;
    for (auto p : split_ws(c.text)) pieces.emplace_back(p);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
}

TEST(AsciiLower, OnlyAsciiLettersChange) {
  // The signs @ [ ` { are the direct neighbours of A-Z and a-z, so a range that is off by one
  // shows here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"ABC xyz 09 @[`{", "abc xyz 09 @[`{"},
      {"\xc3\x84"
       "BC",
       "\xc3\x84"
       "bc"},                                    // the UTF-8 bytes of "Ä" stay
      {"\xc0\xc9\xde\xff", "\xc0\xc9\xde\xff"},  // Latin-1 capitals are no ASCII
      {"\xe4\xb8\xad"
       "Q\xe2\x80\x8b",
       "\xe4\xb8\xad"
       "q\xe2\x80\x8b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ascii_lower(in), want) << in;

  // 84 and A4 differ by 0x20 alone, just as "A" and "a" do, so ignoring that bit in every byte
  // would wrongly match this pair.
  const std::vector<std::tuple<std::string, std::string, bool>> pairs = {
      {"", "", true},
      {"Upgrade", "uPGRADE", true},
      {"websocket", "websockets", false},
      {"\xc3\x84", "\xc3\xa4", false},  // "Ä" and "ä" differ as bytes
      {"a\xff", "A\xff", true},
  };
  for (const auto& [a, b, equal] : pairs) EXPECT_EQ(iequals_ascii(a, b), equal) << a << " / " << b;
}

TEST(Rfc3339, FewestFractionDigitsAtTheGivenOffset) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1709280942));  // 2024-03-01T08:15:42Z
  const auto later = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7);
  struct Case {
    system_clock::time_point when;
    seconds offset;
    std::string want;
  };
  // The fraction has 0, 3, 6 or 9 digits, the shortest that loses nothing: 120500 microseconds
  // print as .120500, not .1205. One nanosecond before the epoch must round down to the previous
  // second. At -00:30 the hour is zero, so the sign can't come from it. The table needs a
  // system_clock that counts nanoseconds.
  const std::vector<Case> cases = {
      {base, {}, "2024-03-01T08:15:42+00:00"},
      {base + milliseconds(250), {}, "2024-03-01T08:15:42.250+00:00"},
      {base + microseconds(1), {}, "2024-03-01T08:15:42.000001+00:00"},
      {base + nanoseconds(123456700), {}, "2024-03-01T08:15:42.123456700+00:00"},
      {base + nanoseconds(100), {}, "2024-03-01T08:15:42.000000100+00:00"},
      {later + microseconds(120500), {}, "2026-03-04T05:06:07.120500+00:00"},
      {later + nanoseconds(120500300), {}, "2026-03-04T05:06:07.120500300+00:00"},
      {later + nanoseconds(1), {}, "2026-03-04T05:06:07.000000001+00:00"},
      {system_clock::time_point{}, {}, "1970-01-01T00:00:00+00:00"},
      {system_clock::time_point{} - nanoseconds(1), {}, "1969-12-31T23:59:59.999999999+00:00"},
      {base, hours(5) + minutes(30), "2024-03-01T13:45:42+05:30"},
      {base + milliseconds(5), -hours(9), "2024-02-29T23:15:42.005-09:00"},  // back over a leap day
      {base, -minutes(30), "2024-03-01T07:45:42-00:30"},
      {base, hours(14), "2024-03-01T22:15:42+14:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.when, c.offset), c.want) << c.want;
}

TEST(Rfc3339, LocalTakesTheZoneOffsetOfThatMoment) {
  using namespace std::chrono;
  const auto base = sys_days(year(2024) / 3 / 1) + hours(1);
  {
    // The C library takes up a changed TZ when tzset runs, so the call follows the assignment in
    // each block, and a last one follows the blocks.
    test::ScopedEnv tz("TZ", "Asia/Kolkata");
    ::tzset();
    EXPECT_EQ(rfc3339_local(base), "2024-03-01T06:30:00+05:30");
    EXPECT_EQ(rfc3339_local(base + milliseconds(120)), "2024-03-01T06:30:00.120+05:30");
    EXPECT_EQ(rfc3339_local(base + microseconds(5)), "2024-03-01T06:30:00.000005+05:30");
    EXPECT_EQ(rfc3339_local(base + nanoseconds(7)), "2024-03-01T06:30:00.000000007+05:30");
  }
  {
    test::ScopedEnv tz("TZ", "Europe/Berlin");
    ::tzset();
    EXPECT_EQ(rfc3339_local(base), "2024-03-01T02:00:00+01:00");
    // The offset belongs to the moment printed: the same zone gives +01:00 in March and +02:00 in
    // July.
    EXPECT_EQ(rfc3339_local(base + days(150)), "2024-07-29T03:00:00+02:00");  // summer time
  }
  {
    test::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(rfc3339_local(base), "2024-03-01T01:00:00+00:00");
  }
  ::tzset();
}

}  // namespace
}  // namespace pvq
