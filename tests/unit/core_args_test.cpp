/*
 * Tests how the arguments of a call are decoded and how each refusal is worded. InvokeArgs holds
 * the JSON text or a bytes payload, ArgReader reads one named argument as a given type, and a
 * table of small probe commands sends both through run_command. The later tests give bytes to a
 * call beside its text, in memory or in a file, and check that they read as the list of numbers
 * they stand for. Such bytes must be attached or placed before the reader asks for them. The last
 * test feeds broken and deeply nested texts.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "core/args.hpp"
#include "core/dispatcher.hpp"

namespace pvq {
namespace {

TEST(Args, DescriptionsOfFoundValues) {
  // These descriptions end up in the "invalid type" messages. A whole number stays an integer up
  // to 18446744073709551615; one more and it is read as a double and printed as
  // 1.8446744073709552e19. A float without a fraction keeps ".0". The exponent form starts at
  // 1e16, while 1e15 is written out, and small values use it at 1e-7 but not at 0.001. Strings are
  // quoted with their escapes, and null has no backticks.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-5", "integer `-5`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.0", "floating point `2.0`"},
      {"0.5", "floating point `0.5`"},
      {"1e21", "floating point `1e21`"},
      {"123.25", "floating point `123.25`"},
      {"-0.001", "floating point `-0.001`"},
      {"1e-7", "floating point `1e-7`"},
      {"1e16", "floating point `1e16`"},
      {"1e15", "floating point `1000000000000000.0`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {R"("a\"b\\c\n")", R"(string "a\"b\\c\n")"},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(describe_json(Json::parse(json)), want) << json;
}

// One command per argument type, so each decoding rule is seen through the same path the page uses.
struct Probe {
  std::string name;
  CommandBody body;
};

CommandTable probe_table() {
  CommandTable t;
  // Turns a reader call into a whole command: an error is passed on as it is, a value becomes the
  // JSON answer. fn is copied into the command because the command outlives this call.
  auto add = [&](std::string name, auto fn) {
    t.add(name, CommandKind::Sync, [fn](CommandContext&, const ArgReader& a) -> Answer {
      auto v = fn(a);
      if (!v) return std::unexpected(v.error());
      // Chosen at compile time, since the double dereference below would not compile for plain
      // values. An empty optional answers "none", which a test can tell apart from a JSON null.
      if constexpr (requires { v->has_value(); }) {
        if (!v->has_value()) return OJson("none");
        return OJson(**v);
      } else {
        return OJson(*v);
      }
    });
  };
  add("p_i64", [](const ArgReader& a) { return a.i64("id"); });
  add("p_bool", [](const ArgReader& a) { return a.boolean("enabled"); });
  add("p_num", [](const ArgReader& a) { return a.number("x"); });
  add("p_text", [](const ArgReader& a) { return a.text("key"); });
  // Written out by hand because the value needs a conversion to the ordered type of the answers.
  // Its members are already sorted when read, so {"b":1,"a":[2]} answers with "a" first.
  add("p_json", [](const ArgReader& a) -> ArgReader::R<OJson> {
    auto v = a.json_value("config");
    if (!v) return std::unexpected(v.error());
    return to_ordered(*v);
  });
  add("p_ids", [](const ArgReader& a) { return a.i64_list("assetIds"); });
  add("p_bytes", [](const ArgReader& a) { return a.bytes("fileData"); });
  add("p_otext", [](const ArgReader& a) { return a.opt_text("blenderPath"); });
  add("p_oi64", [](const ArgReader& a) { return a.opt_i64("groupId"); });
  add("p_obool", [](const ArgReader& a) { return a.opt_bool("forceRefresh"); });
  add("p_ou64", [](const ArgReader& a) { return a.opt_u64("lines"); });
  add("p_otexts", [](const ArgReader& a) { return a.opt_text_list("tags"); });
  // Two required keys: the first failing one in order is named.
  t.add("p_two", CommandKind::Sync, [](CommandContext&, const ArgReader& a) -> Answer {
    // With {"value":1,"key":2} both arguments are wrong, and the error names key because it is
    // read first, whatever the order in the text.
    auto k = a.text("key");
    if (!k) return std::unexpected(k.error());
    auto v = a.text("value");
    if (!v) return std::unexpected(v.error());
    return OJson(*k + "=" + *v);
  });
  return t;
}

struct Case {
  std::string cmd;
  std::string args;
  std::string want;  // the JSON answer, or "ERR:" + the error text
};

TEST(Args, DecodingThroughTheDispatcherPath) {
  const auto table = probe_table();
  // A number of the right kind but out of range is an "invalid value"; another kind is an "invalid
  // type". So 5.0 is refused as i64, while 1 is accepted as a float and answers 1.0. Optional
  // arguments treat a missing key and null alike, but still refuse a wrong type. Arguments given
  // as an array have no keys, so the key counts as missing. Byte positions in syntax errors count
  // from 1: in {"fileData":[01]} the digit 1 is byte 15.
  const std::vector<Case> cases = {
      {"p_i64", R"({"id":5})", "5"},
      {"p_i64", R"({"id":-9223372036854775808})", "-9223372036854775808"},
      {"p_i64", R"({})", "ERR:invalid args `id` for command `p_i64`: command p_i64 missing required key id"},
      {"p_i64", R"({"id":"5"})",
       R"(ERR:invalid args `id` for command `p_i64`: invalid type: string "5", expected i64)"},
      {"p_i64", R"({"id":5.5})",
       "ERR:invalid args `id` for command `p_i64`: invalid type: floating point `5.5`, expected i64"},
      {"p_i64", R"({"id":5.0})",
       "ERR:invalid args `id` for command `p_i64`: invalid type: floating point `5.0`, expected i64"},
      {"p_i64", R"({"id":9223372036854775808})",
       "ERR:invalid args `id` for command `p_i64`: invalid value: integer `9223372036854775808`, expected i64"},
      {"p_i64", R"({"id":null})", "ERR:invalid args `id` for command `p_i64`: invalid type: null, expected i64"},
      {"p_i64", R"({"exhibit_id":5})",
       "ERR:invalid args `id` for command `p_i64`: command p_i64 missing required key id"},
      {"p_i64", R"([5])", "ERR:invalid args `id` for command `p_i64`: command p_i64 missing required key id"},
      {"p_i64", R"({"id":1,"id":2})", "2"},
      {"p_bool", R"({"enabled":false})", "false"},
      {"p_bool", R"({"enabled":1})",
       "ERR:invalid args `enabled` for command `p_bool`: invalid type: integer `1`, expected a boolean"},
      {"p_num", R"({"x":1})", "1.0"},
      {"p_num", R"({"x":0.25})", "0.25"},
      {"p_num", R"({"x":"1"})", R"(ERR:invalid args `x` for command `p_num`: invalid type: string "1", expected f64)"},
      {"p_text", R"({"key":""})", R"("")"},
      {"p_text", R"({"key":{}})", "ERR:invalid args `key` for command `p_text`: invalid type: map, expected a string"},
      {"p_json", R"({"config":null})", "null"},
      {"p_json", R"({"config":{"b":1,"a":[2]}})", R"({"a":[2],"b":1})"},
      {"p_json", R"({})", "ERR:invalid args `config` for command `p_json`: command p_json missing required key config"},
      {"p_ids", R"({"assetIds":[]})", "[]"},
      {"p_ids", R"({"assetIds":[1,-2]})", "[1,-2]"},
      {"p_ids", R"({"assetIds":[1,"2"]})",
       R"(ERR:invalid args `assetIds` for command `p_ids`: invalid type: string "2", expected i64)"},
      {"p_ids", R"({"assetIds":{}})",
       "ERR:invalid args `assetIds` for command `p_ids`: invalid type: map, expected a sequence"},
      {"p_bytes", R"({"fileData":[0, 255 ,7]})", "[0,255,7]"},
      {"p_bytes", R"({"fileData":[]})", "[]"},
      {"p_bytes", R"({"fileData":[256]})",
       "ERR:invalid args `fileData` for command `p_bytes`: invalid value: integer `256`, expected u8"},
      {"p_bytes", R"({"fileData":[1,-1]})",
       "ERR:invalid args `fileData` for command `p_bytes`: invalid value: integer `-1`, expected u8"},
      {"p_bytes", R"({"fileData":[1.5]})",
       "ERR:invalid args `fileData` for command `p_bytes`: invalid type: floating point `1.5`, expected u8"},
      {"p_bytes", R"({"fileData":[1e2]})",
       "ERR:invalid args `fileData` for command `p_bytes`: invalid type: floating point `100.0`, expected u8"},
      {"p_bytes", R"({"fileData":[01]})",
       "ERR:invalid args `fileData` for command `p_bytes`: syntax error while parsing value - expected ',' or ']' at byte 15"},
      {"p_bytes", R"({"fileData":["a"]})",
       R"(ERR:invalid args `fileData` for command `p_bytes`: invalid type: string "a", expected u8)"},
      {"p_bytes", R"({"fileData":"AAE="})",
       R"(ERR:invalid args `fileData` for command `p_bytes`: invalid type: string "AAE=", expected a sequence)"},
      {"p_bytes", R"({"fileData":[1,[2]]})",
       "ERR:invalid args `fileData` for command `p_bytes`: invalid type: sequence, expected u8"},
      {"p_otext", R"({})", R"("none")"},
      {"p_otext", R"({"blenderPath":null})", R"("none")"},
      {"p_otext", R"({"blenderPath":"/usr/bin/blender"})", R"("/usr/bin/blender")"},
      {"p_otext", R"({"blenderPath":3})",
       "ERR:invalid args `blenderPath` for command `p_otext`: invalid type: integer `3`, expected a string"},
      {"p_oi64", R"({"groupId":null})", R"("none")"},
      {"p_oi64", R"({"groupId":4})", "4"},
      {"p_obool", R"({})", R"("none")"},
      {"p_obool", R"({"forceRefresh":"yes"})",
       R"(ERR:invalid args `forceRefresh` for command `p_obool`: invalid type: string "yes", expected a boolean)"},
      {"p_ou64", R"({"lines":18446744073709551615})", "18446744073709551615"},
      {"p_ou64", R"({"lines":-1})",
       "ERR:invalid args `lines` for command `p_ou64`: invalid value: integer `-1`, expected u64"},
      {"p_ou64", R"({"lines":2.5})",
       "ERR:invalid args `lines` for command `p_ou64`: invalid type: floating point `2.5`, expected u64"},
      {"p_otexts", R"({"tags":["a","b"]})", R"(["a","b"])"},
      {"p_otexts", R"({"tags":["a",1]})",
       "ERR:invalid args `tags` for command `p_otexts`: invalid type: integer `1`, expected a string"},
      {"p_two", R"({})", "ERR:invalid args `key` for command `p_two`: command p_two missing required key key"},
      {"p_two", R"({"key":"k"})",
       "ERR:invalid args `value` for command `p_two`: command p_two missing required key value"},
      {"p_two", R"({"value":1,"key":2})",
       "ERR:invalid args `key` for command `p_two`: invalid type: integer `2`, expected a string"},
      {"p_two", R"({"key":)",
       "ERR:invalid args `key` for command `p_two`: syntax error while parsing value - unexpected end of input at byte 8"},
  };
  // One services object serves all cases; the probes ignore their context and read only the
  // arguments.
  auto services = std::make_shared<AppServices>();
  for (const auto& c : cases) {
    const CommandEntry* e = table.find(c.cmd);
    ASSERT_NE(e, nullptr);
    CommandContext ctx(services, "main");
    Answer a = run_command(*e, ctx, InvokeArgs(c.args));
    // The prefix keeps a refusal apart from an answer that happens to have the same text.
    std::string got = a ? *a->dump() : "ERR:" + a.error();
    EXPECT_EQ(got, c.want) << c.cmd << " " << c.args;
  }
}

TEST(Args, BytesPayloadNamesTheFirstKeyEvenWhenOptional) {
  const auto table = probe_table();
  auto services = std::make_shared<AppServices>();
  CommandContext ctx(services, "main");
  // A payload of raw bytes has no keys at all. Even the optional argument is refused here, where a
  // missing key in a JSON text would give "none".
  for (auto [cmd, key] : {std::pair{"p_otext", "blenderPath"}, std::pair{"p_two", "key"}}) {
    Answer a = run_command(*table.find(cmd), ctx, InvokeArgs::from_bytes({1, 2, 3}));
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), fmt::format("invalid args `{}` for command `{}`: command {} expected a value for key {} but "
                                     "the IPC call used a bytes payload",
                                     key, cmd, cmd, key));
  }
}

TEST(Args, LargeByteArrayIsDecodedExactly) {
  std::string text = R"({"name":"x","fileData":[)";
  std::vector<std::uint8_t> want;
  for (int i = 0; i < 300000; ++i) {
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats: index 8 gives
    // 248 and index 9 gives 279 - 256 = 23. A lost or doubled element would shift everything after
    // it.
    want.push_back(static_cast<std::uint8_t>((i * 31) & 0xff));
    if (i) text += ',';
    text += std::to_string(want.back());
  }
  text += "]}";
  InvokeArgs args(text);
  ArgReader r("upload_asset", args);
  auto bytes = r.bytes("fileData");
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, want);
  // Read after the bytes, to show that decoding the long list leaves the other arguments readable.
  EXPECT_EQ(*r.text("name"), "x");
}

TEST(Args, AttachedBytesReadAsTheSameArgument) {
  // Covers the empty list and both ends of the byte range.
  const std::vector<std::vector<std::uint8_t>> payloads = {{}, {0}, {255}, {1, 2, 3, 0, 255}};
  for (const auto& bytes : payloads) {
    std::string list = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) list += (i ? "," : "") + std::to_string(bytes[i]);
    list += "]";
    InvokeArgs as_text(R"({"name":"x","fileData":)" + list + "}");
    // The text does not mention fileData: attach_bytes adds the argument, whereas place_bytes
    // further down needs a null to fill.
    InvokeArgs attached(R"({"name":"x"})");
    attached.attach_bytes("fileData", bytes);
    EXPECT_TRUE(attached.has_attached_bytes());
    ArgReader t("upload_asset", as_text), b("upload_asset", attached);
    EXPECT_EQ(*b.bytes("fileData"), *t.bytes("fileData"));
    EXPECT_EQ(*b.text("name"), "x");
    // Handed over once: the call keeps no copy.
    EXPECT_FALSE(attached.take_bytes("fileData"));
  }
  // Read as anything else, the bytes are the list of numbers they stand for.
  InvokeArgs attached("{}");
  attached.attach_bytes("fileData", {7, 8});
  ArgReader r("x", attached);
  EXPECT_EQ(*r.json_value("fileData"), Json::array({7, 8}));
  EXPECT_EQ(r.text("fileData").error(),
            "invalid args `fileData` for command `x`: invalid type: sequence, expected a string");
  // The limit is 512 * 1024 * 1024 = 536870912, so one byte more is the smallest refused size.
  EXPECT_EQ(call_bytes_refusal(kMaxCallBytes + 1),
            "byte arguments of one call are limited to 536870912 bytes (this call sent 536870913 bytes)");
}

TEST(Args, PlacedBytesReadAsTheListsTheyStandFor) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    std::string text;
    // JSON Pointers with their bytes, filled in the order given; /list/2 before /list/0 shows that
    // this order need not follow the text. In a pointer ~1 stands for "/" and ~0 for "~", so
    // /a~1b/~0 is the member "~" of "a/b".
    std::vector<std::pair<std::string, Bytes>> placed;
    std::string key;
    Json read;  // the member `key` as the command reads it
  } cases[] = {
      {R"({"item":{"data":null,"k":1}})", {{"/item/data", {1, 2}}}, "item", Json::parse(R"({"data":[1,2],"k":1})")},
      {R"({"item":{"data":null}})", {{"/item/data", {}}}, "item", Json::parse(R"({"data":[]})")},
      {R"({"list":[null, "a" ,null]})",
       {{"/list/2", {255}}, {"/list/0", {0}}},
       "list",
       Json::parse(R"([[0],"a",[255]])")},
      {R"({"d":{"a":{"b":[[{"c":null}]]}}})",
       {{"/d/a/b/0/0/c", {7}}},
       "d",
       Json::parse(R"({"a":{"b":[[{"c":[7]}]]}})")},
      {R"({"a/b":{"~":null}})", {{"/a~1b/~0", {3}}}, "a/b", Json::parse(R"({"~":[3]})")},
      {R"({"a":{"x":null}})", {{"/a/x", {4}}}, "a", Json::parse(R"({"x":[4]})")},
      // Of repeated keys the last one is the value the command reads.
      {R"({"o":{"x":null,"x":null}})", {{"/o/x", {5}}}, "o", Json::parse(R"({"x":[5]})")},
  };
  for (auto& c : cases) {
    InvokeArgs args(c.text);
    for (auto& [pointer, bytes] : c.placed) {
      // Each place must be a null in the text, which the bytes then replace when the member is
      // read.
      auto placed = args.place_bytes(pointer, bytes);
      ASSERT_TRUE(placed) << c.text << " " << pointer << ": " << placed.error();
    }
    EXPECT_TRUE(args.has_attached_bytes());
    ArgReader r("x", args);
    EXPECT_EQ(*r.json_value(c.key), c.read) << c.text;
    // Reading a nested member does not use up its bytes, unlike bytes(), after which an attached
    // argument can no longer be taken.
    EXPECT_EQ(*r.json_value(c.key), c.read) << "read twice: " << c.text;
  }
  // A top-level place is attached whole and handed to the command without a text.
  InvokeArgs top(R"({"name":"x","fileData":null})");
  // Only one step deep, so the bytes are the whole argument and bytes() can give them out
  // directly.
  ASSERT_TRUE(top.place_bytes("/fileData", {1, 2, 3}));
  ArgReader r("x", top);
  EXPECT_EQ(*r.bytes("fileData"), (Bytes{1, 2, 3}));
  EXPECT_EQ(*r.text("name"), "x");
}

// Bytes that arrived into a file: a top-level argument stays there for a command that streams it,
// and reads as the same list of numbers for one that does not.
TEST(Args, BytesInAFileReadAsTheSameArgument) {
  const std::vector<std::uint8_t> want = {0, 255, 7, 1};
  // Puts the bytes into a temporary file that has no name. pwrite at offset 0 leaves the file
  // position alone, and the length travels with the descriptor.
  auto file_of = [&](std::vector<std::uint8_t> bytes) {
    auto fd = open_unnamed_file(std::filesystem::temp_directory_path());
    EXPECT_TRUE(fd);
    EXPECT_EQ(::pwrite(*fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return std::make_shared<const ByteFile>(*fd, bytes.size());
  };
  // Four nulls for four ways of reading: as a stream, as a byte list, inside an object and as
  // plain JSON.
  InvokeArgs call(R"({"fileData":null,"copy":null,"item":{"data":null},"text":null})");
  ASSERT_TRUE(call.place_byte_file("/fileData", file_of(want)));
  ASSERT_TRUE(call.place_byte_file("/copy", file_of(want)));
  ASSERT_TRUE(call.place_byte_file("/item/data", file_of({9})));
  ASSERT_TRUE(call.place_byte_file("/text", file_of({1, 2})));
  // The refused second file must not replace the first; the pieces compared below are still those
  // of want.
  EXPECT_FALSE(call.place_byte_file("/fileData", file_of({1})));  // taken
  EXPECT_FALSE(call.place_byte_file("/none", file_of({1})));
  ArgReader r("x", call);
  std::vector<std::uint8_t> storage;
  // source->file being set shows that the argument stayed in its file and was not loaded into
  // storage.
  auto source = r.byte_source("fileData", storage);
  ASSERT_TRUE(source && source->file);
  EXPECT_EQ(source->size(), want.size());
  std::vector<std::uint8_t> pieces;
  // The pieces are joined because a source may hand over its content in several parts; 0 means
  // success.
  EXPECT_EQ(
      source->each_piece([&](std::span<const std::uint8_t> p) { pieces.insert(pieces.end(), p.begin(), p.end()); }), 0);
  EXPECT_EQ(pieces, want);
  // Copied to a destination by the kernel, whole.
  auto out = open_unnamed_file(std::filesystem::temp_directory_path());
  ASSERT_TRUE(out);
  // The source has been read through once already, so this also shows that write_to does not start
  // from where that reading ended.
  EXPECT_EQ(source->write_to(*out), 0);
  // Larger than the content on purpose: a pread that returns 4 out of 8 proves that nothing
  // follows the copied bytes.
  std::vector<std::uint8_t> copied(8);
  EXPECT_EQ(::pread(*out, copied.data(), copied.size(), 0), static_cast<ssize_t>(want.size()));
  copied.resize(want.size());
  EXPECT_EQ(copied, want);
  ::close(*out);
  EXPECT_EQ(*r.bytes("copy"), want);
  EXPECT_EQ(*r.json_value("item"), Json::parse(R"({"data":[9]})"));
  // An argument in a file also reads as a list of numbers when the command asks for JSON.
  EXPECT_EQ(*r.json_value("text"), Json::parse("[1,2]"));
}

TEST(Args, BytesWithoutAPlaceAreRefused) {
  // A place must exist in the text and hold null. An index past the end, with a leading zero, with
  // a sign or made of letters names nothing, and neither does an index into an object. A pointer
  // has to start with "/" and may use only ~0 and ~1 as escapes. A top-level array has no named
  // arguments, so /0 is refused too.
  struct Case {
    std::string text, pointer;
  } cases[] = {
      {R"({"item":{"data":5}})", "/item/data"},  // the text holds no null there
      {R"({"item":{"data":null}})", "/item/nope"},
      {R"({"item":{"data":null}})", "/nope"},
      {R"({"item":{"data":null}})", "/item/data/0"},  // below a null
      {R"({"list":[null]})", "/list/1"},
      {R"({"list":[null]})", "/list/01"},
      {R"({"list":[null]})", "/list/-1"},
      {R"({"list":[null]})", "/list/x"},
      {R"({"list":[]})", "/list/0"},
      {R"({"list":{}})", "/list/0"},
      {R"({"item":{"data":null}})", "item/data"},  // not a pointer
      {R"({"item":{"data":null}})", ""},
      {R"({"item":{"data":null}})", "/item/d~2"},
      {R"({"s":"{\"data\":null}"})", "/s/data"},  // a text that looks like an object is none
      {R"([null])", "/0"},
  };
  for (const auto& c : cases) {
    InvokeArgs args(c.text);
    auto placed = args.place_bytes(c.pointer, {1});
    ASSERT_FALSE(placed) << c.text << " " << c.pointer;
    // Every refusal has the same wording and repeats the pointer exactly as it was given, even an
    // empty one.
    EXPECT_EQ(placed.error(), fmt::format("byte argument `{}` has no place in the call's arguments", c.pointer));
    // A refused placement leaves no trace, so the call still counts as having no bytes.
    EXPECT_FALSE(args.has_attached_bytes());
  }
  // One place filled twice.
  for (const char* pointer : {"/fileData", "/o/x"}) {
    // Checked for a top-level and for a nested place.
    InvokeArgs twice(R"({"fileData":null,"o":{"x":null}})");
    ASSERT_TRUE(twice.place_bytes(pointer, {1}));
    EXPECT_FALSE(twice.place_bytes(pointer, {2})) << pointer;
  }
  InvokeArgs broken(R"({"a":null)");
  // The object is never closed. The syntax error is reported instead of a missing place, since
  // places cannot be looked up in a text that does not parse.
  EXPECT_EQ(broken.place_bytes("/a", {1}).error(), broken.syntax_error());
  // A call made of raw bytes has no text, so there is no null to fill.
  EXPECT_FALSE(InvokeArgs::from_bytes({1}).place_bytes("/a", {1}));
}

TEST(Args, MalformedOrHostileTextsAnswerWithoutCrashing) {
  // Most of these do not parse. The long runs of brackets are well formed but nested up to 200000
  // deep, which would exhaust the stack of a parser or a destructor that calls itself for each
  // level. In the last one the nesting sits under the very key that is read, so it has to be
  // refused as not being a string.
  const std::vector<std::string> texts = {
      "",
      "{",
      "}",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{\"a\":1 \"b\":2}",
      "[1,2",
      "\"\\x\"",
      "{\"a\":\"\x01\"}",
      "{\"a\":tru}",
      "{\"a\":-}",
      "{\"a\":1.}",
      "{\"a\":1e}",
      "nul",
      "{} {}",
      std::string(200000, '[') + std::string(200000, ']'),
      "{\"key\":" + std::string(20000, '[') + std::string(20000, ']') + "}",
  };
  for (const auto& t : texts) {
    InvokeArgs a(t);
    ArgReader r("get_setting", a);
    auto v = r.text("key");
    // The message shows only the first 40 characters, as some texts are hundreds of thousands
    // long.
    EXPECT_FALSE(v) << t.substr(0, 40);
  }
}

}  // namespace
}  // namespace pvq
