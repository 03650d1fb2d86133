// The service's records and helpers without sockets: ids, times, names, the default display
// state, the status and view builders and the sweep step.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "remote_control/records.hpp"
#include "remote_control/sweep.hpp"
#include "test_support.hpp"

namespace pvq::remote_control {
namespace {

using namespace std::chrono;

// The whole id must match, so a longer tail, an uppercase letter or a missing underscore fails for
// each of the four prefixes.
TEST(RemoteRecords, IdsArePrefixAndSixteenCharacters) {
  for (const char* prefix : {"svc", "join", "ctl", "pair"}) {
    auto id = generate_remote_id(prefix);
    EXPECT_TRUE(std::regex_match(id, std::regex(std::string(prefix) + "_[a-z0-9]{16}"))) << id;
  }
  // Two calls with the same prefix must differ; with 36^16 possible tails a chance collision can
  // be ignored.
  EXPECT_NE(generate_remote_id("svc"), generate_remote_id("svc"));
}

// A byte has 256 values and 36 * 7 = 252, so bytes 0 to 251 give each of the 36 characters exactly
// seven times.
TEST(RemoteRecords, RandomBytesMapWithoutBias) {
  EXPECT_EQ(alnum_of_byte(0), 'a');
  EXPECT_EQ(alnum_of_byte(25), 'z');
  EXPECT_EQ(alnum_of_byte(26), '0');
  EXPECT_EQ(alnum_of_byte(35), '9');
  EXPECT_EQ(alnum_of_byte(36), 'a');
  EXPECT_EQ(alnum_of_byte(251), '9');  // 251 % 36 = 35
  // The four bytes left over must give no character. Wrapping them round would make 'a' to 'd'
  // turn up eight times instead of seven.
  for (int b : {252, 253, 254, 255}) EXPECT_FALSE(alnum_of_byte(static_cast<std::uint8_t>(b))) << b;
}

TEST(RemoteRecords, UnixSeconds) {
  const sys_seconds base = sys_days(year(2026) / 3 / 4) + hours(5) + minutes(6) + seconds(7);
  // Five seconds before the epoch must clamp to 0, since a plain cast of -5 to an unsigned type
  // would give a huge number.
  EXPECT_EQ(unix_secs(system_clock::time_point{} - seconds(5)), 0u);
  // The 999 milliseconds are cut off, not rounded up to the next second.
  EXPECT_EQ(unix_secs(system_clock::time_point(base.time_since_epoch() + milliseconds(999))),
            static_cast<std::uint64_t>(base.time_since_epoch().count()));
}

TEST(RemoteRecords, ControllerNames) {
  std::string han45;
  // This character takes three bytes in UTF-8, so the name is 45 characters but 135 bytes long.
  for (int i = 0; i < 45; ++i) han45 += "展";
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  // The limit is 40 characters, not bytes: han45 keeps 40 * 3 = 120 bytes. Trimming includes the
  // ideographic space (e3 80 80) and comes before the cut, while inner spaces stay. A missing name
  // and one that trims to nothing both get the default.
  const std::vector<Case> cases = {
      {std::nullopt, "手机遥控器"},
      {"", "手机遥控器"},
      {" \t\xe3\x80\x80 ", "手机遥控器"},
      {"  my  phone  ", "my  phone"},
      {han45, han45.substr(0, 120)},
      {std::string(41, 'a') + " ", std::string(40, 'a')},
      {std::string(39, 'a') + " b", std::string(39, 'a') + " "},  // nothing trimmed after the cut
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_controller_name(c.in), c.want) << c.in.value_or("<none>");
}

TEST(RemoteRecords, DefaultDisplayStateText) {
  const std::string want =
      R"({"autoLoop":{"active":false},"backgroundMusic":{"available":false,"playing":false},"contact":{"available":false,"open":false},"currentExhibit":null,"displayMode":"unknown","exhibits":[],"focusMode":{"active":false},"gallery":{"available":false,"index":0,"open":false,"total":0},"intro":{"available":false,"visible":false},"plusButtons":[],"routeControllable":false,"routePath":"","touchpadEnabled":false,"tpoints":[]})";
  // Comparing the dumped text pins the member names, their order and the default values all at
  // once.
  EXPECT_EQ(default_remote_display_state().dump(), want);
  // Guards the long literal itself: a change of length made to both the code and the expected text
  // still fails here.
  EXPECT_EQ(want.size(), 417u);
}

TEST(RemoteRecords, RouteMembers) {
  struct Case {
    const char* state;
    bool controllable;
    std::string path;
  };
  // Only a real boolean and a real string count. The text "true", the number 1, null, a missing
  // member and a state that is not an object all fall back to false and "".
  const std::vector<Case> cases = {
      {R"({"routeControllable":true,"routePath":"/main"})", true, "/main"},
      {R"({"routeControllable":"true","routePath":5})", false, ""},
      {R"({"routeControllable":1,"routePath":null})", false, ""},
      {R"({})", false, ""},
      {R"([true])", false, ""},
  };
  for (const auto& c : cases) {
    auto j = Json::parse(c.state);
    EXPECT_EQ(route_controllable(j), c.controllable) << c.state;
    EXPECT_EQ(route_path(j), c.path) << c.state;
  }
}

Clock fixed_clock() {
  Clock c;
  // 1700000000 is 2023-11-14T22:13:20 UTC, the updated_at text expected in the status test.
  c.system = [] { return system_clock::time_point(seconds(1'700'000'000)); };
  c.steady_secs = [] { return std::uint64_t{1000}; };
  return c;
}

RemoteConnection connection(const std::string& id, std::uint64_t last_seen, bool approved = false) {
  RemoteConnection c;
  // The members are filled by position, so reordering the fields of the info record would change
  // what these values mean.
  c.info = {id, "phone " + id, "192.168.1.9", "", "2023-11-14T22:13:20+00:00", std::nullopt};
  c.last_seen = last_seen;
  c.approved = approved;
  return c;
}

PendingPairingEntry pending(const std::string& connection_id, bool takeover, std::uint64_t created) {
  PendingPairingEntry e;
  e.request_id = "pair_0123456789abcdef";
  e.connection_id = connection_id;
  // The texts t0 and t1 are not real times; the sweep tests set a request's age through `created`.
  e.request = {e.request_id, "p", "192.168.1.9", "t0", "t1", takeover};
  e.created = created;
  return e;
}

TEST(RemoteRecords, StatusWhileStoppedAndRunning) {
  std::optional<std::string> err = "远控 HTTP 服务异常退出: boom";
  Json display = Json::parse(R"({"routeControllable":true,"routePath":"/main"})");
  std::string name = "Hall";
  // A null run means stopped: the address, join and service fields come out empty, while the name,
  // port, route and last error are still reported.
  auto stopped = build_remote_status({true, name, 3902, err, display, nullptr}, fixed_clock());
  EXPECT_EQ(
      to_json(stopped).dump(),
      R"({"enabled":true,"running":false,"device_name":"Hall","http_port":3902,"lan_ip":"","base_url":"","join_url":"","service_id":"","requires_approval":true,"current_controller":null,"pending_request":null,"route_controllable":true,"current_route_path":"/main","last_error":"远控 HTTP 服务异常退出: boom","updated_at":"2023-11-14T22:13:20+00:00"})");

  RunRecords run;
  run.service_id = "svc_x";
  run.lan_ip = "10.0.0.2";
  run.base_url = "http://10.0.0.2:3902";
  run.join_url = "http://10.0.0.2:3902/remote?service=svc_x&token=join_y";
  run.connections.emplace("ctl_a", connection("ctl_a", 0, true));
  run.current_controller = "ctl_a";
  run.pending_pairing = pending("ctl_b", true, 0);
  std::optional<std::string> none;
  // Here enabled is false but a run is given, so running must follow the run and not the flag. The
  // empty display object gives a route that is not controllable.
  auto s = build_remote_status({false, name, 4000, none, Json::object(), &run}, fixed_clock());
  EXPECT_TRUE(s.running);
  EXPECT_EQ(s.join_url, run.join_url);
  ASSERT_TRUE(s.current_controller);
  EXPECT_EQ(s.current_controller->connection_id, "ctl_a");
  ASSERT_TRUE(s.pending_request);
  EXPECT_TRUE(s.pending_request->takeover);
  EXPECT_FALSE(s.route_controllable);

  // A controller without its connection is not shown, while its view still says granted.
  run.current_controller = "ctl_gone";
  EXPECT_FALSE(build_remote_status({false, name, 4000, none, Json::object(), &run}, fixed_clock()).current_controller);
  EXPECT_EQ(build_client_session_view(run, "ctl_gone").control_state, "granted");
}

TEST(RemoteRecords, SessionViews) {
  // No connections are added, so the views must come from the controller id and the pending
  // request alone.
  RunRecords run;
  run.current_controller = "ctl_a";
  run.pending_pairing = pending("ctl_b", false, 0);
  EXPECT_EQ(
      to_json(build_client_session_view(run, "ctl_a")).dump(),
      R"({"connection_id":"ctl_a","control_state":"granted","authorized":true,"pending":false,"can_send_commands":true,"reason":null})");
  EXPECT_EQ(
      to_json(build_client_session_view(run, "ctl_b")).dump(),
      R"({"connection_id":"ctl_b","control_state":"pending","authorized":false,"pending":true,"can_send_commands":false,"reason":"等待桌面端确认授权"})");
  // The takeover flag changes the state name of the same waiting connection.
  run.pending_pairing->request.takeover = true;
  EXPECT_EQ(build_client_session_view(run, "ctl_b").control_state, "takeover_pending");
  EXPECT_EQ(
      to_json(build_client_session_view(run, "ctl_c")).dump(),
      R"({"connection_id":"ctl_c","control_state":"observer","authorized":false,"pending":false,"can_send_commands":false,"reason":"当前连接没有控制权"})");
  // Ids are compared with case, so this one is just another observer.
  EXPECT_EQ(build_client_session_view(run, "CTL_A").control_state, "observer");
}

TEST(RemoteSweep, AgesAtTheLimits) {
  struct Case {
    std::uint64_t pending_created, waiting_seen, other_seen;
    bool pending_kept, waiting_kept, other_kept;
  };
  const std::uint64_t now = 1000;
  // A request lasts up to 60 seconds and a silent connection up to 15; one second more removes
  // them. In the second row the waiting phone was seen just now, yet it leaves along with its
  // expired request. In the last row a plain unsigned 1000 - 1050 would wrap to a huge age.
  const std::vector<Case> cases = {
      {now - 60, now, now - 15, true, true, true},
      {now - 61, now, now - 15, false, false, true},        // an old request goes even with heartbeats
      {now - 10, now - 16, now - 16, false, false, false},  // silence takes the request with it
      {now + 50, now + 50, now + 99, true, true, true},     // stamps after now are age 0
  };
  for (const auto& c : cases) {
    RunRecords run;
    run.connections.emplace("ctl_w", connection("ctl_w", c.waiting_seen));
    run.connections.emplace("ctl_o", connection("ctl_o", c.other_seen, true));
    run.current_controller = "ctl_o";
    run.pending_pairing = pending("ctl_w", true, c.pending_created);
    auto out = sweep_remote_connections(run, now);
    EXPECT_EQ(run.pending_pairing.has_value(), c.pending_kept);
    EXPECT_EQ(run.connections.contains("ctl_w"), c.waiting_kept);
    EXPECT_EQ(run.connections.contains("ctl_o"), c.other_kept);
    // Control is given up exactly when the controller's own connection is removed.
    EXPECT_EQ(out.controller_cleared, !c.other_kept);
    EXPECT_EQ(run.current_controller.has_value(), c.other_kept);
    // The two lists run in parallel, so an id and its sender share an index.
    EXPECT_EQ(out.dropped_ids.size(), out.dropped_outboxes.size());
    EXPECT_EQ(out.changed(), !(c.pending_kept && c.waiting_kept && c.other_kept));
  }
}

TEST(RemoteSweep, RemovedPhonesGetTheirSendersBackInOrder) {
  RunRecords run;
  auto box = std::make_shared<Outbox>();
  auto c = connection("ctl_a", 0);
  c.outgoing = OutboxSender(box);
  run.connections.emplace("ctl_a", std::move(c));
  run.connections.emplace("ctl_b", connection("ctl_b", 0));
  // Both phones were last seen at 0, so at 16 they are one second past the silence limit.
  auto out = sweep_remote_connections(run, 16);
  EXPECT_EQ(out.dropped_ids, (std::vector<std::string>{"ctl_a", "ctl_b"}));
  EXPECT_FALSE(out.pending_cleared);
  // The returned sender must still reach the queue after its connection is gone: one byte sent,
  // one byte queued.
  out.dropped_outboxes[0].text("x");
  EXPECT_EQ(box->queued_bytes(), 1u);
}

TEST(RemoteOutbox, OrderCloseAndCap) {
  auto box = std::make_shared<Outbox>(10);
  OutboxSender a(box);
  OutboxSender b = a;
  a.text("12345");
  // The close is sent through the other sender but must wait its turn behind the text already
  // queued.
  b.close("bye");
  RemoteOutgoing item;
  ASSERT_EQ(box->pop(item, {}), Outbox::State::Item);
  EXPECT_EQ(item.text, "12345");
  ASSERT_EQ(box->pop(item, {}), Outbox::State::Item);
  EXPECT_EQ(item.kind, RemoteOutgoing::Kind::Close);
  bool woken = false;
  // On an empty queue pop keeps the callback for later, which is why `woken` must outlive the
  // senders' resets below.
  EXPECT_EQ(box->pop(item, [&] { woken = true; }), Outbox::State::Empty);
  a.reset();
  EXPECT_FALSE(woken);
  b.reset();  // the last sender: the queue closes
  EXPECT_TRUE(woken);
  EXPECT_EQ(box->pop(item, {}), Outbox::State::Closed);

  auto small = std::make_shared<Outbox>(10);
  int failures = 0;
  small->on_fail([&] { ++failures; });
  OutboxSender s(small);
  s.text("123456");
  // 6 + 6 = 12 bytes is over the cap of 10, so the queue fails here. The later one-byte text must
  // not report the failure a second time.
  s.text("123456");  // past the cap
  s.text("1");
  EXPECT_EQ(failures, 1);
  // Failure comes before the queued items: the first text fitted, but pop does not hand it out.
  EXPECT_EQ(small->pop(item, {}), Outbox::State::Failed);
  small->close_receiver();
  // Once the receiver is closed, sending is still allowed but queues nothing.
  s.text("x");
  EXPECT_EQ(small->queued_bytes(), 0u);
}

}  // namespace
}  // namespace pvq::remote_control
