/*
 * Holds the JSON writer to the exact text nlohmann produces, including its refusals. Strings go
 * through two helpers that turn either output or an exception into one comparable string, while
 * numbers and nested structures are written into a caller's buffer and compared with a document's
 * dump. The last test covers write_answer, which runs a callback on a writer and yields either the
 * text or an error.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_writer.hpp"

namespace pvq {
namespace {

// What nlohmann writes for a string, or its refusal text.
std::string library_text(const std::string& s, InvalidUtf8 mode) {
  try {
    return mode == InvalidUtf8::Refuse ? Json(s).dump() : dump_lenient(Json(s));
  } catch (const Json::exception& e) {
    // A written JSON string starts with a quote, so the prefix cannot be mistaken for output.
    // Keeping the message means both sides must refuse with the same words, not merely both
    // refuse.
    return std::string("ERR:") + e.what();
  }
}

std::string writer_text(const std::string& s, InvalidUtf8 mode) {
  std::string out = "x";  // the writer appends
  try {
    append_json_string(out, s, mode);
  } catch (const Json::exception& e) {
    return std::string("ERR:") + e.what();
  }
  // Drops the seed character. Had the writer cleared the buffer, this would cut off the opening
  // quote instead and the comparison would fail.
  return out.substr(1);
}

TEST(JsonWriter, StringsMatchTheLibraryByteForByte) {
  std::vector<std::string> cases = {
      "",
      "plain",
      "quote \" and \\ back",
      std::string("nul\0in", 6),
      "\x01\x07\b\t\n\v\f\r\x1f",
      "\x7f del",
      "é ß ∑ 😀 \u2028",
      "\xc3\xa9\xf0\x9f\x98\x80",
      // Invalid: lone continuation, overlong forms, surrogates, past U+10FFFF, truncated at the end,
      // a lead byte followed by ASCII, and bytes that never start anything.
      "a\x80z",
      "\xc0\xaf",
      "\xe0\x80\xaf",
      "\xed\xa0\x80",
      "\xf4\x90\x80\x80",
      "end \xe2\x82",
      "\xe2x\x82\xac",
      "\xff\xfe",
      "ok \xc3\xa9 then \xf5 bad",
      "\xf0\x9f\x98",
      "\xc2",
  };
  // Long texts cross the library's internal buffer boundaries.
  std::string long_text(600, 'a');
  // In Refuse mode the text must fail at this byte; in Replace mode writing goes on to the final
  // newline, which still needs escaping.
  long_text[300] = '\xff';
  long_text[599] = '\n';
  cases.push_back(long_text);
  cases.push_back(std::string(1000, '\x01'));
  for (auto mode : {InvalidUtf8::Refuse, InvalidUtf8::Replace})
    for (const auto& s : cases) EXPECT_EQ(writer_text(s, mode), library_text(s, mode)) << s;
}

TEST(JsonWriter, NumbersMatchTheLibrary) {
  // Covers the sign of zero, whole numbers that keep their ".0", the switch to exponents, and
  // values such as 0.30000000000000004 that need 17 digits to survive a round trip.
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            0.1,
                            12.0,
                            1e15,
                            1e16,
                            1e21,
                            1e-5,
                            1e-7,
                            123456789.125,
                            0.30000000000000004,
                            -2.5,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::denorm_min(),
                            5e-324};
  for (double d : doubles) {
    std::string out;
    append_json_number(out, d);
    EXPECT_EQ(out, Json(d).dump()) << d;
  }
  // JSON has no form for these values, and nlohmann writes null for them.
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    append_json_number(out, d);
    EXPECT_EQ(out, Json(d).dump());
  }
  std::string out;
  JsonWriter w(out);
  // The two 64-bit limits would lose digits if they passed through a double, and the second does
  // not fit a signed integer.
  w.begin_array()
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(std::int32_t{-3})
      .value(true)
      .null()
      .end_array();
  EXPECT_EQ(out, OJson::parse(out).dump());
  EXPECT_EQ(out, "[-9223372036854775808,18446744073709551615,-3,true,null]");
}

TEST(JsonWriter, StructureMatchesTheDocumentsDump) {
  OJson doc = OJson::parse(R"({"a":[],"b":{},"c":[1,[2,{"d":null}],{}],"e":{"f":{"g":[true,false]}},"h":"x"})");
  // The source text puts z before a, but the check uses this document's own dump, so the writer
  // must follow the order the document itself gives.
  Json sorted = Json::parse(R"({"z":1,"a":{"y":[1.5,"t"],"b":null}})");
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("a").begin_array().end_array();
  w.key("b").begin_object().end_object();
  // The array under "c" stays open at the end of this line; the next one adds an empty object and
  // closes it, giving [1,[2,{"d":null}],{}].
  w.key("c").begin_array().value(1).begin_array().value(2).begin_object().field("d", nullptr).end_object().end_array();
  w.begin_object().end_object().end_array();
  w.key("e").begin_object().key("f").begin_object().key("g").begin_array().value(true).value(false).end_array();
  w.end_object().end_object();
  w.field("h", std::optional<std::string>("x"));
  w.end_object();
  EXPECT_EQ(out, doc.dump());

  std::string docs;
  JsonWriter d(docs);
  // Raw text is copied as it stands but still gets its separating commas, and an empty optional
  // becomes null.
  d.begin_array().value(sorted).value(doc).raw("[1,2]").value(std::optional<std::string>()).end_array();
  EXPECT_EQ(docs, "[" + sorted.dump() + "," + doc.dump() + ",[1,2],null]");
}

TEST(JsonWriter, AnswersCarryTheTextOrTheRefusal) {
  auto ok = write_answer([](JsonWriter& w) { w.begin_array().value("a").end_array(); });
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->is_text());
  EXPECT_EQ(*ok->dump(), R"(["a"])");
  EXPECT_EQ(ok->json(), OJson::array({"a"}));

  // A text that is not UTF-8 gives the same refusal as the document's own dump.
  auto bad = write_answer([](JsonWriter& w) { w.begin_array().value("a\xffz").end_array(); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), dump_json(OJson::array({"a\xffz"})).error());

  // The callback may return an error of its own. It stops with the array still open, and the error
  // is passed on unchanged in place of the partial text.
  auto failed = write_answer([](JsonWriter& w) -> std::expected<void, std::string> {
    w.begin_array();
    return std::unexpected(std::string("row failed"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "row failed");
}

}  // namespace
}  // namespace pvq
