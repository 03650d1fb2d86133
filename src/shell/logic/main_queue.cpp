/*
 * Hands closures to a GLib idle source. post queues under g_mu and adds a source when none is
 * pending; drain takes the whole queue at once and removes itself.
 */
#include "shell/logic/main_queue.hpp"

#include <glib-object.h>

#include <deque>
#include <mutex>
#include <thread>

namespace pvq::shell {

namespace {

std::mutex g_mu;
std::deque<std::function<void()>> g_items;
bool g_scheduled = false;
std::thread::id g_main_thread;

gboolean drain(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lk(g_mu);
    batch.swap(g_items);
    // Cleared under the same lock as the swap, so an item posted while the batch runs schedules a
    // new drain.
    g_scheduled = false;
  }
  // Run unlocked, since an item may call post, which takes g_mu.
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

void MainQueue::bind_to_this_thread() { g_main_thread = std::this_thread::get_id(); }

bool MainQueue::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void MainQueue::post(std::function<void()> fn) {
  bool schedule = false;
  {
    std::lock_guard lk(g_mu);
    g_items.push_back(std::move(fn));
    schedule = !g_scheduled;
    g_scheduled = true;
  }
  // Default priority: answers must not wait behind redraws of a busy 3D page.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void release_on_window_thread(void* gobject) {
  if (MainQueue::on_main_thread()) return g_object_unref(gobject);
  MainQueue::post([gobject] { g_object_unref(gobject); });
}

}  // namespace pvq::shell
