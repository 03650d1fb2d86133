#include "shell/logic/media_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "core/logging.hpp"
#include "shell/logic/http.hpp"

namespace pvq::shell {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string random_secret() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 40; ++i) out.push_back(kHex[rd() & 15]);
  return out;
}

// Compares without an early exit, so timing tells nothing about the secret.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool write_all(tcp::socket& s, const char* data, std::size_t n) {
  boost::system::error_code ec;
  asio::write(s, asio::buffer(data, n), ec);
  return !ec;
}

}  // namespace

struct MediaServer::Impl {
  const AssetScope& scope;
  std::string origin;
  std::string secret = random_secret();
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;
  // Each connection has its own thread for its keep-alive life, so a new stream or a seek never
  // waits behind lingering connections; past the cap a new one is closed at once.
  static constexpr std::size_t kMaxConnections = 64;
  std::mutex mu;
  std::condition_variable all_closed;
  std::set<tcp::socket*> open;
  bool stopping = false;

  Impl(const AssetScope& s, std::string o) : scope(s), origin(std::move(o)) {}

  void accept_loop() {
    for (;;) {
      auto sock = std::make_unique<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      std::lock_guard lk(mu);
      if (stopping) return;
      if (ec || open.size() >= kMaxConnections) continue;
      tcp::socket* raw = sock.get();
      open.insert(raw);
      try {
        std::thread([this, s = std::move(sock)]() mutable { serve_connection(std::move(s)); }).detach();
      } catch (const std::system_error&) {
        open.erase(raw);
      }
    }
  }

  void serve_connection(std::unique_ptr<tcp::socket> sock) {
    // An idle keep-alive connection gives its thread back after a while.
    timeval tv{30, 0};
    ::setsockopt(sock->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    boost::beast::flat_buffer buf;
    for (;;) {
      http::request<http::empty_body> req;
      boost::system::error_code ec;
      http::read(*sock, buf, req, ec);
      if (ec || !answer(*sock, req) || !req.keep_alive()) break;
    }
    boost::system::error_code ignored;
    sock->shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard lk(mu);
    open.erase(sock.get());
    // Closed under the lock: the destructor may go on (and end `io`) as soon as the set is empty.
    sock.reset();
    if (open.empty()) all_closed.notify_all();
  }

  Response route(const http::request<http::empty_body>& req) {
    // The Host check shuts out pages that rebind a name of theirs to the loopback address.
    if (req[http::field::host] != fmt::format("127.0.0.1:{}", port))
      return text_response(403, "Forbidden", "forbidden");
    std::string_view target(req.target().data(), req.target().size());
    if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
    if (!target.starts_with('/')) return text_response(403, "Forbidden", "forbidden");
    auto slash = target.find('/', 1);
    if (slash == std::string_view::npos || !same_secret(target.substr(1, slash - 1), secret))
      return text_response(403, "Forbidden", "forbidden");
    if (req.method() == http::verb::options) return preflight_response(origin);
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return text_response(405, "Method Not Allowed", "method not allowed");
    auto range = req[http::field::range];
    return serve_asset(scope, target.substr(slash), std::string_view(range.data(), range.size()), origin);
  }

  // Writes one reply; false when the connection is gone.
  bool answer(tcp::socket& sock, const http::request<http::empty_body>& req) {
    Response r = route(req);
    std::uint64_t length = r.fd >= 0 ? r.length : r.body.size();
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
    if (!r.content_type.empty()) head += fmt::format("Content-Type: {}\r\n", r.content_type);
    for (const auto& h : r.headers)
      if (h.name != "Content-Length") head += fmt::format("{}: {}\r\n", h.name, h.value);
    head += fmt::format("Content-Length: {}\r\n", length);
    head += req.keep_alive() ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!write_all(sock, head.data(), head.size())) return false;
    if (req.method() == http::verb::head) return true;
    if (r.fd < 0) return write_all(sock, r.body.data(), r.body.size());
    std::vector<char> chunk(1 << 16);
    std::uint64_t off = r.offset, left = r.length;
    while (left > 0) {
      ssize_t n = ::pread(r.fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), left), static_cast<off_t>(off));
      if (n <= 0) return false;
      if (!write_all(sock, chunk.data(), static_cast<std::size_t>(n))) return false;
      off += static_cast<std::uint64_t>(n);
      left -= static_cast<std::uint64_t>(n);
    }
    return true;
  }
};

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<MediaServer>, std::string> MediaServer::start(const AssetScope& scope,
                                                                            std::string allowed_origin) {
  auto impl = std::make_unique<Impl>(scope, std::move(allowed_origin));
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(fmt::format("media server: {}", ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  impl->accept_thread = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::~MediaServer() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->stopping = true;
    boost::system::error_code ec;
    // shutdown() wakes a thread blocked in accept() or read(); close() alone may not.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto* s : impl_->open) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::unique_lock lk(impl_->mu);
  impl_->all_closed.wait(lk, [&] { return impl_->open.empty(); });
}

std::uint16_t MediaServer::port() const { return impl_->port; }

std::string MediaServer::base_url() const { return fmt::format("http://127.0.0.1:{}/{}", impl_->port, impl_->secret); }

}  // namespace pvq::shell
