#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace pvq {
namespace {

constexpr std::string_view kLeftOut[] = {"id", "big"};
constexpr std::size_t kMaxDepth = 6;

// What a whole parse gives with the same members erased, for texts within the depth: the
// reference for every text.
std::optional<Json> library_result(std::string_view text) {
  if (json_text_depth(text) > kMaxDepth) return std::nullopt;
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  for (auto k : kLeftOut) doc.erase(std::string(k));
  return doc;
}

void expect_same_as_library(std::string_view text) {
  auto ours = parse_object_without(text, kLeftOut, kMaxDepth);
  auto lib = library_result(text);
  ASSERT_EQ(ours.has_value(), lib.has_value()) << "text: " << text;
  if (lib) EXPECT_EQ(ours->dump(), lib->dump()) << "text: " << text;
}

TEST(ParseObjectWithout, AcceptsAndRefusesExactlyAsTheLibrary) {
  // The left-out member holds each case, so only the check (never the library) sees it.
  const std::vector<std::string> values = {
      // Valid values of every kind.
      "null",
      "true",
      "false",
      "0",
      "-0",
      "12",
      "-3.25",
      "1e5",
      "1E+5",
      "2.5e-3",
      "0.0",
      "[]",
      "{}",
      R"([1,[2,{"a":[]}],"x"])",
      R"({"a":{"b":{"c":null}}})",
      R"("plain")",
      R"("esc \" \\ \/ \b \f \n \r \t")",
      R"("\u00e9 \uD83D\uDE00 \u0000")",
      "\"é ∑ 😀\"",
      " \t\r\n 5 \n",
      // Numbers at the edge of a double: huge ones overflow and are refused, tiny ones become 0.
      "1e308",
      "1.7976931348623157e308",
      "1.8e308",
      "1e309",
      "-1e400",
      "1e-400",
      "0.0000001e-400",
      "179769313486231570000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000",
      "999999999999999999999999999999",
      "18446744073709551616",
      "-9223372036854775809",
      "0.00001e309",
      "1e99999999999999999999999",
      // Invalid: numbers, literals, strings, structure.
      "01",
      "-",
      "+1",
      "1.",
      ".5",
      "1e",
      "1e+",
      "0x10",
      "NaN",
      "Infinity",
      "tru",
      "nulll",
      "True",
      "\"open",
      "\"bad \\x escape\"",
      "\"\\u12g4\"",
      "\"\\uDE00\"",
      "\"\\uD83D\"",
      "\"\\uD83D\\u0041\"",
      "\"tab\tin\"",
      std::string("\"nul\0in\"", 8),
      "\"\xc3\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xc0\xaf\"",
      "[1,]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{1:2}",
      "[",
      "]",
      "{\"a\":1]",
      "",
      "/* c */ 1",
      "'x'",
  };
  for (const auto& v : values) {
    expect_same_as_library("{\"keep\":1,\"big\":" + v + ",\"z\":[true]}");
    expect_same_as_library("{\"keep\":" + v + "}");  // kept: the library's own parse must agree
  }
}

TEST(ParseObjectWithout, TopLevelShapes) {
  for (std::string_view text : {
           "{}",
           " { } ",
           "\xEF\xBB\xBF{\"a\":1}",
           "\xEF\xBB{\"a\":1}",
           "[1]",
           "\"s\"",
           "3",
           "null",
           "",
           "{\"a\":1} x",
           "{\"a\":1}{}",
           "{\"a\":1}\n\t ",
           // Duplicates: the last kept one wins; every copy of a left-out key goes.
           R"({"a":1,"a":2,"id":3,"b":{"a":0},"id":4})",
           // An escaped key is compared by its text.
           R"({"i\u0064":1,"\u0062ig":[2],"\"id\"":3,"x":4})",
           // Depth counts in left-out and kept members alike, empty ones included.
           R"({"big":[[[[{}]]]]})",
           R"({"big":[[[[{"a":1}]]]]})",
           R"({"big":[[[[[]]]]]})",
           R"({"k":[[[[[]]]]]})",
           R"({"k":[[[[[1]]]]],"big":1})",
           R"({"big":{"a":{"b":{"c":{"d":{"e":1}}}}}})",
           // Only left-out members.
           R"({"id":1,"big":{"deep":[1,2,3]}})",
       })
    expect_same_as_library(text);
}

// Texts one edit away from a stored document: whatever the edit breaks, the answer is still the
// library's.
TEST(ParseObjectWithout, MutatedDocumentsMatchTheLibrary) {
  const std::string seed =
      R"({"big":{"pt_1":{"name":"p \u00e9 \"q\"","x":0.25,"n":-12,"e":1.5e-3,"v":[true,false,null]},)"
      R"("pt_2":{}},"id":7,"keep":{"s":"é😀","a":[1,2.0,{"b":[]}]},"im":[{"path":"/a b.jpg"}]})";
  const std::string alphabet = "{}[]\",:\\u0123456789.eE+-tfnrl \t\n\xc3\xa9\xed\x80";
  std::mt19937 rng(13);
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = rng() % text.size();
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          text.erase(at, 1);
      }
    }
    expect_same_as_library(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace pvq
