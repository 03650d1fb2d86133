#pragma once
// The one way work crosses to the window thread: a FIFO drained by a GLib source, so answers and
// events arrive in the order they were posted and the posting thread never waits.
#include <functional>
#include <future>
#include <utility>

namespace pvq::shell {

class MainQueue {
 public:
  // Marks the calling thread as the window thread (once, before the loop runs).
  static void bind_to_this_thread();
  static bool on_main_thread();
  // Any thread; never blocks beyond a short lock.
  static void post(std::function<void()> fn);

  // Runs `fn` on the window thread and waits for its result; runs it directly when already there
  // (set-up calls window operations from the window thread itself).
  template <class F>
  static auto call(F&& fn) -> decltype(fn()) {
    if (on_main_thread()) return fn();
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    post([task] { (*task)(); });
    return fut.get();
  }
};

}  // namespace pvq::shell
