/*
 * Pins down how JSON turns into the catalogue's records and back. The readers accept an object
 * with named members or an array in field order, and refuse anything else with an exact error
 * text. The writers give every field in declaration order, with null for an absent one. The
 * refusal tables fix which fault is named when a record has several, so a change in the order of
 * checks shows up here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/records.hpp"

namespace pvq::catalogue {
namespace {

// The five required members without the outer braces, so that a case can add more members before
// closing the object.
const std::string kMinimal = R"("project_name":"A","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":1)";

// A valid array of the first n ExhibitItem fields.
std::string exhibit_array(int n) {
  // The values stand in the field order of ExhibitItem, which has 17 fields. The 18th value serves
  // the case of an array that is too long, so n may be at most 18.
  const std::vector<std::string> values = {"7",    "\"A\"",   "null", "\"d\"", "null",  "null",
                                           "null", "\"m3d\"", "null", "null",  "3",     "null",
                                           "null", "0",       "1",    "0",     "\"f\"", "\"x\""};
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

struct Refusal {
  std::string name;
  std::string input;
  std::string error;
};

TEST(RecordReaders, ExhibitItemRefusalsNameTheFirstFault) {
  // Members are checked in the byte order of their keys, not in text order: with a bad sort_order
  // written before a bad project_name, project_name is named. A wrong type comes before a missing
  // field, as in the "fraction" case, which also lacks is_default. For a short array the length is
  // the index of the first field that could not be filled: 15 elements leave include_in_loop to
  // its default, then folder_name at index 16 fails, so the text says 16.
  const std::vector<Refusal> cases = {
      {"include_in_loop null is not a missing key", "{" + kMinimal + R"(,"include_in_loop":null})",
       "invalid type: null, expected i32"},
      {"nothing required", R"({"description":"x"})", "missing field `project_name`"},
      {"is_default although save ignores it", R"({"project_name":"A","item_type":"m3d","sort_order":0,"is_enabled":1})",
       "missing field `is_default`"},
      {"members in byte order, not text order", R"({"sort_order":"x","project_name":5,"item_type":"m3d"})",
       "invalid type: integer `5`, expected a string"},
      {"config_json sorts before sort_order", R"({"sort_order":"x","config_json":5})",
       "invalid type: integer `5`, expected a string"},
      {"camelCase key passed over",
       R"({"projectName":"A","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":1})",
       "missing field `project_name`"},
      {"boolean flag", R"({"project_name":"A","item_type":"m3d","sort_order":0,"is_default":0,"is_enabled":true})",
       "invalid type: boolean `true`, expected i32"},
      {"fraction", R"({"project_name":"A","item_type":"m3d","sort_order":2.0})",
       "invalid type: floating point `2.0`, expected i32"},
      {"above i32", R"({"project_name":"A","item_type":"m3d","sort_order":2147483648})",
       "invalid value: integer `2147483648`, expected i32"},
      {"below i32", R"({"project_name":"A","item_type":"m3d","sort_order":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32"},
      {"id as digits", "{" + kMinimal + R"(,"id":"7"})", "invalid type: string \"7\", expected i64"},
      {"id above i64", "{" + kMinimal + R"(,"id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id with a fraction", "{" + kMinimal + R"(,"id":7.5})", "invalid type: floating point `7.5`, expected i64"},
      {"config_json as an object", "{" + kMinimal + R"(,"config_json":{"a":1}})",
       "invalid type: map, expected a string"},
      {"null record", "null", "invalid type: null, expected struct ExhibitItem"},
      {"string record", R"("a\"b")", "invalid type: string \"a\\\"b\", expected struct ExhibitItem"},
      {"number record", "5", "invalid type: integer `5`, expected struct ExhibitItem"},
      {"empty array", "[]", "invalid length 0, expected struct ExhibitItem with 17 elements"},
      {"short array counts the missing field", exhibit_array(3),
       "invalid length 3, expected struct ExhibitItem with 17 elements"},
      {"15 elements: include_in_loop defaults, folder_name is missing", exhibit_array(15),
       "invalid length 16, expected struct ExhibitItem with 17 elements"},
      {"16 elements", exhibit_array(16), "invalid length 16, expected struct ExhibitItem with 17 elements"},
      {"18 elements", exhibit_array(18), "invalid length 18, expected fewer elements in array"},
      {"array element of the wrong type", R"([null,5])", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_exhibit_item(Json::parse(c.input));
    // Stops at a record that was accepted by mistake, because there is no error to read from it.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(RecordReaders, ExhibitItemDefaultsAndForms) {
  // What the required members alone must give. include_in_loop is not among them, so its 1 is the
  // reader's default.
  ExhibitItem minimal;
  minimal.project_name = "A";
  minimal.item_type = "m3d";
  minimal.is_enabled = 1;
  minimal.include_in_loop = 1;

  // Mirrors the values of exhibit_array(17); include_in_loop is 0 here, which shows that a given
  // value wins over the default 1.
  ExhibitItem from_array;
  from_array.id = 7;
  from_array.project_name = "A";
  from_array.description = "d";
  from_array.item_type = "m3d";
  from_array.sort_order = 3;
  from_array.is_enabled = 1;
  from_array.include_in_loop = 0;
  from_array.folder_name = "f";

  // The reader checks types and integer ranges, not meaning: a negative id, empty texts and a flag
  // of 99 pass unchanged.
  ExhibitItem odd = minimal;
  odd.id = -4;
  odd.project_name = "";
  odd.item_type = "";
  odd.is_default = 99;
  odd.include_in_loop = -1;

  // In the second case null counts as absent for the optional texts and the id, and the unknown
  // key projectName is passed over.
  const std::vector<std::pair<std::string, ExhibitItem>> cases = {
      {"{" + kMinimal + "}", minimal},
      {"{" + kMinimal + R"(,"id":null,"description":null,"folder_name":null,"projectName":"ignored"})", minimal},
      {exhibit_array(17), from_array},
      {R"({"id":-4,"project_name":"","item_type":"","sort_order":0,"is_default":99,"is_enabled":1,"include_in_loop":-1})",
       odd},
  };
  for (const auto& [input, want] : cases) {
    auto r = read_exhibit_item(Json::parse(input));
    ASSERT_TRUE(r) << input << ": " << r.error();
    EXPECT_EQ(*r, want) << input;
  }
}

TEST(RecordReaders, BackgroundItemAndSortUpdate) {
  // The same length rule with 7 fields: after 5 elements the reflection path at index 5 may be
  // absent, but sort_order at index 6 may not, hence "invalid length 6". An array that really has
  // 6 elements gets the same text.
  const std::vector<Refusal> background_cases = {
      {"empty object", "{}", "missing field `name`"},
      {"no source", R"({"name":"a","item_type":"img","sort_order":0})", "missing field `src_path`"},
      {"5 elements: reflection defaults, sort_order missing", R"([null,"a",null,"s","img"])",
       "invalid length 6, expected struct BackgroundItem with 7 elements"},
      {"6 elements", R"([null,"a",null,"s","img",null])",
       "invalid length 6, expected struct BackgroundItem with 7 elements"},
      {"8 elements", R"([null,"a",null,"s","img",null,0,1])", "invalid length 8, expected fewer elements in array"},
      {"src_path null", R"({"name":"a","src_path":null})", "invalid type: null, expected a string"},
      {"a list", "true", "invalid type: boolean `true`, expected struct BackgroundItem"},
  };
  for (const auto& c : background_cases) {
    auto r = read_background_item(Json::parse(c.input));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  auto b = read_background_item(Json::parse(R"({"name":"n","src_path":"s","item_type":"video","sort_order":2})"));
  ASSERT_TRUE(b);
  // The extra parentheses are needed: the macro would otherwise split its arguments at the commas
  // inside the braces.
  EXPECT_EQ(*b, (BackgroundItem{std::nullopt, "n", std::nullopt, "s", "video", std::nullopt, 2}));
  auto arr = read_background_item(Json::parse(R"([4,"n","p","s","img","r",1])"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (BackgroundItem{4, "n", "p", "s", "img", "r", 1}));

  // Neither field has a default, so one element fails at index 1, and a null id is a wrong type,
  // not a missing field.
  const std::vector<Refusal> sort_cases = {
      {"only id", R"({"id":3})", "missing field `sort_order`"},
      {"empty", "{}", "missing field `id`"},
      {"id null", R"({"id":null,"sort_order":1})", "invalid type: null, expected i64"},
      {"a number", "5", "invalid type: integer `5`, expected struct ExhibitSortUpdate"},
      {"one element", "[3]", "invalid length 1, expected struct ExhibitSortUpdate with 2 elements"},
      {"three elements", "[3,1,2]", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : sort_cases) {
    auto r = read_exhibit_sort_update(Json::parse(c.input));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  // Array form is id first, then sort_order; in the object form below the order of the members
  // does not matter.
  EXPECT_EQ(*read_exhibit_sort_update(Json::parse("[3,1]")), (ExhibitSortUpdate{3, 1}));
  EXPECT_EQ(*read_exhibit_sort_update(Json::parse(R"({"sort_order":-1,"id":-9})")), (ExhibitSortUpdate{-9, -1}));
}

TEST(RecordWriters, EveryFieldInDeclarationOrder) {
  ExhibitItem e;
  e.id = 5;
  e.project_name = "Vase \"1\"";
  e.item_type = "vd";
  e.sort_order = -2;
  e.folder_name = "exhibit_abc";
  // Compared as text, so the order of the members counts as well as their values. is_enabled and
  // include_in_loop are not set above; their 1 comes from the struct itself.
  EXPECT_EQ(to_json(e).dump(),
            R"({"id":5,"project_name":"Vase \"1\"","display_name":null,"description":null,"preview_path":null,)"
            R"("model_path":null,"video_path":null,"item_type":"vd","audio_path":null,"config_json":null,)"
            R"("sort_order":-2,"created_at":null,"updated_at":null,"is_default":0,"is_enabled":1,)"
            R"("include_in_loop":1,"folder_name":"exhibit_abc"})");
  EXPECT_EQ(to_json(BackgroundItem{std::nullopt, "b", "p", "s", "img", std::nullopt, 3}).dump(),
            R"({"id":null,"name":"b","preview_path":"p","src_path":"s","item_type":"img",)"
            R"("reflection_hdri_path":null,"sort_order":3})");
  // What the writer gives, the reader takes back unchanged.
  EXPECT_EQ(*read_exhibit_item(to_sorted(to_json(e))), e);
}

}  // namespace
}  // namespace pvq::catalogue
