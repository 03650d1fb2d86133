// The phone wire without sockets: queries, message decoding, command rules, server messages, the
// page bootstrap, the upgrade checks and the announcement datagram.
#include <gtest/gtest.h>

#include "remote_control/manager.hpp"
#include "remote_control/protocol.hpp"

namespace pvq::remote_control {
namespace {

// Values are form-decoded, so "+" becomes a space and "%21" becomes "!". Keys are case-sensitive:
// "Token" is ignored like any unknown key and does not count as a second "token".
TEST(RemoteQuery, FormDecoding) {
  auto q = decode_socket_query("service=svc_1&token=join_2&name=my+phone%21&other=1&Token=x");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->service, "svc_1");
  EXPECT_EQ(q->token, "join_2");
  EXPECT_EQ(q->name, "my phone!");

  // The empty pair between the two "&" is skipped. The bytes E6 89 8B form one character, the lone
  // FF is not valid UTF-8 and becomes U+FFFD, and "%zz" stays as it is because it is not
  // hexadecimal.
  q = decode_socket_query("token&&name=%E6%89%8B%FF%zz");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->token, "");  // present but empty, not absent
  EXPECT_FALSE(q->service);
  EXPECT_EQ(q->name, "手\xEF\xBF\xBD%zz");

  EXPECT_FALSE(decode_socket_query("")->token);
  EXPECT_EQ(decode_socket_query("token=a&token=b").error(),
            "Failed to deserialize query string: duplicate field `token`");
  // A repeated field is refused even when its second value is empty.
  EXPECT_EQ(decode_page_query("service=a&service=").error(),
            "Failed to deserialize query string: duplicate field `service`");
  EXPECT_TRUE(decode_page_query("name=a&name=b"));  // not a field of the page query
}

TEST(RemoteMessages, Decoding) {
  // Finds the exact nesting limit. The message object is one level, so 127 arrays inside it make
  // 128 levels and decode, while 128 arrays make 129 and are refused.
  std::string deep = R"({"type":"command","command_type":"next_exhibit","payload":)";
  std::string deep_ok = deep;
  for (int i = 0; i < 127; ++i) deep_ok += "[";
  for (int i = 0; i < 127; ++i) deep_ok += "]";
  deep_ok += "}";
  std::string deep_bad = deep;
  for (int i = 0; i < 128; ++i) deep_bad += "[";
  for (int i = 0; i < 128; ++i) deep_bad += "]";
  deep_bad += "}";

  struct Case {
    std::string text;
    std::string error;  // empty: decodes; else how the description begins
  };
  // Key order is free, unknown keys are ignored and surrounding whitespace is allowed, but type
  // names are case-sensitive and repeated top-level keys are refused. In the row with trailing
  // text, the object takes 20 characters and a space follows, so the stray "x" is at column 22.
  // 1e400 is too large for a double.
  const std::vector<Case> cases = {
      {R"({"type":"heartbeat","extra":1})", ""},
      {R"({"command_type":"next_exhibit","type":"command"})", ""},
      {" {\"type\":\"heartbeat\"} \r\n\t", ""},
      {deep_ok, ""},
      {deep_bad, "recursion limit exceeded"},
      {R"({"type":"Heartbeat"})", "unknown variant \"Heartbeat\", expected `heartbeat` or `command`"},
      {R"({"type":"heartbeat","type":"heartbeat"})", "duplicate field `type`"},
      {R"({"type":"command","command_type":"a","command_type":"b"})", "duplicate field `command_type`"},
      {R"({"type":"command","command_type":"a","payload":1,"payload":2})", "duplicate field `payload`"},
      {R"({"type":"command"})", "missing field `command_type`"},
      {R"({"type":"command","command_type":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"heartbeat"})", "missing field `type`"},
      {R"(["heartbeat"])", "invalid type: sequence, expected a message object"},
      {R"({"type":"heartbeat"} x)", "parse error at line 1, column 22: syntax error"},
      {R"({"type":"command","command_type":"touchpad_drag","payload":{"dx":1e400}})",
       "number overflow parsing '1e400'"},
  };
  for (const auto& c : cases) {
    auto m = decode_client_message(c.text);
    // Errors are compared by their beginning, so the rest of a description may change without
    // failing the test.
    if (c.error.empty())
      EXPECT_TRUE(m) << c.text << " -> " << m.error();
    else if (m)
      ADD_FAILURE() << c.text << " decoded";
    else
      EXPECT_TRUE(m.error().starts_with(c.error)) << c.text << " -> " << m.error();
  }
  // An absent payload decodes as null, so later code can read it without first asking whether it
  // was sent.
  auto m = decode_client_message(R"({"type":"command","command_type":"next_exhibit"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, ClientMessage::Kind::Command);
  EXPECT_TRUE(m->payload.is_null());
  // Duplicates below the top level are the payload's own affair.
  EXPECT_TRUE(decode_client_message(R"({"type":"command","command_type":"x","payload":{"type":1,"type":2}})"));
}

TEST(RemoteMessages, CommandRules) {
  struct Case {
    std::string type;
    std::string payload;
    std::string refusal;  // empty: accepted
  };
  const std::string sel = "select_exhibit 缺少 exhibitId 或 projectName";
  const std::string tp = "activate_tpoint 缺少 pointId";
  const std::string pb = "activate_plus_button 缺少 index 或 label";
  const std::string drag = "touchpad_drag 需要有限数值的 dx，dy 为可选有限数值";
  // For select_exhibit the mere presence of "exhibitId" is enough, even as null, while
  // "projectName" must hold more than whitespace, and the wide ideographic space counts as
  // whitespace. An index must be an integer from 0 to 9223372036854775807, so 1.0 and "1" fail,
  // but a label makes up for a bad index. Commands without parameters take any payload.
  const std::vector<Case> cases = {
      {"next_exhibit", "null", ""},
      {"next_exhibit", "5", ""},
      {"exit_focus", "[1]", ""},
      {" next_exhibit", "{}", "不支持的远控命令:  next_exhibit"},
      {"NEXT_EXHIBIT", "{}", "不支持的远控命令: NEXT_EXHIBIT"},
      {"select_exhibit", R"({"exhibitId":null})", ""},
      {"select_exhibit", R"({"projectName":"a"})", ""},
      {"select_exhibit", R"({"projectName":"   "})", sel},
      {"select_exhibit", R"({"projectName":"　"})", sel},
      {"select_exhibit", R"(["exhibitId"])", sel},
      {"select_exhibit", R"("exhibitId")", sel},
      {"activate_tpoint", R"({"pointId":" p1 "})", ""},
      {"activate_tpoint", R"({"pointId":7})", tp},
      {"activate_tpoint", R"({"pointId":" "})", tp},
      {"activate_plus_button", R"({"index":0})", ""},
      {"activate_plus_button", R"({"index":9223372036854775807})", ""},
      {"activate_plus_button", R"({"index":9223372036854775808})", pb},
      {"activate_plus_button", R"({"index":-1})", pb},
      {"activate_plus_button", R"({"index":1.0})", pb},
      {"activate_plus_button", R"({"index":"1"})", pb},
      {"activate_plus_button", R"({"index":-1,"label":"b"})", ""},
      {"touchpad_drag", R"({"dx":0})", ""},
      {"touchpad_drag", R"({"dx":-1.5,"dy":2})", ""},
      {"touchpad_drag", R"({"dx":1,"dy":"up"})", ""},
      {"touchpad_drag", R"({"dy":1})", drag},
      {"touchpad_drag", R"({"dx":"1"})", drag},
  };
  for (const auto& c : cases) {
    auto payload = Json::parse(c.payload);
    auto r = parse_remote_command(c.type, payload);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.type << " " << c.payload << " -> " << r.error();
      EXPECT_EQ(*r, payload);  // handed on unchanged
    } else {
      EXPECT_EQ(r ? std::string("accepted") : r.error(), c.refusal) << c.type << " " << c.payload;
    }
  }
}

TEST(RemoteMessages, ServerMessages) {
  // Keys are written in sorted order at each level, so "data" comes before "type" and nested
  // objects are reordered too. Comparing whole texts relies on this.
  EXPECT_EQ(*notice_message("warn", "连接已超时断开，请重新扫码进入"),
            R"({"data":{"level":"warn","message":"连接已超时断开，请重新扫码进入"},"type":"notice"})");
  EXPECT_EQ(*remote_server_message("display_state", Json::parse(R"({"b":1,"a":{"d":2,"c":3}})")),
            R"({"data":{"a":{"c":3,"d":2},"b":1},"type":"display_state"})");
  // The byte FF is not valid UTF-8 and cannot be written as JSON; this has to come back as a
  // failed result and not as an exception.
  auto bad = remote_server_message("notice", Json("\xff"));
  EXPECT_FALSE(bad);
}

TEST(RemotePage, Bootstrap) {
  struct Case {
    RemotePageQuery q;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, R"({"service":"","token":""})"},
      {{"t\"\\", "svc_1"}, R"({"service":"svc_1","token":"t\"\\"})"},
      {{"</script><script>alert(1)</script>", std::nullopt},
       R"({"service":"","token":"<\/script><script>alert(1)<\/script>"})"},
      {{"<!--x", "a/b"}, R"({"service":"a/b","token":"\u003c!--x"})"},
      {{"\xe2\x80\xa8|\xe2\x80\xa9", "展"}, R"({"service":"展","token":"\u2028|\u2029"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(bootstrap_text(c.q), c.want);
  EXPECT_EQ(render_page("<script>const BOOTSTRAP = __PVQ_REMOTE_BOOTSTRAP__;</script>", {"t", "s"}),
            R"(<script>const BOOTSTRAP = {"service":"s","token":"t"};</script>)");
}

TEST(RemoteUpgrade, ChecksInOrder) {
  // A complete request without an Origin header, which is accepted: an absent origin is no reason
  // for refusal. The last value is the host that a present origin is compared with.
  UpgradeRequest ok{
      true, "keep-alive, Upgrade", "websocket", "13", "dGhlIHNhbXBsZSBub25jZQ==", std::nullopt, "192.168.1.5:3902"};
  EXPECT_FALSE(check_upgrade(ok));
  struct Case {
    std::function<void(UpgradeRequest&)> change;
    unsigned status;
    std::string body;
  };
  // The first five changes each break two things, the one named by the expected answer and the one
  // checked next. Getting the first error back proves the order of the checks. The last two rows
  // break the origin alone.
  const std::vector<Case> cases = {
      {[](auto& r) {
         r.is_get = false;
         r.connection.reset();
       },
       405, "Request method must be `GET`"},
      {[](auto& r) {
         r.connection = "keep-alive";
         r.upgrade.reset();
       },
       400, "Connection header did not include 'upgrade'"},
      {[](auto& r) {
         r.upgrade = "h2c";
         r.version.reset();
       },
       400, "`Upgrade` header did not include 'websocket'"},
      {[](auto& r) {
         r.version = "8";
         r.key.reset();
       },
       400, "`Sec-WebSocket-Version` header did not include '13'"},
      {[](auto& r) {
         r.key.reset();
         r.origin = "http://evil";
       },
       400, "`Sec-WebSocket-Key` header missing"},
      {[](auto& r) { r.origin = "http://evil.example"; }, 403, "`Origin` header did not match the service address"},
      {[](auto& r) { r.origin = "null"; }, 403, "`Origin` header did not match the service address"},
  };
  for (const auto& c : cases) {
    // Works on a copy, so that one case's damage does not carry over into the next.
    auto r = ok;
    c.change(r);
    auto refusal = check_upgrade(r);
    ASSERT_TRUE(refusal) << c.body;
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(refusal->body, c.body);
  }
}

TEST(RemoteUpgrade, OriginMatchesHost) {
  struct Case {
    const char* origin;
    const char* host;
    bool match;
  };
  const std::vector<Case> cases = {
      {"http://192.168.1.5:3902", "192.168.1.5:3902", true},
      {"HTTP://Box.Local:3902", "box.local:3902", true},
      {"http://box.local:80", "box.local", true},
      {"http://box.local", "box.local:80", true},
      {"https://box.local", "box.local:443", true},
      {"https://box.local:443", "box.local", true},
      {"http://box.local:3903", "box.local:3902", false},
      {"http://box.local/", "box.local", false},
      {"ws://box.local", "box.local", false},
      {"http://box.local", "", false},
      {"http://user@box.local", "box.local", false},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_matches(c.origin, c.host), c.match) << c.origin << " / " << c.host;
}

TEST(RemoteSecrets, ConstantTimeEquality) {
  // These cases fix the answers and not the timing. A secret that is merely a prefix of the other
  // must not match, and two empty ones are equal.
  EXPECT_TRUE(equal_secret("join_abc", "join_abc"));
  EXPECT_FALSE(equal_secret("join_abc", "join_abd"));
  EXPECT_FALSE(equal_secret("join_abc", "join_ab"));
  EXPECT_FALSE(equal_secret("", "x"));
  EXPECT_TRUE(equal_secret("", ""));
}

TEST(RemoteAnnounce, DatagramAndTargets) {
  // The datagram is compact JSON with sorted keys, and quotes inside the device name are escaped.
  EXPECT_EQ(
      announce_datagram("svc_1", "展柜 \"A\"", "10.0.0.2", 3902),
      R"({"device_name":"展柜 \"A\"","http_port":3902,"lan_ip":"10.0.0.2","requires_approval":true,"service_id":"svc_1","type":"pvq_remote_announce","version":1})");
  auto ep = parse_announce_target("127.0.0.1:45000");
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->port(), 45000);
  // The target must be a literal address with a port from 1 to 65535: "localhost" is not looked
  // up, 0 is refused, and 70000 is out of range.
  for (const char* bad : {"127.0.0.1", "localhost:1", "127.0.0.1:0", "127.0.0.1:70000", "1.2.3.4:x", ":5"})
    EXPECT_FALSE(parse_announce_target(bad)) << bad;
}

}  // namespace
}  // namespace pvq::remote_control
