#pragma once
// Loopback harness for the remote-control service: a manager bound to 127.0.0.1 on a free port, a
// recording event sink, and phones and raw HTTP clients built on Beast with bounded waits.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remote_control/manager.hpp"

namespace pvq::remote_control::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Event {
  std::string name;
  Json payload;
};

class RecordingSink final : public EventSink {
 public:
  void emit(const std::string& event, const OJson& payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({event, to_sorted(payload)});
    cv_.notify_all();
  }
  void emit_to(const std::string&, const std::string& event, const OJson& payload) override { emit(event, payload); }
  // Waits until `count` events named `name` have arrived.
  bool wait_for(const std::string& name, std::size_t count = 1, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] { return count_locked(name) >= count; });
  }
  std::size_t count(const std::string& name) {
    std::lock_guard lk(mu_);
    return count_locked(name);
  }
  std::vector<Event> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::vector<std::string> names() {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.name);
    return out;
  }
  Event last(const std::string& name) {
    std::lock_guard lk(mu_);
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->name == name) return *it;
    return {};
  }
  void clear() {
    std::lock_guard lk(mu_);
    events_.clear();
  }

 private:
  std::size_t count_locked(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

inline RemoteOptions loopback_options() {
  RemoteOptions o;
  o.bind_address = asio::ip::make_address_v4("127.0.0.1");
  // Datagrams go to a loopback port nobody listens on unless a test says otherwise.
  o.announce_to = asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 9);
  o.task_wait = 2000ms;
  return o;
}

// A running service on 127.0.0.1 and a free port.
struct Service {
  explicit Service(RemoteOptions o = loopback_options(), std::string name = "Hall A")
      : manager(RemoteControlManager::create({false, name, 0}, std::move(o))),
        sink(std::make_shared<RecordingSink>()) {}
  ~Service() { manager->shutdown(); }
  RemoteControlStatus start() {
    auto s = manager->apply(sink, {true, "Hall A", 0});
    EXPECT_TRUE(s) << (s ? "" : s.error());
    port = manager->bound_port();
    return s ? *s : RemoteControlStatus{};
  }
  std::string query(const RemoteControlStatus& s) const {
    return "service=" + s.service_id + "&token=" + s.join_url.substr(s.join_url.find("token=") + 6);
  }
  // Connects `p` with the run's link (plus `extra` query pairs) and waits for its pairing request and
  // the status that follows it: on a slow machine that status can otherwise land after the test's next
  // step (an approval, a cleared sink) and read as a change the step caused.
  template <class P>
  bool join(P& p, const RemoteControlStatus& s, const std::string& extra = "") {
    auto before = sink->count("remote-control:pairing-request");
    auto statuses = sink->count("remote-control:status");
    return p.connect(port, query(s) + extra) && sink->wait_for("remote-control:pairing-request", before + 1) &&
           sink->wait_for("remote-control:status", statuses + 1);
  }
  std::shared_ptr<RemoteControlManager> manager;
  std::shared_ptr<RecordingSink> sink;
  std::uint16_t port = 0;
};

// Polls `pred` until it holds or the limit passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs the io_context until `done` or the limit; false on a timeout.
inline bool run_until(asio::io_context& io, const bool& done, std::chrono::milliseconds limit) {
  io.restart();
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done && std::chrono::steady_clock::now() < until) io.run_for(20ms);
  return done;
}

// A socket from the loopback address `from` (Linux routes all of 127/8 locally) to the service.
inline void connect_from(tcp::socket& sock, const std::string& from, std::uint16_t port, beast::error_code& ec) {
  sock.open(tcp::v4(), ec);
  if (!ec) sock.bind(tcp::endpoint(asio::ip::make_address_v4(from), 0), ec);
  if (!ec) sock.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
}

// One raw HTTP exchange; the response or an empty one with status 0 when nothing came back.
inline http::response<http::string_body> http_exchange(std::uint16_t port, http::request<http::string_body> req,
                                                       std::chrono::milliseconds limit = 5s,
                                                       const std::string& from = "127.0.0.1") {
  asio::io_context io;
  beast::tcp_stream s(io);
  beast::error_code cec;
  connect_from(s.socket(), from, port, cec);
  if (cec) return {};
  if (!req.count(http::field::host)) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.prepare_payload();
  http::write(s, req, cec);
  if (cec) return {};
  beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.skip(req.method() == http::verb::head);
  bool done = false;
  beast::error_code rec;
  http::async_read(s, buf, parser, [&](beast::error_code ec, std::size_t) {
    rec = ec;
    done = true;
  });
  if (!run_until(io, done, limit) || rec) return {};
  return parser.release();
}

inline http::request<http::string_body> get(std::string target, http::verb v = http::verb::get) {
  return {v, target, 11};
}

struct Close {
  std::uint16_t code = 0;
  std::string reason;
};

struct Frame {
  bool closed = false;
  std::string text;  // a text message
  Close reason;      // when closed
};

// A phone: a WebSocket client whose reads wait at most a bounded time.
class Phone {
 public:
  // The upgrade response of a refused handshake lands in `refusal`.
  bool connect(std::uint16_t port, const std::string& query, std::chrono::milliseconds limit = 5s) {
    ws_.emplace(io_);
    beast::error_code cec;
    connect_from(beast::get_lowest_layer(*ws_).socket(), from, port, cec);
    if (cec) return false;
    bool done = false;
    beast::error_code hec;
    ws_->async_handshake(refusal, "127.0.0.1:" + std::to_string(port), "/remote/ws?" + query,
                         [&](beast::error_code ec) {
                           hec = ec;
                           done = true;
                         });
    return run_until(io_, done, limit) && !hec;
  }
  std::optional<Frame> read(std::chrono::milliseconds limit = 5s) {
    bool done = false;
    beast::error_code rec;
    beast::flat_buffer buf;
    ws_->async_read(buf, [&](beast::error_code ec, std::size_t) {
      rec = ec;
      done = true;
    });
    if (!run_until(io_, done, limit)) {
      beast::get_lowest_layer(*ws_).close();
      run_until(io_, done, 1s);
      return std::nullopt;
    }
    Frame f;
    if (rec) {
      f.closed = true;
      f.reason = {static_cast<std::uint16_t>(ws_->reason().code),
                  std::string(ws_->reason().reason.data(), ws_->reason().reason.size())};
      return f;
    }
    f.text = beast::buffers_to_string(buf.data());
    return f;
  }
  // Reads until a text frame of `type` arrives; its parsed JSON, or null on a close or timeout.
  Json read_type(const std::string& type, std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto f = read(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!f || f->closed) return nullptr;
      auto j = Json::parse(f->text);
      if (j["type"] == type) return j;
    }
    return nullptr;
  }
  // Reads until the close; its reason, or nothing when none came in time.
  std::optional<Close> read_close(std::chrono::milliseconds limit = 5s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto f = read(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!f) return std::nullopt;
      if (f->closed) return f->reason;
      texts.push_back(f->text);
    }
    return std::nullopt;
  }
  bool send(const std::string& text, std::chrono::milliseconds limit = 5s) {
    bool done = false;
    beast::error_code wec;
    ws_->text(true);
    ws_->async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
      wec = ec;
      done = true;
    });
    return run_until(io_, done, limit) && !wec;
  }
  void close() {
    bool done = false;
    ws_->async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    run_until(io_, done, 2s);
  }
  websocket::stream<beast::tcp_stream>& ws() { return *ws_; }

  std::string from = "127.0.0.1";  // the phone's own address
  websocket::response_type refusal;
  std::vector<std::string> texts;  // text frames read while waiting for a close

 private:
  asio::io_context io_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
};

}  // namespace pvq::remote_control::test
