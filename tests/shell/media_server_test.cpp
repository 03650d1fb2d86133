// The loopback media port: the local-file protocol's files for audio and video elements, only
// with the run's secret and the loopback Host, with Range replies for seeking.
#include "shell/logic/media_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {
namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

struct Reply {
  unsigned status;
  std::string body, content_range, allow_origin;
};

// One request on an open connection.
Reply ask(tcp::socket& sock, const std::string& target, const std::string& host, const std::string& range = "",
          http::verb verb = http::verb::get, bool keep_alive = false) {
  http::request<http::empty_body> req{verb, target, 11};
  req.set(http::field::host, host);
  if (!range.empty()) req.set(http::field::range, range);
  req.keep_alive(keep_alive);
  http::write(sock, req);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  if (verb == http::verb::head) parser.skip(true);
  http::read(sock, buf, parser);
  auto& res = parser.get();
  return {res.result_int(), res.body(), std::string(res[http::field::content_range]),
          std::string(res[http::field::access_control_allow_origin])};
}

Reply get(std::uint16_t port, const std::string& target, const std::string& host, const std::string& range = "",
          http::verb verb = http::verb::get) {
  boost::asio::io_context io;
  tcp::socket sock(io);
  sock.connect({boost::asio::ip::address_v4::loopback(), port});
  return ask(sock, target, host, range, verb);
}

TEST(MediaServer, ServesScopedFilesOnlyWithTheSecret) {
  test::TempTree tree;
  tree.file("sitepack/clip 1.mp4", "0123456789");
  tree.file("outside/secret.mp4", "secret");
  AssetScope scope;
  scope.allow_dir(tree.root() / "sitepack");
  auto server = MediaServer::start(scope, "pvq://localhost");
  ASSERT_TRUE(server) << server.error();
  std::uint16_t port = (*server)->port();
  std::string base = (*server)->base_url();
  std::string prefix = "http://127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(base.starts_with(prefix + "/"));
  std::string secret_path = base.substr(prefix.size());  // "/<secret>"
  std::string host = "127.0.0.1:" + std::to_string(port);
  auto url_path = [](const std::filesystem::path& p) {
    return asset_url_for(p).substr(std::string_view("asset://localhost").size());
  };
  std::string clip = secret_path + url_path(tree.root() / "sitepack/clip 1.mp4");

  Reply whole = get(port, clip, host);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.allow_origin, "pvq://localhost");

  Reply part = get(port, clip, host, "bytes=4-");
  EXPECT_EQ(part.status, 206u);
  EXPECT_EQ(part.body, "456789");
  EXPECT_EQ(part.content_range, "bytes 4-9/10");

  EXPECT_EQ(get(port, clip, host, "", http::verb::head).status, 200u);
  EXPECT_EQ(get(port, clip + "?t=1", host).status, 200u);

  struct Case {
    std::string name, target, host;
    unsigned status;
  } refused[] = {
      {"no secret", url_path(tree.root() / "sitepack/clip 1.mp4"), host, 403},
      {"wrong secret", "/0000" + url_path(tree.root() / "sitepack/clip 1.mp4"), host, 403},
      {"foreign host name", clip, "evil.example:" + std::to_string(port), 403},
      {"outside the scope", secret_path + url_path(tree.root() / "outside/secret.mp4"), host, 403},
      {"encoded dot-dot", secret_path + url_path(tree.root() / "sitepack") + "/%2e%2e/outside/secret.mp4", host, 403},
  };
  for (const auto& c : refused) {
    Reply r = get(port, c.target, c.host);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << c.name;
  }
  EXPECT_EQ(get(port, clip, host, "", http::verb::post).status, 405u);
}

// Media engines keep connections open between requests and open new ones on seeks: the lingering
// ones must not hold up the next request.
TEST(MediaServer, AnswersWhileEarlierKeepAliveConnectionsLinger) {
  test::TempTree tree;
  tree.file("sitepack/clip.mp4", "0123456789");
  AssetScope scope;
  scope.allow_dir(tree.root() / "sitepack");
  auto server = MediaServer::start(scope, "pvq://localhost");
  ASSERT_TRUE(server) << server.error();
  std::uint16_t port = (*server)->port();
  std::string host = "127.0.0.1:" + std::to_string(port);
  std::string prefix = "http://127.0.0.1:" + std::to_string(port);
  std::string clip =
      (*server)->base_url().substr(prefix.size()) +
      asset_url_for(tree.root() / "sitepack/clip.mp4").substr(std::string_view("asset://localhost").size());

  boost::asio::io_context io;
  std::vector<tcp::socket> conns;
  for (int i = 0; i < 12; ++i) conns.emplace_back(io).connect({boost::asio::ip::address_v4::loopback(), port});
  // One seek per connection, each left open afterwards.
  auto seeks = std::async(std::launch::async, [&] {
    for (auto& c : conns)
      if (ask(c, clip, host, "bytes=4-", http::verb::get, true).status != 206) return false;
    return true;
  });
  bool prompt = seeks.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  for (auto& c : conns) ::shutdown(c.native_handle(), SHUT_RDWR);  // ends a stalled run at once
  ASSERT_TRUE(prompt) << "a request waited behind idle keep-alive connections";
  EXPECT_TRUE(seeks.get());
}

// A served clip and the pieces of its URL.
struct Served {
  test::TempTree tree;
  AssetScope scope;
  std::unique_ptr<MediaServer> server;
  std::uint16_t port = 0;
  std::string host, clip;
  explicit Served(MediaServerLimits limits = {}) {
    tree.file("sitepack/clip.mp4", "0123456789");
    scope.allow_dir(tree.root() / "sitepack");
    auto s = MediaServer::start(scope, "pvq://localhost", limits);
    EXPECT_TRUE(s) << s.error();
    server = std::move(*s);
    port = server->port();
    host = "127.0.0.1:" + std::to_string(port);
    std::string prefix = "http://127.0.0.1:" + std::to_string(port);
    clip = server->base_url().substr(prefix.size()) +
           asset_url_for(tree.root() / "sitepack/clip.mp4").substr(std::string_view("asset://localhost").size());
  }
};

// A raw client: bytes out as given, and whatever comes back until the server closes.
struct RawClient {
  boost::asio::io_context io;
  tcp::socket sock{io};
  explicit RawClient(std::uint16_t port) {
    sock.connect({boost::asio::ip::address_v4::loopback(), port});
    // A bound on a server that never answers; no test waits this long when the server is right.
    timeval tv{20, 0};
    ::setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  bool send(std::string_view bytes) {
    return ::send(sock.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything until the end of the connection; nullopt when the bound passed first.
  std::optional<std::string> until_closed() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(sock.native_handle(), buf, sizeof buf, 0);
      if (n > 0) {
        out.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || errno == ECONNRESET) return out;
      return std::nullopt;
    }
  }
};

// Clients that never show the secret (here: a request head that never ends) must not keep
// playback out; the oldest of them are dropped for newer connections.
TEST(MediaServer, SecretlessConnectionsDoNotStarvePlayback) {
  Served m;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 80; ++i) {
    idle.push_back(std::make_unique<RawClient>(m.port));
    ASSERT_TRUE(idle.back()->send("GET / HTTP/1.1\r\n"));
  }
  Reply r = get(m.port, m.clip, m.host);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "0123456789");
  // All but the newest few were dropped, with nothing sent to them.
  for (int i = 0; i < 80 - 16; ++i) EXPECT_EQ(idle[i]->until_closed(), std::string()) << i;
}

// A head trickling in byte by byte is cut at its deadline, however often bytes arrive.
TEST(MediaServer, SlowRequestHeadIsCutAtItsDeadline) {
  MediaServerLimits limits;
  limits.head_deadline = std::chrono::milliseconds(300);
  Served m(limits);
  RawClient c(m.port);
  std::string head =
      "GET " + m.clip + " HTTP/1.1\r\nHost: " + m.host + "\r\nX-Pad: " + std::string(40, 'a') + "\r\n\r\n";
  auto trickle = std::async(std::launch::async, [&] {
    for (char ch : head) {
      if (!c.send(std::string_view(&ch, 1))) return;  // the server hung up
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  auto got = c.until_closed();
  ::shutdown(c.sock.native_handle(), SHUT_RDWR);
  trickle.get();
  ASSERT_TRUE(got.has_value()) << "the server kept the connection";
  EXPECT_EQ(*got, "");  // closed without serving the file
}

// After any refusal the connection ends; a request with two Host headers is refused as malformed.
TEST(MediaServer, RefusalsCloseTheConnection) {
  Served m;
  struct Case {
    std::string name, head;
    std::string status_line;
  } cases[] = {
      {"no secret", "GET /clip.mp4 HTTP/1.1\r\nHost: " + m.host + "\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"foreign host", "GET " + m.clip + " HTTP/1.1\r\nHost: evil.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {"two hosts", "GET " + m.clip + " HTTP/1.1\r\nHost: " + m.host + "\r\nHost: evil.example\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two hosts, ours second", "GET " + m.clip + " HTTP/1.1\r\nHost: evil.example\r\nHost: " + m.host + "\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"method", "POST " + m.clip + " HTTP/1.1\r\nHost: " + m.host + "\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    RawClient client(m.port);
    // Keep-alive is asked for, and a second request follows at once: neither keeps it open.
    ASSERT_TRUE(client.send(c.head + c.head)) << c.name;
    auto got = client.until_closed();
    ASSERT_TRUE(got.has_value()) << c.name << ": the connection stayed open";
    EXPECT_TRUE(got->starts_with(c.status_line + "\r\n")) << c.name << ": " << *got;
    EXPECT_NE(got->find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_EQ(got->find(c.status_line, 1), std::string::npos) << c.name << ": answered twice";
  }
}

}  // namespace
}  // namespace pvq::shell
