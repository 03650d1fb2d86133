#include "shell/logic/media_server.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <map>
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

// A socket whose reads give up at a fixed moment, so a request head has one deadline in all,
// however its bytes trickle in. Blocking reads suit the thread per connection.
class DeadlineStream {
 public:
  explicit DeadlineStream(tcp::socket& s) : s_(s) {}
  void expires_at(std::chrono::steady_clock::time_point t) { deadline_ = t; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    if (!wait_readable(s_.native_handle(), deadline_)) {
      ec = asio::error::timed_out;
      return 0;
    }
    return s_.read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // False when nothing arrives (nor the end of the connection) before `until`.
  static bool wait_readable(int fd, std::chrono::steady_clock::time_point until) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
      if (r > 0) return true;
      if (r < 0 && errno != EINTR) return true;  // let the read report it
    }
  }

 private:
  tcp::socket& s_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

struct MediaServer::Impl {
  const AssetScope& scope;
  std::string origin;
  MediaServerLimits limits;
  std::string secret = random_secret();
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread accept_thread;
  // Each connection has its own thread for its keep-alive life, so a new stream or a seek never
  // waits behind lingering connections. A connection counts as proven once one of its requests
  // carried the secret; until then it may be dropped for a newer one.
  struct Conn {
    std::uint64_t order = 0;
    bool proven = false;
    bool dropped = false;
  };
  std::mutex mu;
  std::condition_variable all_closed;
  std::map<tcp::socket*, Conn> open;
  std::uint64_t accepted = 0;
  bool stopping = false;

  Impl(const AssetScope& s, std::string o, MediaServerLimits l) : scope(s), origin(std::move(o)), limits(l) {}

  // Under `mu`: makes room for one more unproven connection by dropping the oldest.
  void drop_oldest_unproven() {
    std::size_t unproven = 0;
    std::pair<tcp::socket* const, Conn>* oldest = nullptr;
    for (auto& entry : open) {
      if (entry.second.proven || entry.second.dropped) continue;
      ++unproven;
      if (!oldest || entry.second.order < oldest->second.order) oldest = &entry;
    }
    if (unproven < limits.max_unproven || !oldest) return;
    oldest->second.dropped = true;
    // Wakes its thread, which then closes and forgets it.
    ::shutdown(oldest->first->native_handle(), SHUT_RDWR);
  }

  void accept_loop() {
    for (;;) {
      auto sock = std::make_unique<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*sock, ec);
      std::lock_guard lk(mu);
      if (stopping) return;
      if (ec) continue;
      drop_oldest_unproven();
      tcp::socket* raw = sock.get();
      open[raw] = Conn{++accepted};
      try {
        std::thread([this, s = std::move(sock)]() mutable { serve_connection(std::move(s)); }).detach();
      } catch (const std::system_error&) {
        open.erase(raw);
      }
    }
  }

  // Marks the connection proven; false when there is no room among the proven ones.
  bool prove(tcp::socket* s) {
    std::lock_guard lk(mu);
    auto it = open.find(s);
    if (it == open.end() || it->second.dropped) return false;
    if (it->second.proven) return true;
    std::size_t proven = 0;
    for (const auto& [sock, c] : open)
      if (c.proven) ++proven;
    if (proven >= limits.max_proven) return false;
    it->second.proven = true;
    return true;
  }

  void serve_connection(std::unique_ptr<tcp::socket> sock) {
    DeadlineStream in(*sock);
    boost::beast::flat_buffer buf;
    for (bool first = true;; first = false) {
      // Between requests a proven connection may idle a while; the head itself has its deadline.
      if (!first && buf.size() == 0 &&
          !DeadlineStream::wait_readable(sock->native_handle(), std::chrono::steady_clock::now() + limits.idle))
        break;
      in.expires_at(std::chrono::steady_clock::now() + limits.head_deadline);
      http::request<http::empty_body> req;
      boost::system::error_code ec;
      http::read(in, buf, req, ec);
      if (ec) break;
      bool secret_shown = false;
      Response r = route(req, secret_shown);
      if (secret_shown && !prove(sock.get())) r = text_response(503, "Service Unavailable", "too many connections");
      // A refused request ends its connection: nothing more is read from a client that failed once.
      bool keep = req.keep_alive() && r.status < 400;
      if (!answer(*sock, req, std::move(r), keep) || !keep) break;
    }
    boost::system::error_code ignored;
    sock->shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard lk(mu);
    open.erase(sock.get());
    // Closed under the lock: the destructor may go on (and end `io`) as soon as the map is empty.
    sock.reset();
    if (open.empty()) all_closed.notify_all();
  }

  Response route(const http::request<http::empty_body>& req, bool& secret_shown) {
    // One Host only: with two, a check of the first could pass while a proxy or cache honours
    // the other.
    auto hosts = req.equal_range(http::field::host);
    if (std::distance(hosts.first, hosts.second) != 1) return text_response(400, "Bad Request", "bad request");
    // The Host check shuts out pages that rebind a name of theirs to the loopback address.
    if (req[http::field::host] != fmt::format("127.0.0.1:{}", port))
      return text_response(403, "Forbidden", "forbidden");
    std::string_view target(req.target().data(), req.target().size());
    if (auto q = target.find_first_of("?#"); q != std::string_view::npos) target = target.substr(0, q);
    if (!target.starts_with('/')) return text_response(403, "Forbidden", "forbidden");
    auto slash = target.find('/', 1);
    if (slash == std::string_view::npos || !same_secret(target.substr(1, slash - 1), secret))
      return text_response(403, "Forbidden", "forbidden");
    secret_shown = true;
    if (req.method() == http::verb::options) return preflight_response(origin);
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return text_response(405, "Method Not Allowed", "method not allowed");
    auto range = req[http::field::range];
    return serve_asset(scope, target.substr(slash), std::string_view(range.data(), range.size()), origin);
  }

  // Writes one reply; false when the connection is gone.
  bool answer(tcp::socket& sock, const http::request<http::empty_body>& req, Response r, bool keep) {
    std::uint64_t length = r.fd >= 0 ? r.length : r.body.size();
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, r.reason);
    if (!r.content_type.empty()) head += fmt::format("Content-Type: {}\r\n", r.content_type);
    for (const auto& h : r.headers)
      if (h.name != "Content-Length") head += fmt::format("{}: {}\r\n", h.name, h.value);
    head += fmt::format("Content-Length: {}\r\n", length);
    head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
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
                                                                            std::string allowed_origin,
                                                                            MediaServerLimits limits) {
  auto impl = std::make_unique<Impl>(scope, std::move(allowed_origin), limits);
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
    for (auto& [s, c] : impl_->open) ::shutdown(s->native_handle(), SHUT_RDWR);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::unique_lock lk(impl_->mu);
  impl_->all_closed.wait(lk, [&] { return impl_->open.empty(); });
}

std::uint16_t MediaServer::port() const { return impl_->port; }

std::string MediaServer::base_url() const { return fmt::format("http://127.0.0.1:{}/{}", impl_->port, impl_->secret); }

}  // namespace pvq::shell
