// The queue to the window thread: posting never waits for the window thread, work runs there in
// the order it was posted, and a call from the window thread itself runs directly.
#include "shell/logic/main_queue.hpp"

#include <glib-object.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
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

// WebKit's request bodies share the request's data through a count that is not atomic: the body
// a worker reads must still be released on the window thread, whichever side lets go last.
TEST(MainQueue, AnObjectSharedWithWorkersIsReleasedOnTheWindowThread) {
  MainQueue::bind_to_this_thread();
  struct Seen {
    std::atomic<bool> finalized{false};
    std::atomic<bool> on_window_thread{false};
  };
  for (bool worker_last : {true, false}) {
    Seen seen;
    GObject* obj = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    g_object_weak_ref(
        obj,
        +[](gpointer data, GObject*) {
          auto* s = static_cast<Seen*>(data);
          s->on_window_thread = MainQueue::on_main_thread();
          s->finalized = true;
        },
        &seen);
    auto owned = window_thread_owned(obj);
    std::atomic<bool> worker_done{false};
    {
      boost::asio::thread_pool pool(1);
      std::atomic<bool> window_let_go{false};
      boost::asio::post(pool, [copy = owned, &worker_done, &window_let_go, worker_last]() mutable {
        if (worker_last)
          while (!window_let_go) std::this_thread::yield();
        copy.reset();
        worker_done = true;
      });
      if (worker_last) {
        owned.reset();
        window_let_go = true;
      }
      pool.join();
    }
    owned.reset();
    // Bounded, so a release that never comes fails instead of hanging.
    for (int i = 0; i < 5000 && !seen.finalized; ++i)
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(seen.finalized.load());
    EXPECT_TRUE(worker_done.load());
    EXPECT_TRUE(seen.on_window_thread.load()) << (worker_last ? "worker released last" : "window released last");
  }
}

}  // namespace
}  // namespace pvq::shell
