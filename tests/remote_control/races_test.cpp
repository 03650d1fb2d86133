// Joins, decisions, publishes, sweeps and applications running at once: nothing crashes or hangs,
// and the state keeps its rules (the waiting phone and the controller are registered and differ).
// Meant for the ThreadSanitizer build as much as for the plain one.
#include <thread>

#include "harness.hpp"

namespace pvq::remote_control::test {
namespace {

void check_rules(const RemoteControlStatus& s) {
  if (s.current_controller && s.pending_request) {
    EXPECT_NE(s.current_controller->connection_id, s.pending_request->request_id);
  }
  if (!s.running) {
    EXPECT_FALSE(s.current_controller);
    EXPECT_FALSE(s.pending_request);
  }
}

TEST(RemoteRaces, JoinsAgainstDecisionsAndStops) {
  auto o = loopback_options();
  o.sweep_period = 20ms;
  auto now = std::make_shared<std::atomic<std::uint64_t>>(1000);
  o.clock.steady_secs = [now] { return now->load(); };
  Service svc(o);
  auto s = svc.start();
  std::atomic<bool> stop{false};
  std::atomic<std::uint16_t> port{svc.port};
  std::atomic<int> joined{0};

  auto phone_loop = [&] {
    while (!stop) {
      Phone p;
      auto st = svc.manager->snapshot();
      if (!st.running || !p.connect(port.load(), svc.query(st), 2s)) continue;
      for (int i = 0; i < 3 && !stop; ++i) {
        if (!p.send(R"({"type":"heartbeat"})", 1s)) break;
        if (!p.send(R"({"type":"command","command_type":"next_exhibit"})", 1s)) break;
      }
      ++joined;
      p.close();
    }
  };
  auto desk_loop = [&] {
    while (!stop) {
      auto st = svc.manager->snapshot();
      check_rules(st);
      if (st.pending_request) (void)svc.manager->approve(svc.sink, st.pending_request->request_id);
      (void)svc.manager->publish(svc.sink, Json{{"routeControllable", true}});
      if (st.pending_request) (void)svc.manager->reject(svc.sink, st.pending_request->request_id);
      (void)svc.manager->disconnect(svc.sink);
      *now += 1;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back(phone_loop);
  threads.emplace_back(desk_loop);
  // Overlapping applications: restarts with a new name, stops, starts.
  std::vector<std::thread> appliers;
  for (int k = 0; k < 2; ++k)
    appliers.emplace_back([&, k] {
      for (int i = 0; i < 4; ++i) {
        auto r = svc.manager->apply(svc.sink, {i % 3 != 2, "Hall " + std::to_string((i + k) % 2), 0});
        if (r && r->running) port = svc.manager->bound_port();
        std::this_thread::sleep_for(100ms);
      }
    });
  for (auto& t : appliers) t.join();
  auto final_run = svc.manager->apply(svc.sink, {true, "Hall A", 0});
  ASSERT_TRUE(final_run);
  port = svc.manager->bound_port();
  std::this_thread::sleep_for(300ms);
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_GT(joined.load(), 0);
  auto st = svc.manager->snapshot();
  EXPECT_TRUE(st.running);
  check_rules(st);
}

}  // namespace
}  // namespace pvq::remote_control::test
