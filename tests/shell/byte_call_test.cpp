// A call's body read into the places its layout names: whole, short, long or misplaced bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "shell/logic/byte_call.hpp"
#include "shell/logic/byte_spool.hpp"

#include <filesystem>
#include <unistd.h>

namespace pvq::shell {
namespace {

// A body handed out a few bytes per read, as a network stream does.
BodyReader body_of(std::vector<std::uint8_t> body, std::size_t chunk = 2) {
  auto pos = std::make_shared<std::size_t>(0);
  return [body = std::move(body), pos, chunk](std::uint8_t* into,
                                              std::size_t n) -> std::expected<std::size_t, std::string> {
    std::size_t got = 0;
    while (got < n && *pos < body.size()) {
      std::size_t k = std::min({chunk, n - got, body.size() - *pos});
      std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(*pos), k, into + got);
      *pos += k;
      got += k;
    }
    return got;
  };
}

TEST(ByteCall, BodyGoesToItsPlacesInLayoutOrder) {
  auto call = read_byte_call(R"({"fileData":null,"item":{"data":null,"list":[null,1]},"empty":null})",
                             {{"/fileData", 3}, {"/item/data", 1}, {"/item/list/0", 2}, {"/empty", 0}},
                             body_of({1, 2, 3, 4, 5, 6}));
  ASSERT_TRUE(call) << call.error();
  EXPECT_TRUE(call->has_attached_bytes());
  ArgReader r("x", *call);
  EXPECT_EQ(*r.bytes("fileData"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(*r.json_value("item"), Json::parse(R"({"data":[4],"list":[[5,6],1]})"));
  EXPECT_EQ(*r.bytes("empty"), std::vector<std::uint8_t>{});
  EXPECT_FALSE(call->has_attached_bytes());  // handed over: the call keeps no copy
}

struct Refusal {
  ByteLayout layout;
  std::vector<std::uint8_t> body;
  std::string refusal;
};
// Bodies that do not match their layout, and the refusal each gets on either road.
const Refusal kRefusals[] = {
    {{{"/a", 2}, {"/b", 3}}, {1, 2, 3, 4}, "the call's bytes ended early (2 of 3 bytes of `/b`)"},
    {{{"/a", 1}}, {}, "the call's bytes ended early (0 of 1 bytes of `/a`)"},
    {{{"/a", 2}}, {1, 2, 3}, "the call sent more bytes than its layout lists"},
    {{}, {1}, "the call sent more bytes than its layout lists"},
    {{{"/a", 1}, {"/c", 1}}, {1, 2}, "byte argument `/c` has no place in the call's arguments"},
    {{{"/a/0", 1}}, {1}, "byte argument `/a/0` has no place in the call's arguments"},
};

TEST(ByteCall, BodiesThatDoNotMatchTheLayoutAreRefused) {
  for (auto& c : kRefusals) {
    auto call = read_byte_call(R"({"a":null,"b":null})", c.layout, body_of(c.body));
    ASSERT_FALSE(call) << c.refusal;
    EXPECT_EQ(call.error(), c.refusal);
  }
  auto failing = [](std::uint8_t*, std::size_t) -> std::expected<std::size_t, std::string> {
    return std::unexpected(std::string("connection reset"));
  };
  EXPECT_EQ(read_byte_call(R"({"a":null})", {{"/a", 1}}, failing).error(), "connection reset");
}

TEST(ByteCall, SeveralPlacesBelowOneMember) {
  auto call = read_byte_call(
      R"({"value":{"item":{"data":null,"name":"x"},"list":[null,"a",null],"deep":{"a":[[{"b":null,"c":null}]]}}})",
      {{"/value/item/data", 3},
       {"/value/list/0", 0},
       {"/value/list/2", 1},
       {"/value/deep/a/0/0/b", 2},
       {"/value/deep/a/0/0/c", 1}},
      body_of({2, 3, 255, 255, 8, 6, 1}));
  ASSERT_TRUE(call) << call.error();
  ArgReader r("x", *call);
  EXPECT_EQ(
      *r.json_value("value"),
      Json::parse(
          R"({"deep":{"a":[[{"b":[8,6],"c":[1]}]]},"item":{"data":[2,3,255],"name":"x"},"list":[[],"a",[255]]})"));
}
// Bytes sent ahead in pieces: they land in files (never whole in memory) and reach the command
// at their places, a piece may span arguments, and a spool that is short or long is refused.
TEST(ByteSpool, PiecesLandInTheirArgumentsFiles) {
  auto dir = std::filesystem::temp_directory_path();
  auto spool = ByteSpool::start({{"/fileData", 5}, {"/item/data", 2}, {"/empty", 0}}, dir);
  ASSERT_TRUE(spool) << spool.error();
  // Out of order, as pieces sent at once may land; the second spans /fileData and /item/data.
  ASSERT_TRUE((*spool)->append(3, body_of({4, 5, 6, 7}, 3)));
  ASSERT_TRUE((*spool)->append(0, body_of({1, 2, 3}, 1)));
  auto call = (*spool)->finish(R"({"fileData":null,"item":{"data":null},"empty":null})");
  ASSERT_TRUE(call) << call.error();
  ArgReader r("x", *call);
  std::vector<std::uint8_t> storage;
  auto source = r.byte_source("fileData", storage);
  ASSERT_TRUE(source) << source.error();
  ASSERT_TRUE(source->file);  // still in its file, not in memory
  EXPECT_TRUE(storage.empty());
  EXPECT_EQ(*source->file->read_all(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(*r.json_value("item"), Json::parse(R"({"data":[6,7]})"));
  EXPECT_EQ(*r.bytes("empty"), std::vector<std::uint8_t>{});
}

TEST(ByteSpool, ShortLongAndMisplacedSpoolsAreRefusedAsWholeBodiesAre) {
  auto dir = std::filesystem::temp_directory_path();
  for (auto& c : kRefusals) {
    auto spool = ByteSpool::start(c.layout, dir);
    ASSERT_TRUE(spool);
    auto appended = (*spool)->append(0, body_of(c.body));
    auto call = appended ? (*spool)->finish(R"({"a":null,"b":null})") : std::unexpected(appended.error());
    ASSERT_FALSE(call) << c.refusal;
    EXPECT_EQ(call.error(), c.refusal);
  }
  auto spool = ByteSpool::start({{"/a", 2}}, dir);
  ASSERT_TRUE(spool);
  ASSERT_TRUE((*spool)->append(0, body_of({1})));
  EXPECT_EQ((*spool)->append(1, body_of({2, 3})).error(), "the call sent more bytes than its layout lists");
  // A piece over another: refused, and the call can no longer be made.
  auto twice = ByteSpool::start({{"/a", 4}}, dir);
  ASSERT_TRUE(twice);
  ASSERT_TRUE((*twice)->append(1, body_of({1, 2})));
  EXPECT_EQ((*twice)->append(0, body_of({0, 1})).error(), "the call sent some of its bytes twice");
  ASSERT_TRUE((*twice)->append(3, body_of({3})));
  EXPECT_EQ((*twice)->finish(R"({"a":null})").error(), "the call's bytes did not arrive whole");
}

// The call may come before its last pieces: it is made when they land, or refused with the reason
// that ended them, exactly once.
TEST(ByteSpool, ACallThatComesEarlyIsMadeWhenItsLastPieceLands) {
  auto dir = std::filesystem::temp_directory_path();
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> before, after;  // pieces around the call
    std::string answer;                                                              // "" when the call is made
  };
  const std::vector<Case> cases = {
      {"all before", {{0, {1, 2}}, {2, {3}}}, {}, ""},
      {"last after", {{2, {3}}}, {{0, {1, 2}}}, ""},
      {"all after, out of order", {}, {{1, {2, 3}}, {0, {1}}}, ""},
      {"long piece after", {{0, {1}}}, {{1, {2, 3, 4}}}, "the call sent more bytes than its layout lists"},
      {"piece twice after", {{0, {1, 2}}}, {{1, {2, 3}}}, "the call sent some of its bytes twice"},
      {"never whole", {{0, {1}}}, {}, "the call's bytes did not arrive whole"},
  };
  for (const auto& c : cases) {
    auto spool = ByteSpool::start({{"/a", 3}}, dir);
    ASSERT_TRUE(spool);
    for (const auto& [at, bytes] : c.before) ASSERT_TRUE((*spool)->append(at, body_of(bytes))) << c.name;
    std::vector<std::expected<InvokeArgs, std::string>> answers;
    (*spool)->finish_when_whole(R"({"a":null})", [&](auto call) { answers.push_back(std::move(call)); });
    for (const auto& [at, bytes] : c.after) (void)(*spool)->append(at, body_of(bytes));
    spool->reset();  // a spool dropped with its call still waiting answers it
    ASSERT_EQ(answers.size(), 1u) << c.name;
    if (!c.answer.empty()) {
      ASSERT_FALSE(answers[0]) << c.name;
      EXPECT_EQ(answers[0].error(), c.answer) << c.name;
      continue;
    }
    ASSERT_TRUE(answers[0]) << c.name << ": " << answers[0].error();
    ArgReader r("x", *answers[0]);
    EXPECT_EQ(*r.bytes("a"), (std::vector<std::uint8_t>{1, 2, 3})) << c.name;
  }
  auto once = ByteSpool::start({{"/a", 1}}, dir);
  ASSERT_TRUE(once && (*once)->append(0, body_of({7})));
  ASSERT_TRUE((*once)->finish(R"({"a":null})"));
  std::string second;
  (*once)->finish_when_whole(R"({"a":null})", [&](auto call) { second = call ? "made" : call.error(); });
  EXPECT_EQ(second, "the call with these bytes was already made");
}

// A waiting call, answered when its window's spools go, may end its handle there at once.
TEST(ByteSpools, AWaitingCallOfAClosedWindowIsRefusedAndMayUseTheSpools) {
  auto dir = std::filesystem::temp_directory_path();
  ByteSpools spools;
  auto spool = spools.join(1, 0x11, {{"/a", 4}}, dir);
  ASSERT_TRUE(spool);
  std::string answer;
  (*spool)->finish_when_whole(R"({"a":null})", [&](auto call) {
    spools.end(0x11, 1);
    answer = call ? "made" : call.error();
  });
  spool->reset();
  EXPECT_EQ(answer, "");
  spools.drop_window(1);
  EXPECT_EQ(answer, "the call's bytes did not arrive whole");
  // Likewise when the program's spools go with a call still waiting.
  auto owned = std::make_unique<ByteSpools>();
  ByteSpools* raw = owned.get();
  auto later = raw->join(2, 0x22, {{"/a", 1}}, dir);
  ASSERT_TRUE(later);
  std::string gone;
  (*later)->finish_when_whole(R"({"a":null})", [&](auto call) {
    raw->end(0x22, 2);
    gone = call ? "made" : call.error();
  });
  later->reset();
  owned.reset();
  EXPECT_EQ(gone, "the call's bytes did not arrive whole");
}

// The page names a call's spool, and whichever of the call's requests comes first opens it: the
// call and its pieces in any order reach one spool; a handle is its window's alone, spent once its
// call ended (a piece still under way then is refused rather than opening it again), and refused
// when a request lists other byte arguments.
TEST(ByteSpools, RequestsOfOneCallMeetInTheSpoolTheirPageNamed) {
  auto dir = std::filesystem::temp_directory_path();
  const ByteLayout layout = {{"/a", 3}};
  struct Case {
    const char* name;
    std::vector<std::uint64_t> before, after;  // pieces (offset 0: {1,2}, offset 2: {3}) around the call
  };
  for (const Case& c :
       std::vector<Case>{{"call first", {}, {0, 2}}, {"a piece first", {2}, {0}}, {"call last", {0, 2}, {}}}) {
    ByteSpools spools;
    auto piece = [&](std::uint64_t at) {
      auto spool = spools.join(7, 0xabc, layout, dir);
      ASSERT_TRUE(spool) << c.name << ": " << spool.error();
      auto bytes = at == 0 ? std::vector<std::uint8_t>{1, 2} : std::vector<std::uint8_t>{3};
      ASSERT_TRUE((*spool)->append(at, body_of(bytes))) << c.name;
    };
    for (auto at : c.before) piece(at);
    std::vector<std::uint8_t> got;
    auto spool = spools.join(7, 0xabc, layout, dir);
    ASSERT_TRUE(spool) << c.name;
    (*spool)->finish_when_whole(R"({"a":null})", [&](auto call) {
      spools.end(0xabc, 7);
      ASSERT_TRUE(call) << c.name << ": " << call.error();
      got = *ArgReader("x", *call).bytes("a");
    });
    spool->reset();
    for (auto at : c.after) piece(at);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 3})) << c.name;
    EXPECT_EQ(spools.open_count(7), 0u) << c.name;
    auto late = spools.join(7, 0xabc, layout, dir);
    ASSERT_FALSE(late) << c.name;
    EXPECT_EQ(late.error(), "no pending byte arguments abc") << c.name;
  }
  ByteSpools spools;
  ASSERT_TRUE(spools.join(1, 0x5, layout, dir));
  EXPECT_EQ(spools.join(2, 0x5, layout, dir).error(), "no pending byte arguments 5");  // another window's
  EXPECT_EQ(spools.join(1, 0x5, {{"/a", 4}}, dir).error(), "the requests of call 5 list different byte arguments");
  // A call refused before its spool opened spends its handle all the same.
  spools.end(0x6, 1);
  EXPECT_EQ(spools.join(1, 0x6, layout, dir).error(), "no pending byte arguments 6");
  // A window's spools that go with it are spent too.
  spools.drop_window(1);
  EXPECT_EQ(spools.join(1, 0x5, layout, dir).error(), "no pending byte arguments 5");
}

TEST(ByteSpools, HandlesBelongToTheirWindowAndGoWithIt) {
  auto dir = std::filesystem::temp_directory_path();
  ByteSpools spools;
  auto a = spools.join(1, 1, {{"/a", 1}}, dir);
  auto b = spools.join(2, 2, {{"/a", 1}}, dir);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(spools.join(2, 1, {{"/a", 1}}, dir));  // another window's handle
  EXPECT_EQ(*spools.join(1, 1, {{"/a", 1}}, dir), *a);
  for (std::uint64_t i = 1; i < ByteSpools::kMaxPerWindow; ++i) ASSERT_TRUE(spools.join(1, 100 + i, {}, dir));
  EXPECT_EQ(spools.join(1, 99, {}, dir).error(), "too many calls with byte arguments at once (at most 16)");
  spools.drop_window(1);
  EXPECT_EQ(spools.open_count(1), 0u);
  EXPECT_EQ(spools.open_count(2), 1u);
  spools.end(2, 2);
  EXPECT_EQ(spools.open_count(2), 0u);
  EXPECT_TRUE(spools.join(1, 99, {}, dir));  // room again once they went
}

TEST(ByteSpools, HandlesAreReadAsThePageWritesThem) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> handle;
  };
  for (const Case& c : std::vector<Case>{{"1", 1},
                                         {"ffffffffffffffff", 0xffffffffffffffffull},
                                         {"0a", 10},
                                         {"0", std::nullopt},
                                         {"", std::nullopt},
                                         {"10000000000000000", std::nullopt},
                                         {"12g", std::nullopt},
                                         {"-1", std::nullopt},
                                         {" 1", std::nullopt}})
    EXPECT_EQ(parse_spool_handle(c.text), c.handle) << c.text;
  EXPECT_EQ(parse_spool_handle(nullptr), std::nullopt);
}

}  // namespace
}  // namespace pvq::shell
