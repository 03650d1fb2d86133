// The queue to the window thread: posting never waits for the window thread, work runs there in
// the order it was posted, and a call from the window thread itself runs directly.
#include "shell/logic/main_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace pvq::shell {
namespace {

TEST(MainQueue, KeepsEachPostersOrderAndNeverBlocksThePoster) {
  MainQueue::bind_to_this_thread();
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> ran{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        MainQueue::post([&, t, i] {
          EXPECT_TRUE(MainQueue::on_main_thread());
          seen[t].push_back(i);
          ++ran;
        });
    });
  // Every poster finishes while this (the window) thread runs no loop at all.
  for (auto& p : posters) p.join();
  EXPECT_EQ(ran.load(), 0);
  while (ran.load() < kThreads * kEach) g_main_context_iteration(nullptr, TRUE);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEach));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST(MainQueue, CallRunsOnTheWindowThreadAndReturnsItsValue) {
  MainQueue::bind_to_this_thread();
  // From the window thread: directly, no loop needed (set-up calls window operations this way).
  EXPECT_EQ(MainQueue::call([] { return 7; }), 7);
  std::atomic<bool> done{false};
  int answer = 0;
  std::thread worker([&] {
    answer = MainQueue::call([] { return MainQueue::on_main_thread() ? 42 : -1; });
    done = true;
  });
  while (!done) g_main_context_iteration(nullptr, FALSE);
  worker.join();
  EXPECT_EQ(answer, 42);
}

}  // namespace
}  // namespace pvq::shell
