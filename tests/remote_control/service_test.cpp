// The service over loopback: routes, upgrade and join refusals, the join sequence, pairing
// decisions, publishing, stop and restart, failures and the limits that keep a phone bounded.
#include <boost/asio/ip/udp.hpp>
#include <thread>

#include "core/logging.hpp"
#include "harness.hpp"

namespace pvq::remote_control::test {
namespace {

// Runs a live service on loopback and drives it as phones, plain HTTP clients and the desktop
// would. Outcomes are read from three places: the messages a phone receives, the events the sink
// records and the manager's snapshot. A typical test builds the options first, constructs the
// Service, calls start, turns the returned status into a join query, and then acts through the
// manager with approve, reject, publish, disconnect or apply. Work done by the service's own
// threads is waited for with wait_for or eventually, so an expectation does not run ahead of it.
constexpr const char* kControllable = R"({"routeControllable":true,"routePath":"/main"})";

// Comparing parsed values keeps key order and spacing out of an expectation; tests that do care
// about order compare the raw text.
Json msg(const std::string& text) { return Json::parse(text); }

// Covers answers given before any join: the page, its HEAD form, and refusals matched by status
// and exact body, so a changed wording fails here too.
TEST(RemoteHttp, RoutesAndRefusals) {
  Service svc;
  auto s = svc.start();
  // The token decodes to a closing script tag. Copied as it stands into the page's inline script
  // it would end that script early, so the page must carry it with the slash escaped. The unknown
  // parameter x is ignored.
  auto page = http_exchange(svc.port, get("/remote?service=svc_1&token=%3C%2Fscript%3E&x=1"));
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page.body().find(R"(const BOOTSTRAP = {"service":"svc_1","token":"<\/script>"};)"), std::string::npos);
  EXPECT_EQ(page.body().find("__PVQ_REMOTE_BOOTSTRAP__"), std::string::npos);
  auto root = http_exchange(svc.port, get("/?" + svc.query(s)));
  EXPECT_EQ(root.result_int(), 200);
  auto head = http_exchange(svc.port, get("/remote", http::verb::head));
  EXPECT_EQ(head.result_int(), 200);
  EXPECT_TRUE(head.body().empty());
  // HEAD must still announce the page's length although the body is empty; a length of 0 would
  // mean it was computed after the body was removed.
  EXPECT_NE(head[http::field::content_length], "0");

  struct Case {
    http::request<http::string_body> req;
    unsigned status;
    std::string body;
  };
  // Builds a complete upgrade request, so a case can spoil one thing and the refusal it gets
  // belongs to that thing alone.
  auto ws_req = [&](std::string target) {
    auto r = get(std::move(target));
    r.set(http::field::connection, "Upgrade");
    r.set(http::field::upgrade, "websocket");
    r.set(http::field::sec_websocket_version, "13");
    r.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    return r;
  };
  auto no_key = ws_req("/remote/ws");
  no_key.erase(http::field::sec_websocket_key);
  // The handshake is complete here; only the Origin header disagrees with the service address,
  // which is why the answer is 403 and not 400.
  auto foreign = ws_req("/remote/ws");
  foreign.set(http::field::origin, "http://attacker.example");
  std::vector<Case> cases;
  // A repeated parameter is refused instead of silently taking the first or the last value.
  cases.push_back({get("/remote?token=a&token=b"), 400, "Failed to deserialize query string: duplicate field `token`"});
  cases.push_back({get("/remote/ws", http::verb::head), 405, ""});  // HEAD: refused by the upgrade check
  cases.push_back({get("/remote/ws"), 400, "Connection header did not include 'upgrade'"});
  cases.push_back({no_key, 400, "`Sec-WebSocket-Key` header missing"});
  cases.push_back({foreign, 403, "`Origin` header did not match the service address"});
  // The upgrade headers are fine, so this shows that a bad query is answered as plain HTTP, before
  // the connection becomes a WebSocket.
  cases.push_back(
      {ws_req("/remote/ws?service=a&service=b"), 400, "Failed to deserialize query string: duplicate field `service`"});
  cases.push_back({get("/elsewhere"), 404, ""});
  cases.push_back({get("/remote", http::verb::post), 405, ""});
  for (auto& c : cases) {
    std::string target(c.req.target());
    auto res = http_exchange(svc.port, c.req);
    EXPECT_EQ(res.result_int(), c.status) << target;
    EXPECT_EQ(res.body(), c.body) << target;
  }
  auto post = http_exchange(svc.port, get("/remote/ws", http::verb::put));
  EXPECT_EQ(post[http::field::allow], "GET, HEAD");
}

// A refused join is still upgraded: the phone connects, reads an error notice explaining why, and
// is then closed with 1008, the policy violation code. The desktop must see neither an event nor a
// pending request.
TEST(RemoteJoin, RefusalsLeaveNoTrace) {
  Service svc;
  auto s = svc.start();
  // Starting the service emits events of its own; without this the empty check at the end would
  // fail on them.
  svc.sink->clear();
  struct Case {
    std::string query;
    std::string text;
  };
  // A wrong token and a missing one get the same text. The last case joins an old service id to
  // the currently valid token, so its different text can only come from the id.
  const std::vector<Case> cases = {
      {"service=" + s.service_id + "&token=join_wrong", "连接令牌无效，请重新扫码进入"},
      {"service=" + s.service_id, "连接令牌无效，请重新扫码进入"},
      {"service=svc_old&" + svc.query(s).substr(svc.query(s).find("token=")), "连接链接已过期，请重新扫码进入"},
  };
  for (const auto& c : cases) {
    Phone p;
    ASSERT_TRUE(p.connect(svc.port, c.query));
    auto notice = p.read_type("notice");
    EXPECT_EQ(notice["data"]["level"], "error");
    EXPECT_EQ(notice["data"]["message"], c.text);
    auto close = p.read_close();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->code, 1008);
    EXPECT_EQ(std::string(close->reason), "连接校验失败");
  }
  EXPECT_TRUE(svc.sink->events().empty());
  EXPECT_FALSE(svc.manager->snapshot().pending_request);
}

// Pins the message order of a join, then shows that there is one pending place: a newer request
// takes it and the older phone is told and closed.
TEST(RemoteJoin, SequenceAndDisplacement) {
  Service svc;
  auto s = svc.start();
  svc.sink->clear();
  Phone a;
  // In a query a plus stands for a space, so the name arrives with a space on both sides and must
  // be trimmed to the two characters expected below.
  ASSERT_TRUE(a.connect(svc.port, svc.query(s) + "&name=+%E5%B1%95%E5%8E%85+"));
  auto first = a.read();
  ASSERT_TRUE(first && !first->closed);
  EXPECT_EQ(msg(first->text)["type"], "service_state");
  auto display = a.read();
  ASSERT_TRUE(display);
  // Compares raw text, which also fixes the key order, data before type. Nothing has been
  // published yet, so the default document is sent.
  EXPECT_EQ(display->text, R"({"data":)" + default_remote_display_state().dump() + R"(,"type":"display_state"})");
  auto own = msg(a.read()->text);
  EXPECT_EQ(own["type"], "service_state");
  EXPECT_EQ(own["data"]["client"]["control_state"], "pending");
  // The status event is expected last, so once it has arrived the pairing request must already be
  // recorded and the list of names is complete.
  ASSERT_TRUE(svc.sink->wait_for("remote-control:status"));
  EXPECT_EQ(svc.sink->names(), (std::vector<std::string>{"remote-control:pairing-request", "remote-control:status"}));
  auto request = svc.sink->last("remote-control:pairing-request").payload;
  EXPECT_EQ(request["controller_name"], "展厅");
  EXPECT_EQ(request["controller_ip"], "127.0.0.1");
  EXPECT_EQ(request["takeover"], false);

  Phone b;
  // No name is given here, so the pending request must show the default controller name checked at
  // the end.
  ASSERT_TRUE(b.connect(svc.port, svc.query(s)));
  auto notice = a.read_type("notice");
  EXPECT_EQ(notice["data"]["message"], "有新的设备发起了连接请求，本次等待已被替换");
  auto close = a.read_close();
  ASSERT_TRUE(close);
  // Displacement closes with 1000, a normal end, unlike the 1008 of a refused join.
  EXPECT_EQ(close->code, 1000);
  EXPECT_EQ(std::string(close->reason), "配对请求已被新的连接替换");
  // The count runs from the last clear: one request from the first phone and one from the second.
  ASSERT_TRUE(svc.sink->wait_for("remote-control:pairing-request", 2));
  auto status = svc.manager->snapshot();
  ASSERT_TRUE(status.pending_request);
  EXPECT_EQ(status.pending_request->controller_name, "手机遥控器");
}

// Follows control through its stages: asked for, granted, taken over and released. The refusal
// texts differ by stage, so they show which check answered.
TEST(RemotePairing, ApproveCommandsDisconnect) {
  Service svc;
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(svc.join(a, s, "&name=A"));
  auto request_a = svc.manager->snapshot().pending_request->request_id;

  // Before approval and while the desktop is not controllable, commands are refused.
  const std::string next = R"({"type":"command","command_type":"next_exhibit","payload":{}})";
  // The phone lacks control as well, yet the answer is about the desktop page: that check comes
  // first. Once a controllable page is published, the same command reaches the control check and
  // gets the other text.
  ASSERT_TRUE(a.send(next));
  EXPECT_EQ(a.read_type("notice")["data"]["message"], "当前桌面页面不可遥控，请先切回主展示页");
  ASSERT_TRUE(svc.manager->publish(svc.sink, msg(kControllable)));
  ASSERT_TRUE(a.send(next));
  EXPECT_EQ(a.read_type("notice")["data"]["message"], "当前设备还未获得控制权");

  // An id that differs from the pending one is reported as expired and leaves the request in
  // place, so the correct id still works on the next line.
  EXPECT_EQ(svc.manager->approve(svc.sink, request_a + "X").error(), "配对请求已过期，请刷新后重试");
  auto approved = svc.manager->approve(svc.sink, request_a);
  ASSERT_TRUE(approved);
  ASSERT_TRUE(approved->current_controller);
  EXPECT_EQ(approved->current_controller->controller_name, "A");
  EXPECT_TRUE(approved->current_controller->control_granted_at);
  EXPECT_EQ(a.read_type("notice")["data"]["message"], "桌面端已授权，当前设备可以开始遥控");
  // Approval uses the request up. Repeating it with the same id finds nothing pending and reports
  // an error instead of granting control again.
  EXPECT_EQ(svc.manager->approve(svc.sink, request_a).error(), "当前没有待确认请求");

  // The payload reaches the desktop unchanged, including z, which sits beside dx here, and the
  // fraction in 2.5.
  ASSERT_TRUE(a.send(R"({"type":"command","command_type":"touchpad_drag","payload":{"dx":2.5,"z":1}})"));
  ASSERT_TRUE(svc.sink->wait_for("remote-control:command"));
  auto cmd = svc.sink->last("remote-control:command").payload;
  EXPECT_EQ(cmd["command_type"], "touchpad_drag");
  EXPECT_EQ(cmd["payload"], msg(R"({"dx":2.5,"z":1})"));
  EXPECT_EQ(cmd["controller_name"], "A");

  // An array can hold neither of the two fields, so the command is refused with a notice. The
  // connection stays open, as the next send shows.
  ASSERT_TRUE(a.send(R"({"type":"command","command_type":"select_exhibit","payload":[]})"));
  EXPECT_EQ(a.read_type("notice")["data"]["message"], "select_exhibit 缺少 exhibitId 或 projectName");
  ASSERT_TRUE(a.send("not json"));
  auto bad = a.read_type("notice")["data"]["message"].get<std::string>();
  // Only the prefix is fixed; what follows it is the detail of the parse failure.
  EXPECT_TRUE(bad.starts_with("消息格式错误: ")) << bad;

  // A second phone asks to take over; the controller keeps control until the desktop decides.
  Phone b;
  ASSERT_TRUE(svc.join(b, s, "&name=B"));
  auto pending = svc.manager->snapshot().pending_request;
  ASSERT_TRUE(pending);
  EXPECT_TRUE(pending->takeover);
  ASSERT_TRUE(b.send(next));
  // With a controller already present the text differs from the one the first phone got while
  // nobody had control.
  EXPECT_EQ(b.read_type("notice")["data"]["message"], "当前设备没有控制权");
  // One approval has two effects: the new phone is told it may start, and the old controller gets
  // a notice followed by a close with the same words.
  ASSERT_TRUE(svc.manager->approve(svc.sink, pending->request_id));
  EXPECT_EQ(a.read_type("notice")["data"]["message"], "控制权已被新的设备接管");
  EXPECT_EQ(b.read_type("notice")["data"]["message"], "桌面端已授权，当前设备可以开始遥控");
  auto close = a.read_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(std::string(close->reason), "控制权已被新的设备接管");

  auto gone = svc.manager->disconnect(svc.sink);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->current_controller);
  EXPECT_EQ(b.read_type("notice")["data"]["message"], "桌面端已断开当前遥控连接");
  close = b.read_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(std::string(close->reason), "桌面端已断开当前遥控连接");
  // Control was already released, so a second disconnect is an error and not a silent success.
  EXPECT_EQ(svc.manager->disconnect(svc.sink).error(), "当前没有已连接的控制端");
}

// A pending request can end without approval in two ways, by the desktop's refusal or by the phone
// leaving, and both must free the place.
TEST(RemotePairing, RejectAndDroppedRequester) {
  Service svc;
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  auto id = svc.manager->snapshot().pending_request->request_id;
  auto r = svc.manager->reject(svc.sink, id);
  ASSERT_TRUE(r);
  // The returned status already lacks the request, so the caller need not wait for an event.
  EXPECT_FALSE(r->pending_request);
  auto notice = a.read_type("notice");
  EXPECT_EQ(notice["data"]["level"], "error");
  EXPECT_EQ(notice["data"]["message"], "桌面端拒绝了本次配对请求");
  EXPECT_EQ(std::string(a.read_close()->reason), "桌面端拒绝了本次配对请求");

  // The requester leaves: its end clears the request and announces it.
  Phone b;
  ASSERT_TRUE(svc.join(b, s));
  ASSERT_TRUE(eventually([&] { return svc.manager->snapshot().pending_request.has_value(); }));
  b.close();
  // The phone's end is noticed on the service side some time after close returns, hence the
  // polling.
  EXPECT_TRUE(eventually([&] { return !svc.manager->snapshot().pending_request; }));
  // Polled apart from the snapshot, because the event may be recorded a little after the state has
  // changed.
  EXPECT_TRUE(eventually([&] { return svc.sink->last("remote-control:status").payload["pending_request"].is_null(); }));
  EXPECT_EQ(svc.manager->reject(svc.sink, id).error(), "当前没有待确认请求");
}

TEST(RemotePublish, OrderPerPhone) {
  Service svc;
  auto s = svc.start();
  Phone a, b;
  ASSERT_TRUE(svc.join(a, s));
  ASSERT_TRUE(svc.join(b, s));
  // If these were left unread, read_type would stop at the display_state of the join and not at
  // the published one.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(b.read());  // its own join messages
  // The keys are given out of order at both levels, b before a and d before c; the text sent to
  // the phone must have them sorted. The route path is also copied into the status.
  auto r = svc.manager->publish(svc.sink, msg(R"({"b":1,"a":{"d":2,"c":3},"routePath":"/x"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->current_route_path, "/x");
  auto d = b.read_type("display_state");
  EXPECT_EQ(d.dump(), R"({"data":{"a":{"c":3,"d":2},"b":1,"routePath":"/x"},"type":"display_state"})");
  // The status follows directly behind the display document, so a phone has the new content before
  // the route that goes with it.
  auto st = b.read();
  ASSERT_TRUE(st && !st->closed);
  EXPECT_EQ(msg(st->text)["type"], "service_state");
  EXPECT_EQ(msg(st->text)["data"]["service"]["current_route_path"], "/x");

  // A value that is not an object stores the default document.
  ASSERT_TRUE(svc.manager->publish(svc.sink, Json(5)));
  EXPECT_EQ(b.read_type("display_state")["data"], default_remote_display_state());
}

// The service id marks one run. Applying the same settings keeps it, a new name starts another run
// with a new id, and a failed start must leave a status that tells the wish to run from the fact
// of running.
TEST(RemoteLifecycle, StopRestartAndBindFailure) {
  Service svc;
  auto s = svc.start();
  auto again = svc.manager->apply(svc.sink, {true, "Hall A", 0});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->service_id, s.service_id);  // unchanged settings keep the run

  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  auto renamed = svc.manager->apply(svc.sink, {true, "Hall B", 0});
  ASSERT_TRUE(renamed);
  EXPECT_NE(renamed->service_id, s.service_id);
  EXPECT_EQ(std::string(a.read_close()->reason), "远控服务已停止");
  // Port 0 lets the system choose, so a restart may land on another port and it has to be read
  // again.
  svc.port = svc.manager->bound_port();

  Phone old;
  // The old link is used on the new port: the connection itself works, but its service id belongs
  // to the ended run.
  ASSERT_TRUE(old.connect(svc.port, svc.query(s)));
  EXPECT_EQ(old.read_type("notice")["data"]["message"], "连接链接已过期，请重新扫码进入");

  auto stopped = svc.manager->apply(svc.sink, {false, "Hall B", 0});
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->running);
  EXPECT_FALSE(stopped->enabled);

  // A taken port: the error text, no event, and the status shows the wish to run.
  asio::io_context io;
  // Opens, binds and listens in one step. It must live until after the apply below, since the port
  // is free again once it is destroyed.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto port = taken.local_endpoint().port();
  // Removes the events of the earlier restart and stop, so the empty check speaks of the failed
  // start alone.
  svc.sink->clear();
  auto failed = svc.manager->apply(svc.sink, {true, "Hall B", port});
  ASSERT_FALSE(failed);
  // The ending is the Linux form of the error; 98 is the number for an address in use there.
  EXPECT_EQ(failed.error(),
            "启动远控服务失败，端口 " + std::to_string(port) + " 不可用: Address already in use (os error 98)");
  EXPECT_TRUE(svc.sink->events().empty());
  auto st = svc.manager->snapshot();
  EXPECT_TRUE(st.enabled);
  EXPECT_FALSE(st.running);
}

// An accept error that ends the server must close the phones, keep the wish to run, store and log
// the error, and leave the manager able to start again.
TEST(RemoteLifecycle, ServerFailureDropsTheRun) {
  std::atomic<bool> fail{false};
  auto o = loopback_options();
  o.accept_fault = [&fail]() -> std::optional<boost::system::error_code> {
    // The exchange clears the flag as it reads it, so the fault is reported once and the restart
    // below can accept normally.
    if (fail.exchange(false)) return boost::system::error_code(EBADF, boost::system::system_category());
    return std::nullopt;
  };
  Service svc(o);
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  log::Capture cap;
  fail = true;
  // The next accept reports the fault; a bare connection wakes the waiting accept first (a phone
  // joining there could displace `a` before the fault stops the service).
  asio::io_context io;
  tcp::socket poke(io);
  poke.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), svc.port));
  // Waiting for the phone's close first means the snapshot below is taken after the run has been
  // dropped.
  auto close = a.read_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(std::string(close->reason), "远控服务已停止");
  auto st = svc.manager->snapshot();
  EXPECT_FALSE(st.running);
  EXPECT_TRUE(st.enabled);
  ASSERT_TRUE(st.last_error);
  EXPECT_TRUE(st.last_error->starts_with("远控 HTTP 服务异常退出: ")) << *st.last_error;
  EXPECT_TRUE(cap.contains("[remote_control] " + *st.last_error));
  auto restarted = svc.manager->apply(svc.sink, {true, "Hall A", 0});
  ASSERT_TRUE(restarted);
  // A successful start clears the error of the run before it.
  EXPECT_FALSE(restarted->last_error);
}

// 65537 is 64 KiB plus one byte. Blank text would otherwise earn a format notice with the
// connection kept open, so the 1009 close shows that size is judged before content.
TEST(RemoteLimits, OversizeMessageCloses1009) {
  Service svc;
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  ASSERT_TRUE(a.send(std::string(65537, ' ')));
  auto close = a.read_close();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->code, 1009);
  EXPECT_TRUE(eventually([&] { return !svc.manager->snapshot().pending_request; }));
}

// A phone that stops reading must not make publishing fail or hold messages without bound. With a
// cap of 256 KiB, two waiting documents of 100 KiB fit and a third does not.
TEST(RemoteLimits, PhoneThatNeverReadsHitsTheOutboxCap) {
  auto o = loopback_options();
  o.outbox_cap = 256 * 1024;
  Service svc(o);
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  Json big = {{"blob", std::string(100 * 1024, 'x')}};
  // The socket buffers take a few megabytes first; past them the queue fills and is given up.
  bool dropped = false;
  for (int i = 0; i < 400 && !dropped; ++i) {
    ASSERT_TRUE(svc.manager->publish(svc.sink, big));
    // The phone is the pending requester, so the request vanishing is the sign that its connection
    // was given up.
    dropped = !svc.manager->snapshot().pending_request;
    if (i % 20 == 19) std::this_thread::sleep_for(20ms);
  }
  // Publishing is over by now; this allows up to 2 more seconds, 100 rounds of 20 ms, for the drop
  // to show.
  for (int i = 0; i < 100 && !dropped; ++i) {
    std::this_thread::sleep_for(20ms);
    dropped = !svc.manager->snapshot().pending_request;
  }
  EXPECT_TRUE(dropped);
}

TEST(RemoteLimits, HeaderTimeoutAndConnectionCap) {
  auto o = loopback_options();
  o.header_timeout = 300ms;
  o.max_connections = 4;
  Service svc(o);
  svc.start();
  asio::io_context io;
  auto connect = [&] {
    tcp::socket sock(io);
    sock.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), svc.port));
    return sock;
  };
  // The sockets passed here have sent no request and expect no data, so a completed read means the
  // service closed them.
  auto closed_within = [&](tcp::socket& sock, std::chrono::milliseconds limit) {
    bool done = false;
    char c;
    sock.async_read_some(asio::buffer(&c, 1), [&](beast::error_code, std::size_t) { done = true; });
    bool ok = run_until(io, done, limit);
    if (!ok) {
      // The pending read refers to the local variables done and c. Closing the socket and running
      // the handler finishes it before they go out of scope.
      sock.close();
      run_until(io, done, 1s);
    }
    return ok;
  };
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(connect());
  // Connecting returns before the service has counted the socket. Without this wait the extra one
  // could arrive while there is still room.
  for (int i = 0; i < 100 && svc.manager->live_connections.load() < 4; ++i) std::this_thread::sleep_for(10ms);
  auto extra = connect();
  // 200 ms is shorter than the 300 ms header timeout, so this close cannot be the timeout's work.
  EXPECT_TRUE(closed_within(extra, 200ms));  // over the cap: closed at once
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(closed_within(idle[0], 3s));  // no request header: closed by the timeout
  // Part of the 300 ms may have passed before start was taken, so the lower bound is only 100 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

// Open sockets that never send a byte, from `from`.
std::vector<tcp::socket> idle_sockets(asio::io_context& io, const std::string& from, std::uint16_t port, int n) {
  std::vector<tcp::socket> out;
  for (int i = 0; i < n; ++i) {
    tcp::socket sock(io);
    beast::error_code ec;
    connect_from(sock, from, port, ec);
    // An EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_FALSE(ec) << ec.message();
    out.push_back(std::move(sock));
  }
  return out;
}

// Long deadlines, so that idle sockets keep what they hold for the whole test.
RemoteOptions patient_options() {
  auto o = loopback_options();
  o.first_byte_timeout = 60s;
  o.header_timeout = 60s;
  return o;
}

// Of 40 silent sockets from one address only 8 get a general slot, so another address can still
// load the page 50 times and join.
TEST(RemoteSlots, IdleSocketsOfOneHostLeaveRoomForOthers) {
  Service svc(patient_options());
  auto s = svc.start();
  asio::io_context io;
  auto idle = idle_sockets(io, "127.0.0.1", svc.port, 40);
  ASSERT_TRUE(eventually([&] { return svc.manager->slots().counts().general == 8; }));
  int served = 0;
  for (int i = 0; i < 50; ++i)
    served += http_exchange(svc.port, get("/remote?" + svc.query(s)), 5s, "127.0.0.2").result_int() == 200;
  EXPECT_EQ(served, 50);
  Phone p;
  p.from = "127.0.0.2";
  EXPECT_TRUE(svc.join(p, s));
  // The phone is still connected, yet the count equals that of the idle sockets: a joined phone
  // holds no general slot.
  EXPECT_EQ(svc.manager->slots().counts().general, 8u);
}

// Of 6 connections 2 are reserved, which leaves 4 general slots. Two addresses with two idle
// sockets each fill them, and they stay full to the end, so whatever is served afterwards uses the
// reserved ones.
TEST(RemoteSlots, KeptSlotsLetThePairedPhoneComeBack) {
  auto o = patient_options();
  o.max_connections = 6;
  o.max_per_address = 2;
  o.reserved_connections = 2;
  Service svc(o);
  auto s = svc.start();
  asio::io_context io;
  auto one = idle_sockets(io, "127.0.0.1", svc.port, 2);
  auto three = idle_sockets(io, "127.0.0.3", svc.port, 2);
  ASSERT_TRUE(eventually([&] { return svc.manager->slots().counts().general == 4; }));
  // The kept slots serve only the join link.
  EXPECT_EQ(http_exchange(svc.port, get("/remote"), 5s, "127.0.0.4").result_int(), 503);
  EXPECT_EQ(http_exchange(svc.port, get("/remote?" + svc.query(s)), 5s, "127.0.0.4").result_int(), 200);
  // A page request borrows a reserved slot on probation. It must be returned before the next step,
  // or that step could find both reserved slots busy.
  auto lent_back = [&] { return eventually([&] { return svc.manager->slots().counts().probation == 0; }); };
  ASSERT_TRUE(lent_back());

  Phone a;
  a.from = "127.0.0.2";
  ASSERT_TRUE(svc.join(a, s));
  ASSERT_TRUE(svc.manager->approve(svc.sink, svc.manager->snapshot().pending_request->request_id));
  a.close();
  ASSERT_TRUE(eventually([&] { return !svc.manager->snapshot().current_controller; }));
  // The controller leaving the state and its slot becoming free are separate changes; the return
  // needs both.
  ASSERT_TRUE(eventually([&] { return svc.manager->slots().counts().proven == 0; }));
  Phone back;
  back.from = "127.0.0.2";
  EXPECT_TRUE(svc.join(back, s));
}

TEST(RemoteSlots, FirstByteDeadlineApartFromTheHeadDeadline) {
  auto o = patient_options();
  o.first_byte_timeout = 200ms;
  Service svc(o);
  svc.start();
  asio::io_context io;
  auto idle = idle_sockets(io, "127.0.0.1", svc.port, 1);
  auto trickle = idle_sockets(io, "127.0.0.1", svc.port, 1);
  // Starting the request line meets the first-byte deadline, so from here on this socket is bound
  // only by the 60 s head deadline.
  asio::write(trickle[0], asio::buffer(std::string("GET /rem")));
  // The silent socket is closed long before its head deadline.
  bool closed = false;
  char c;
  idle[0].async_read_some(asio::buffer(&c, 1), [&](beast::error_code, std::size_t) { closed = true; });
  // The 10 s limit is far below the 60 s head deadline, so a close within it comes from the 200 ms
  // one.
  EXPECT_TRUE(run_until(io, closed, 10s));
  // The one that has begun its head may finish it after the first-byte deadline.
  std::this_thread::sleep_for(400ms);
  // Completes the request line to GET /remote, at least 400 ms after its first part and so past
  // the 200 ms deadline.
  asio::write(trickle[0], asio::buffer(std::string("ote HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  beast::error_code ec;
  http::read(trickle[0], buf, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.result_int(), 200);
}

// The clock is frozen, so the burst of 5 is not refilled: 3 heartbeats and 2 commands use it up
// and the other 48 commands are dropped. Moving the clock by one second then lets one more message
// through.
TEST(RemoteLimits, ChattyPhoneIsRateLimitedAndStatusSentOnChange) {
  auto o = loopback_options();
  o.message_rate = 8;
  o.message_burst = 5;
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);  // milliseconds of a frozen clock
  auto reads = std::make_shared<std::atomic<int>>(0);         // one per message the service takes in
  o.clock.steady = [now, reads] {
    ++*reads;
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
  };
  Service svc(o);
  auto s = svc.start();
  ASSERT_TRUE(svc.manager->publish(svc.sink, msg(kControllable)));
  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  ASSERT_TRUE(svc.manager->approve(svc.sink, svc.manager->snapshot().pending_request->request_id));
  EXPECT_EQ(a.read_type("notice")["data"]["message"], "桌面端已授权，当前设备可以开始遥控");
  svc.sink->clear();
  log::Capture cap;
  // Three heartbeats change nothing; two of the fifty commands fit in what is left of the burst.
  int before = reads->load();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(a.send(R"({"type":"heartbeat"})"));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(a.send(R"({"type":"command","command_type":"next_exhibit"})"));
  // All 53 messages must be taken in before the clock moves; later ones would find the allowance
  // refilled and change both counts.
  ASSERT_TRUE(eventually([&] { return reads->load() == before + 53; }));
  *now += 1000;
  // Messages are handled in order: the answer to this one comes after all of the above.
  ASSERT_TRUE(a.send("not json"));
  auto notice = a.read_type("notice");
  EXPECT_EQ(svc.sink->count("remote-control:command"), 2u);
  ASSERT_TRUE(notice.is_object()) << reads->load() - before;
  EXPECT_TRUE(notice["data"]["message"].get<std::string>().starts_with("消息格式错误: ")) << notice.dump();
  // A heartbeat changes nothing the desktop shows, so no status event may follow it.
  EXPECT_EQ(svc.sink->count("remote-control:status"), 0u);
  // Dropping is logged once when it begins and once when messages pass again, with the total of 50
  // - 2 = 48, and not once per dropped message.
  std::size_t warned = 0, resumed = 0;
  for (const auto& m : cap.messages()) {
    warned += m.find("消息过于频繁") != std::string::npos;
    resumed += m.find("共丢弃 48 条") != std::string::npos;
  }
  EXPECT_EQ(warned, 1u);
  EXPECT_EQ(resumed, 1u);
}

// The phone's age comes from the injected seconds while sweeps run every 50 ms of real time, so
// the limit can be tested exactly: 15 seconds stays, 16 is dropped.
TEST(RemoteSweeper, InjectedClockDropsSilentPhones) {
  auto now = std::make_shared<std::atomic<std::uint64_t>>(1000);
  auto o = loopback_options();
  o.sweep_period = 50ms;
  o.clock.steady_secs = [now] { return now->load(); };
  Service svc(o);
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(svc.join(a, s));
  // The join must be registered at 1000 before the clock moves, or the phone's age would start
  // from a later value.
  ASSERT_TRUE(svc.sink->wait_for("remote-control:status", 2));  // the start's and the join's
  *now += 15;
  // About four sweeps fit into this pause, so the phone is still there because they spared it.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(svc.manager->snapshot().pending_request);  // aged 15: stays
  *now += 1;
  auto notice = a.read_type("notice");
  EXPECT_EQ(notice["data"]["message"], "连接已超时断开，请重新扫码进入");
  EXPECT_EQ(std::string(a.read_close()->reason), "连接已超时断开");
  EXPECT_TRUE(eventually([&] { return !svc.manager->snapshot().pending_request; }));
}

// The one long test: the real clock and the real periods.
TEST(RemoteSweeperLong, SilentPhoneIsDroppedAfterSixteenSeconds) {
  Service svc;
  auto s = svc.start();
  Phone a;
  ASSERT_TRUE(a.connect(svc.port, svc.query(s)));
  auto start = std::chrono::steady_clock::now();
  auto close = a.read_close(25s);
  ASSERT_TRUE(close);
  EXPECT_EQ(std::string(close->reason), "连接已超时断开");
  auto waited = std::chrono::steady_clock::now() - start;
  // The range leaves room for the sweep period and for start being taken only after the connection
  // was made.
  EXPECT_GE(waited, 14s);
  EXPECT_LE(waited, 20s);
}

TEST(RemoteAnnouncer, DatagramsToTheLoopbackListener) {
  asio::io_context io;
  // Bound before the options are filled in, because the system picks the port and the service
  // needs it as its target.
  asio::ip::udp::socket listener(io, asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  auto o = loopback_options();
  o.announce_to = listener.local_endpoint();
  o.announce_period = 300ms;
  Service svc(o);
  // Taken before start, so the first arrival time includes starting the service.
  auto begin = std::chrono::steady_clock::now();
  auto s = svc.start();
  std::vector<std::pair<std::string, std::chrono::steady_clock::duration>> got;
  char buf[2048];
  for (int i = 0; i < 2; ++i) {
    bool done = false;
    std::size_t n = 0;
    listener.async_receive(asio::buffer(buf), [&](beast::error_code, std::size_t k) {
      n = k;
      done = true;
    });
    ASSERT_TRUE(run_until(io, done, 3s));
    // The text is copied out because the next round reuses the buffer.
    got.emplace_back(std::string(buf, n), std::chrono::steady_clock::now() - begin);
  }
  EXPECT_EQ(got[0].first, announce_datagram(s.service_id, "Hall A", "127.0.0.1", 0));
  EXPECT_EQ(got[1].first, got[0].first);
  EXPECT_LT(got[0].second, 250ms);  // the first leaves at once
  // Half the 300 ms period: a late first datagram shortens the measured gap.
  EXPECT_GE(got[1].second - got[0].second, 150ms);
}

}  // namespace
}  // namespace pvq::remote_control::test
