// The loopback media port: the local-file protocol's files for audio and video elements, only
// with the run's secret and the loopback Host, with Range replies for seeking.
#include "shell/logic/media_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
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
  std::string clip = (*server)->base_url().substr(prefix.size()) +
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

}  // namespace
}  // namespace pvq::shell
