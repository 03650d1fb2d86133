#pragma once
// The one way work crosses to the window thread: a FIFO drained by a GLib source, so answers and
// events arrive in the order they were posted and the posting thread never waits.
#include <functional>
#include <future>
#include <memory>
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

// Drops one reference of a GObject: at once on the window thread, else posted there. WebKit's
// objects are not safe to release elsewhere: a request's body stream shares the request's data
// through a count that is not atomic, so a worker dropping it while the window thread finishes
// the request frees that data twice.
void release_on_window_thread(void* gobject);

// A GObject reference (adopted) that workers may share; its last release happens on the window thread.
template <class T>
std::shared_ptr<T> window_thread_owned(T* gobject) {
  return std::shared_ptr<T>(gobject, [](T* p) {
    if (p) release_on_window_thread(p);
  });
}

}  // namespace pvq::shell
