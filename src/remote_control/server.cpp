// The HTTP and WebSocket side of a run: the listener, the routes, the upgrade, the phone session
// with its writer. Everything of one connection runs on its own strand of the service's io_context.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "core/io.hpp"
#include "core/logging.hpp"
#include "remote_control/manager.hpp"

namespace pvq::remote_control {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
// Awaited operations hand back their error code in a tuple instead of throwing, so each caller
// must check it or drop it on purpose.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

namespace {

using WebSocket = websocket::stream<beast::tcp_stream>;

// Passed around outside as shared_ptr<void>: bind_http_listener makes it and start_http_server
// casts it back.
struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(asio::make_strand(io)) {}
  tcp::acceptor acceptor;
};

// Shared by the accept loop and its shutdown signal, so it lives until both let go of it.
struct ServerState {
  std::shared_ptr<Listener> listener;
  HttpRun run;
  std::shared_ptr<TaskDone> done = std::make_shared<TaskDone>();
  bool stopping = false;  // touched on the acceptor's strand only
};

// Counts a live connection for as long as it exists.
class LiveCount {
 public:
  explicit LiveCount(std::atomic<std::size_t>& n) : n_(n) { ++n_; }
  ~LiveCount() { --n_; }
  // A copy would count down at its end without having counted up.
  LiveCount(const LiveCount&) = delete;

 private:
  std::atomic<std::size_t>& n_;
};

// Shortages that may pass, or a single connection lost before it was accepted. The accept loop
// pauses and tries again on these.
bool transient_accept_error(const boost::system::error_code& ec) {
  namespace errc = boost::system::errc;
  return ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system || ec == errc::no_buffer_space ||
         ec == errc::not_enough_memory || ec == errc::connection_aborted;
}

// A repeated header yields its first value. A header that is present but empty gives an empty
// text, not nothing.
std::optional<std::string> header(const http::request<http::string_body>& req, http::field f) {
  auto it = req.find(f);
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

http::response<http::string_body> text_response(unsigned status, const http::request<http::string_body>& req,
                                                std::string body, std::string_view content_type) {
  http::response<http::string_body> res{static_cast<http::status>(status), req.version()};
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  // Derives Content-Length from the body, so the body must be in place first.
  res.prepare_payload();
  if (req.method() == http::verb::head) {
    // The length of what a GET would carry, without the body.
    auto n = res.body().size();
    res.body().clear();
    // Set by hand, because the length computed from the cleared body would be 0.
    res.content_length(n);
  }
  return res;
}

// Shared by a session's read loop and its writer, both on the socket's strand, so the flags need
// no lock. The timer is set never to expire; cancelling it is what wakes the writer.
struct WriterControl {
  explicit WriterControl(const asio::any_io_executor& ex) : wake(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer wake;
  bool aborted = false;
  bool close_sent = false;  // the close handshake is ours; the read that it ends is no failure
};

// The only writer of one phone's socket: queue items in order, a close item ends it.
awaitable<void> forward_socket_outbox(std::shared_ptr<WebSocket> ws, std::shared_ptr<Outbox> box,
                                      std::shared_ptr<WriterControl> ctl) {
  auto ex = ws->get_executor();
  while (!ctl->aborted) {
    RemoteOutgoing item;
    // The callback posts, so the timer is touched on the strand whichever thread calls it. This
    // coroutine holds the strand until it waits below, so a posted cancel cannot come too early
    // and be lost.
    auto st = box->pop(item, [ex, ctl] { asio::post(ex, [ctl] { ctl->wake.cancel(); }); });
    if (st == Outbox::State::Empty) {
      // The wait ends by cancellation, so its error is dropped and the queue is looked at again. A
      // needless wake-up costs one more pass.
      co_await ctl->wake.async_wait(tuple_awaitable);
      continue;
    }
    if (st == Outbox::State::Closed) break;
    if (st == Outbox::State::Failed) {
      boost::system::error_code ec;
      // No close handshake here: shutting the socket makes the session's pending read fail, which
      // ends that loop as well.
      beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(*ws).socket().close(ec);
      break;
    }
    if (item.kind == RemoteOutgoing::Kind::Text) {
      ws->text(true);
      // The buffer only points at the text; item stays in this coroutine's frame until the write
      // is over.
      auto [ec, n] = co_await ws->async_write(asio::buffer(item.text), tuple_awaitable);
      if (ec) break;
    } else {
      // Set before the close starts, because the session's read may end with operation_aborted
      // while the close is under way.
      ctl->close_sent = true;
      co_await ws->async_close(websocket::close_reason(websocket::close_code::normal, item.text), tuple_awaitable);
      break;
    }
  }
  // The session calls this too when it ends, so the queue must accept a second call.
  box->close_receiver();
}

// Takes one phone through handshake, join and read loop. serve_connection awaits it, so the slot
// and the live count held there last as long as the session.
awaitable<void> handle_remote_socket(HttpRun run, std::shared_ptr<WebSocket> ws, http::request<http::string_body> req,
                                     RemoteSocketQuery query, tcp::endpoint peer) {
  auto& manager = *run.manager;
  const auto& opt = manager.options();
  ws->read_message_max(opt.message_max);
  websocket::stream_base::timeout t;
  t.handshake_timeout = opt.close_timeout;
  t.idle_timeout = opt.idle_timeout;
  // Without pings from this side a silent phone runs into the idle timeout; its own messages keep
  // the session open.
  t.keep_alive_pings = false;
  ws->set_option(t);
  // The deadline left from reading the request would otherwise cut the session; from here the
  // websocket timeouts above apply.
  beast::get_lowest_layer(*ws).expires_never();
  {
    auto [ec] = co_await ws->async_accept(req, tuple_awaitable);
    if (ec) co_return;
  }

  std::string name = normalize_controller_name(query.name);
  std::string ip = peer.address().to_string();
  std::string connection_id = generate_remote_id("ctl");
  auto box = std::make_shared<Outbox>(opt.outbox_cap);
  OutboxSender sender(box);

  // No writer runs yet, so a refusal may be written straight to the socket. Once the writer is
  // spawned, messages must go through the queue.
  auto joined = manager.join(run.service_id, connection_id, name, ip, sender, query);
  if (!joined) {
    if (auto notice = notice_message("error", joined.error())) {
      ws->text(true);
      (void)co_await ws->async_write(asio::buffer(*notice), tuple_awaitable);
    }
    (void)co_await ws->async_close(websocket::close_reason(websocket::close_code::policy_error, "连接校验失败"),
                                   tuple_awaitable);
    co_return;
  }
  manager.announce_join(run.app, std::move(*joined));
  // Only the join needed it; holding it on would keep a sending side alive for as long as this
  // coroutine runs.
  sender.reset();
  manager.send_first_messages(run.service_id, connection_id);

  auto ctl = std::make_shared<WriterControl>(ws->get_executor());
  // Past the queue's cap the socket closes at once, even while a send to this phone is stuck.
  box->on_fail([ex = ws->get_executor(), weak = std::weak_ptr<WebSocket>(ws)] {
    // The close is posted to the socket's strand. The weak pointer keeps the callback from holding
    // the socket alive after the session.
    asio::post(ex, [weak] {
      if (auto w = weak.lock()) {
        boost::system::error_code ec;
        beast::get_lowest_layer(*w).socket().close(ec);
      }
    });
  });
  // Runs beside the read loop on the same strand. One read and one write may be pending together,
  // but two writes may not.
  asio::co_spawn(ws->get_executor(), forward_socket_outbox(ws, box, ctl), asio::detached);

  beast::flat_buffer buf;
  MessageRate rate(opt.message_rate, opt.message_burst, opt.clock.steady());
  for (;;) {
    // The buffer is reused; without this the next message would be appended to the last one.
    buf.clear();
    auto [ec, n] = co_await ws->async_read(buf, tuple_awaitable);
    if (ec) {
      // A completed close handshake is a normal end. An aborted read counts as normal only if the
      // writer had begun the close; otherwise it is logged.
      bool handshake = ec == websocket::error::closed || (ctl->close_sent && ec == asio::error::operation_aborted);
      if (!handshake) log::warn("[remote_control] websocket 连接异常断开: " + ec.message(), kLogTarget);
      break;
    }
    // Binary messages are skipped before the rate check, so they use up none of the allowance and
    // get no answer.
    if (!ws->got_text()) continue;
    // Past a fair rate a phone's messages are dropped unread: one event per message would flood the desktop.
    auto verdict = rate.take(opt.clock.steady());
    // Only the start of a streak is logged, or the log would fill at the rate of the dropped
    // messages.
    if (verdict == MessageRate::Verdict::StreakStarts)
      log::warn(fmt::format("[remote_control] 控制端 {} ({}) 消息过于频繁，超出部分将被丢弃", ip, connection_id),
                kLogTarget);
    if (verdict != MessageRate::Verdict::Allowed) continue;
    // Asked only for an allowed message; a count of 0 means there is nothing to report.
    if (auto dropped = rate.ended_streak())
      log::info(fmt::format("[remote_control] 控制端 {} ({}) 消息频率已恢复，共丢弃 {} 条", ip, connection_id, dropped),
                kLogTarget);
    auto msg = decode_client_message(beast::buffers_to_string(buf.data()));
    // A malformed message earns a notice and the session goes on; only a failed read leaves the
    // loop.
    if (!msg)
      manager.notify(run.service_id, connection_id, "error", "消息格式错误: " + msg.error());
    else if (msg->kind == ClientMessage::Kind::Heartbeat)
      manager.heartbeat(run.app, run.service_id, connection_id);
    else
      manager.command(run.app, run.service_id, connection_id, std::move(msg->command_type), std::move(msg->payload));
  }
  // Cancelling alone would not do: the woken writer could find the queue empty and wait again. The
  // flag makes it leave.
  ctl->aborted = true;
  ctl->wake.cancel();
  box->close_receiver();
  manager.end_session(run.app, run.service_id, connection_id);
  boost::system::error_code ec;
  // The timer does not reach a write in progress; closing the socket makes that write fail, so the
  // writer ends too.
  beast::get_lowest_layer(*ws).socket().close(ec);
}

// "/remote?token=a" gives "/remote" and "token=a". Only the first '?' splits, and both parts are
// views into the given text.
std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

// Waits for the next request: its first byte within the short deadline, its whole head within the
// long one (both the short one on a lent slot), so that idle and trickling sockets give their slots back.
awaitable<boost::system::error_code> read_request(beast::tcp_stream& stream, beast::flat_buffer& buf,
                                                  http::request_parser<http::string_body>& parser,
                                                  const RemoteOptions& opt, bool lent) {
  auto head = lent ? std::min(opt.first_byte_timeout, opt.header_timeout) : opt.header_timeout;
  // Fixed before the first wait, so that wait counts too: with a limit of 10 s and a first byte
  // after 4 s, 6 s remain for the rest, body included.
  auto until = std::chrono::steady_clock::now() + head;
  // Bytes of the next request may have come along with the previous one. Waiting for a first byte
  // then could time out with a request at hand.
  if (buf.size() == 0) {
    stream.expires_after(std::min(opt.first_byte_timeout, head));
    auto [ec, n] = co_await stream.async_read_some(buf.prepare(4096), tuple_awaitable);
    if (ec) co_return ec;
    buf.commit(n);
  }
  stream.expires_at(until);
  auto [ec, n] = co_await http::async_read(stream, buf, parser, tuple_awaitable);
  co_return ec;
}

// Serves requests in turn until a read or write fails, the answer ends keep-alive, or the
// connection becomes a websocket. Slot and live count belong to this coroutine and are released
// when it ends.
awaitable<void> serve_connection(HttpRun run, tcp::socket socket, tcp::endpoint peer,
                                 std::unique_ptr<SlotTicket> slot) {
  LiveCount live(run.manager->live_connections);
  const auto& opt = run.manager->options();
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buf;
  // A function rather than a stored flag, because prove() can change the answer in the middle of a
  // request.
  auto lent = [&] { return slot->kind() == SlotTicket::Kind::Probation; };
  // A request that carries the current join link earns its connection a kept slot.
  auto check_link = [&](const std::optional<std::string>& service, const std::optional<std::string>& token) {
    if (run.manager->shows_join_link(run.service_id, service, token)) slot->prove();
  };
  for (;;) {
    // A parser takes one message, so each pass makes a new one. buf stays outside, as it may
    // already hold part of the next request.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    if (auto ec = co_await read_request(stream, buf, parser, opt, lent())) break;
    auto req = parser.release();
    // Both are views into req and must not be used once req has been moved.
    auto [path, query] = split_target(req.target());
    bool get_or_head = req.method() == http::verb::get || req.method() == http::verb::head;
    std::optional<http::response<http::string_body>> res;

    // The path is judged before the method, so a POST to an unknown path gets 404, and 405 is kept
    // for the known paths.
    if (path != "/remote/ws" && path != "/remote" && path != "/") {
      res = text_response(404, req, "", "");
    } else if (!get_or_head) {
      res = text_response(405, req, "", "");
      res->set(http::field::allow, "GET, HEAD");
    } else if (path == "/remote/ws") {
      // HEAD has passed the test above as well, so check_upgrade is told whether this was a GET.
      UpgradeRequest u{req.method() == http::verb::get,
                       header(req, http::field::connection),
                       header(req, http::field::upgrade),
                       header(req, http::field::sec_websocket_version),
                       header(req, http::field::sec_websocket_key),
                       header(req, http::field::origin),
                       header(req, http::field::host)};
      if (auto refusal = check_upgrade(u)) {
        res = text_response(refusal->status, req, refusal->body, "text/plain; charset=utf-8");
      } else if (auto q = decode_socket_query(query); !q) {
        res = text_response(400, req, q.error(), "text/plain; charset=utf-8");
      } else if (check_link(q->service, q->token); lent()) {
        // The condition runs check_link first and then asks lent(), so a connection that has just
        // shown the link passes, while one still on a lent slot is turned away.
        res = text_response(503, req, "", "");
      } else {
        // The stream moves into the websocket, so this loop cannot go on, and the shutdown at the
        // end is skipped.
        auto ws = std::make_shared<WebSocket>(std::move(stream));
        co_await handle_remote_socket(run, ws, std::move(req), std::move(*q), peer);
        co_return;
      }
    } else if (auto q = decode_page_query(query); !q) {
      res = text_response(400, req, q.error(), "text/plain; charset=utf-8");
    } else if (check_link(q->service, q->token); lent()) {
      res = text_response(503, req, "", "");
    } else {
      res = text_response(200, req, render_page(run.manager->page(), *q), "text/html; charset=utf-8");
    }
    // A lent slot serves one exchange unless that showed the join link.
    if (lent()) res->keep_alive(false);
    // Gives the answer its own deadline; otherwise it would have only what reading the request
    // left over.
    stream.expires_after(opt.header_timeout);
    auto [wec, wn] = co_await http::async_write(stream, *res, tuple_awaitable);
    if (wec || !res->keep_alive()) break;
  }
  boost::system::error_code ec;
  // Shuts the sending side only, so the peer sees the end after the last bytes; the socket closes
  // with the stream.
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Accepts until the signal, an aborted accept or a lasting error. Sessions already spawned run on,
// as this loop does not end them.
awaitable<void> run_remote_http_server(std::shared_ptr<ServerState> s) {
  auto& acceptor = s->listener->acceptor;
  auto& manager = *s->run.manager;
  const auto& opt = manager.options();
  asio::steady_timer retry(acceptor.get_executor());
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(asio::make_strand(manager.io()));
    // The option can put an error in place of a real accept; without one the real accept runs.
    std::optional<boost::system::error_code> fault = opt.accept_fault ? opt.accept_fault() : std::nullopt;
    if (fault) {
      ec = *fault;
    } else {
      auto [aec, sock] = co_await acceptor.async_accept(asio::make_strand(manager.io()), tuple_awaitable);
      ec = aec;
      socket = std::move(sock);
    }
    // The signal may have run during the wait. A socket accepted at that moment is closed by its
    // destructor.
    if (s->stopping) break;
    if (ec) {
      if (ec == asio::error::operation_aborted) break;
      if (transient_accept_error(ec)) {
        // Without the pause, accept would fail again at once while the shortage lasts, and the
        // loop would spin.
        retry.expires_after(opt.accept_retry);
        co_await retry.async_wait(tuple_awaitable);
        if (s->stopping) break;
        continue;
      }
      manager.server_failed(s->run.service_id, ec.message());
      break;
    }
    // A peer that has already gone has no address; it gets no slot and is closed like one over a
    // cap.
    auto peer = socket.remote_endpoint(ec);
    auto slot = ec ? nullptr : manager.slots().admit(peer.address().to_string());
    if (!slot) {
      socket.close(ec);  // over a cap: accepted and closed at once
      continue;
    }
    // Fetched beforehand, because the call below moves the socket and the order in which arguments
    // are evaluated is not fixed.
    auto exec = socket.get_executor();
    asio::co_spawn(exec, serve_connection(s->run, std::move(socket), peer, std::move(slot)), asio::detached);
  }
  boost::system::error_code ec;
  // Covers the exits on an error; after a signal the acceptor may be closed already. finish comes
  // last, so whoever waits on done finds the port released.
  acceptor.close(ec);
  s->done->finish();
}

// The flag is needed beside the timer: a cancel ends only a pending wait and would be lost during
// a tick.
struct Periodic {
  explicit Periodic(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool stop = false;  // on the task's strand only
};

// A task whose tick is due at once and then every period on a fixed schedule; late ticks run back
// to back. The signal is seen between ticks.
template <class Tick>
awaitable<void> run_periodic(std::shared_ptr<Periodic> p, std::chrono::milliseconds period, Tick tick,
                             std::shared_ptr<TaskDone> done) {
  auto next = std::chrono::steady_clock::now();
  while (!p->stop) {
    p->timer.expires_at(next);
    co_await p->timer.async_wait(tuple_awaitable);
    if (p->stop) break;
    co_await tick();
    // Counted from the due time, not from now. With a period of 1 s and a first tick lasting 2.5
    // s, the ticks due at 1 s and 2 s follow at once.
    next += period;
  }
  done->finish();
}

template <class Tick>
RunTasks start_periodic(asio::io_context& io, std::chrono::milliseconds period, Tick tick) {
  auto strand = asio::make_strand(io);
  auto p = std::make_shared<Periodic>(strand);
  auto done = std::make_shared<TaskDone>();
  asio::co_spawn(strand, run_periodic(p, period, std::move(tick), done), asio::detached);
  auto signal = std::make_unique<ShutdownSignal>([p, strand] {
    // The signal may be given on another thread, so the flag and the timer are changed on the
    // task's strand.
    asio::post(strand, [p] {
      p->stop = true;
      p->timer.cancel();
    });
  });
  return {std::move(signal), std::move(done)};
}

// Keeps the socket, target and bytes together, since a send only points into datagram. The tick
// shares ownership of it.
struct Announcer {
  explicit Announcer(const asio::any_io_executor& ex) : socket(ex) {}
  asio::ip::udp::socket socket;
  asio::ip::udp::endpoint to;
  std::string datagram;
};

}  // namespace

// Each step runs only if those before it succeeded, so the first error is the one returned. The
// acceptor then goes with its Listener.
std::expected<std::shared_ptr<void>, std::string> bind_http_listener(asio::io_context& io, const RemoteOptions& options,
                                                                     std::uint16_t port, std::uint16_t* bound_port) {
  auto l = std::make_shared<Listener>(io);
  tcp::endpoint ep(options.bind_address, port);
  boost::system::error_code ec;
  l->acceptor.open(ep.protocol(), ec);
  // Must precede bind to have an effect; it lets a restart take the port while old connections
  // still linger.
  if (!ec) l->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) l->acceptor.bind(ep, ec);
  if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  // Port 0 lets the system choose, so the real number is read back. bound_port may be null.
  if (bound_port) *bound_port = l->acceptor.local_endpoint(ec).port();
  return l;
}

RunTasks start_http_server(std::shared_ptr<void> listener, HttpRun run) {
  auto s = std::make_shared<ServerState>();
  // The cast is unchecked: the pointer must come from bind_http_listener.
  s->listener = std::static_pointer_cast<Listener>(listener);
  s->run = std::move(run);
  auto ex = s->listener->acceptor.get_executor();
  asio::co_spawn(ex, run_remote_http_server(s), asio::detached);
  auto signal = std::make_unique<ShutdownSignal>([s, ex] {
    asio::post(ex, [s] {
      // Closing the acceptor ends a pending accept but not the retry pause; the flag is what stops
      // the loop after that.
      s->stopping = true;
      boost::system::error_code ec;
      // Closed at once, so that a restart can bind the port again.
      s->listener->acceptor.close(ec);
    });
  });
  return {std::move(signal), s->done};
}

// The tick holds a bare manager pointer, so the manager must outlive the task. The copied
// service_id ties each pass to the run it was started for.
RunTasks start_sweeper(RemoteControlManager* manager, RemoteControlManager::Sink app, std::string service_id) {
  auto period = manager->options().sweep_period;
  auto& io = manager->io();
  return start_periodic(io, period, [manager, app, service_id]() -> awaitable<void> {
    manager->sweep_pass(app, service_id);
    co_return;
  });
}

RunTasks start_announcer(asio::io_context& io, const RemoteOptions& options, std::string datagram) {
  auto strand = asio::make_strand(io);
  auto a = std::make_shared<Announcer>(strand);
  a->to = options.announce_to;
  a->datagram = std::move(datagram);
  boost::system::error_code ec;
  a->socket.open(asio::ip::udp::v4(), ec);
  if (!ec) a->socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  if (ec) {
    log::warn("[remote_control] UDP 广播套接字创建失败: " + ec.message(), kLogTarget);
    // The caller gets a task that is already finished and a signal that does nothing, so the
    // service can run without announcements and waiting on done does not block.
    auto done = std::make_shared<TaskDone>();
    done->finish();
    return {std::make_unique<ShutdownSignal>([] {}), done};
  }
  // Without this option the system refuses to send to a broadcast address.
  a->socket.set_option(asio::socket_base::broadcast(true), ec);
  if (ec) {
    log::warn("[remote_control] UDP 广播设置失败: " + ec.message(), kLogTarget);
    a->socket.close(ec);
    auto done = std::make_shared<TaskDone>();
    done->finish();
    return {std::make_unique<ShutdownSignal>([] {}), done};
  }
  return start_periodic(io, options.announce_period, [a]() -> awaitable<void> {
    // A failed send is not reported; the next tick sends the same bytes.
    (void)co_await a->socket.async_send_to(asio::buffer(a->datagram), a->to, tuple_awaitable);
  });
}

}  // namespace pvq::remote_control
