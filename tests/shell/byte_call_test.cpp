// A call's body read into the places its layout names: whole, short, long or misplaced bodies.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/logic/byte_call.hpp"

namespace pvq::shell {
namespace {

// A body handed out a few bytes per read, as a network stream does.
BodyReader body_of(std::vector<std::uint8_t> body, std::size_t chunk = 2) {
  auto pos = std::make_shared<std::size_t>(0);
  return [body = std::move(body), pos, chunk](std::uint8_t* into, std::size_t n) -> std::expected<std::size_t, std::string> {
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

TEST(ByteCall, BodiesThatDoNotMatchTheLayoutAreRefused) {
  struct Case {
    ByteLayout layout;
    std::vector<std::uint8_t> body;
    std::string refusal;
  } cases[] = {
      {{{"/a", 2}, {"/b", 3}}, {1, 2, 3, 4}, "the call's bytes ended early (2 of 3 bytes of `/b`)"},
      {{{"/a", 1}}, {}, "the call's bytes ended early (0 of 1 bytes of `/a`)"},
      {{{"/a", 2}}, {1, 2, 3}, "the call sent more bytes than its layout lists"},
      {{}, {1}, "the call sent more bytes than its layout lists"},
      {{{"/a", 1}, {"/c", 1}}, {1, 2}, "byte argument `/c` has no place in the call's arguments"},
      {{{"/a/0", 1}}, {1}, "byte argument `/a/0` has no place in the call's arguments"},
  };
  for (auto& c : cases) {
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
      {{"/value/item/data", 3}, {"/value/list/0", 0}, {"/value/list/2", 1}, {"/value/deep/a/0/0/b", 2}, {"/value/deep/a/0/0/c", 1}},
      body_of({2, 3, 255, 255, 8, 6, 1}));
  ASSERT_TRUE(call) << call.error();
  ArgReader r("x", *call);
  EXPECT_EQ(*r.json_value("value"),
            Json::parse(R"({"deep":{"a":[[{"b":[8,6],"c":[1]}]]},"item":{"data":[2,3,255],"name":"x"},"list":[[],"a",[255]]})"));
}
}  // namespace
}  // namespace pvq::shell
