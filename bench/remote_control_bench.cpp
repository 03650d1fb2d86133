// The remote-control service against plain baselines run in the same process, all on 127.0.0.1:
//   publishing a display state of 500 exhibits (about 80 KB, its size printed) until the phones have read it
//     vs  one serialisation written with plain Beast streams to as many phones.
//   A run holds at most two phones (the controller and the one waiting request; every join
//   replaces the waiting one), so both sides use two.
//   10,000 touchpad_drag frames from a controlling phone until the event sink has them all
//     vs  a plain Beast read and JSON parse of the same frames.
// The publish's own time (lock held, texts built, items queued) is reported as a counter.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <condition_variable>
#include <fmt/format.h>
#include <thread>

#include "bench_support.hpp"
#include "remote_control/manager.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace pvq;
using namespace pvq::remote_control;
using Ws = websocket::stream<tcp::socket>;

const auto kLoopback = asio::ip::make_address_v4("127.0.0.1");

class CountingSink final : public EventSink {
 public:
  void emit(const std::string& event, const OJson&) override {
    if (event != "remote-control:command") return;
    std::lock_guard lk(mu);
    ++commands;
    cv.notify_all();
  }
  void emit_to(const std::string&, const std::string& e, const OJson& p) override { emit(e, p); }
  void wait_for(std::size_t n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return commands >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::size_t commands = 0;
};

Json big_state() {
  Json exhibits = Json::array();
  for (int i = 0; i < 500; ++i)
    exhibits.push_back({{"id", i},
                        {"projectName", fmt::format("exhibit_{:04}", i)},
                        {"displayName", fmt::format("展品 {} 号 · 青铜器与陶瓷", i)},
                        {"type", i % 3 ? "m3d" : "vd"},
                        {"cover", fmt::format("/sitepack/exhibit_{:04}/preview_1700000000000_123.jpg", i)}});
  return {{"routeControllable", true}, {"routePath", "/main"}, {"exhibits", exhibits}, {"displayMode", "loop"}};
}

// Reads text frames until one starts with `prefix`.
void read_until(Ws& ws, std::string_view prefix) {
  beast::flat_buffer buf;
  for (;;) {
    buf.clear();
    ws.read(buf);
    auto data = buf.data();
    std::string_view text(static_cast<const char*>(data.data()), data.size());
    if (text.starts_with(prefix)) return;
  }
}

struct Phones {
  asio::io_context io;
  std::vector<std::unique_ptr<Ws>> ws;
  void connect(std::uint16_t port, const std::string& target, int n) {
    for (int i = 0; i < n; ++i) {
      auto w = std::make_unique<Ws>(io);
      w->next_layer().connect(tcp::endpoint(kLoopback, port));
      w->handshake("127.0.0.1", target);
      ws.push_back(std::move(w));
    }
  }
};

struct ServiceFixture {
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  std::shared_ptr<RemoteControlManager> manager;
  RemoteControlStatus status;
  Phones phones;
  std::uint16_t port = 0;

  explicit ServiceFixture(int phone_count) {
    RemoteOptions o;
    o.bind_address = kLoopback;
    o.announce_to = asio::ip::udp::endpoint(kLoopback, 9);
    o.outbox_cap = 64u << 20;
    o.io_threads = 4;
    // The per-phone message limit lifted: past it frames are dropped unread and never reach the
    // sink, so the drag case would wait for ever; the bench measures the path, not the limit.
    o.message_rate = 1e9;
    o.message_burst = 1e9;
    manager = RemoteControlManager::create({false, "bench", 0}, o);
    status = *manager->apply(sink, {true, "bench", 0});
    port = manager->bound_port();
    auto token = status.join_url.substr(status.join_url.find("token="));
    // The first phone gets control; a second waits as a takeover request.
    for (int i = 0; i < phone_count; ++i) {
      phones.connect(port, "/remote/ws?service=" + status.service_id + "&" + token, 1);
      while (!manager->snapshot().pending_request) std::this_thread::yield();
      if (i == 0) (void)manager->approve(sink, manager->snapshot().pending_request->request_id);
    }
  }
  ~ServiceFixture() { manager->shutdown(); }
  // Reads until the phone has its first display state, so that later reads start clean.
  void settle() {
    (void)manager->publish(sink, Json{{"settle", true}});
    for (auto& w : phones.ws) read_until(*w, R"({"data":{"settle")");
  }
};

constexpr int kPhones = 2;

void BM_PublishToPhones(benchmark::State& state) {
  ServiceFixture f(kPhones);
  f.settle();
  Json doc = big_state();
  double publish_ns = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    (void)f.manager->publish(f.sink, doc);
    publish_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    for (auto& w : f.phones.ws) read_until(*w, R"({"data":{"displayMode")");
  }
  state.counters["publish_call_ns"] = benchmark::Counter(publish_ns, benchmark::Counter::kAvgIterations);
}

// Baseline: the same document serialised once and written on plain server-side streams.
void BM_PlainBeastToPhones(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(kLoopback, 0));
  auto port = acc.local_endpoint().port();
  Phones phones;
  std::vector<std::unique_ptr<Ws>> servers;
  std::thread t([&] {
    for (int i = 0; i < kPhones; ++i) {
      auto s = std::make_unique<Ws>(acc.accept());
      s->accept();
      servers.push_back(std::move(s));
    }
  });
  phones.connect(port, "/", kPhones);
  t.join();
  Json doc = big_state();
  for (auto _ : state) {
    std::string text = dump_lenient(Json{{"data", doc}, {"type", "display_state"}});
    std::thread writer([&] {
      for (auto& s : servers) {
        s->text(true);
        s->write(asio::buffer(text));
      }
    });
    for (auto& w : phones.ws) read_until(*w, R"({"data":{"displayMode")");
    writer.join();
  }
}

void BM_DragFramesToSink(benchmark::State& state) {
  ServiceFixture f(1);
  (void)f.manager->publish(f.sink, Json{{"routeControllable", true}});
  auto& phone = *f.phones.ws[0];
  phone.text(true);
  std::size_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i)
      phone.write(asio::buffer(
          fmt::format(R"({{"type":"command","command_type":"touchpad_drag","payload":{{"dx":{}.125}}}})", i % 40)));
    sent += 10000;
    f.sink->wait_for(sent);
  }
}

void BM_PlainBeastReadAndParse(benchmark::State& state) {
  asio::io_context io;
  tcp::acceptor acc(io, tcp::endpoint(kLoopback, 0));
  auto port = acc.local_endpoint().port();
  Phones phones;
  std::unique_ptr<Ws> server;
  std::thread t([&] {
    server = std::make_unique<Ws>(acc.accept());
    server->accept();
  });
  phones.connect(port, "/", 1);
  t.join();
  auto& phone = *phones.ws[0];
  phone.text(true);
  for (auto _ : state) {
    std::thread reader([&] {
      beast::flat_buffer buf;
      for (int i = 0; i < 10000; ++i) {
        buf.clear();
        server->read(buf);
        auto j = Json::parse(beast::buffers_to_string(buf.data()));
        benchmark::DoNotOptimize(j);
      }
    });
    for (int i = 0; i < 10000; ++i)
      phone.write(asio::buffer(
          fmt::format(R"({{"type":"command","command_type":"touchpad_drag","payload":{{"dx":{}.125}}}})", i % 40)));
    reader.join();
  }
}

BENCHMARK(BM_PublishToPhones)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBeastToPhones)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DragFramesToSink)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBeastReadAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"publish the display state of 500 exhibits to 2 phones", "BM_PublishToPhones/real_time",
        "BM_PlainBeastToPhones/real_time"},
       {"10,000 drag frames to the sink", "BM_DragFramesToSink/real_time", "BM_PlainBeastReadAndParse/real_time"}});
  // The published document as the baseline writes it, measured.
  const Json state = big_state();
  std::printf("SIZES display state %zu exhibits, %zu bytes as sent\n", state["exhibits"].size(),
              dump_lenient(Json{{"data", state}, {"type", "display_state"}}).size());
  return status;
}
