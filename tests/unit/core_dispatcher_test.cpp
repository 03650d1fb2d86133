/*
 * Runs commands through the Dispatcher and checks name lookup, thread use, failure handling and
 * window calls. A test hands it shared services plus a command table, either the application's own
 * or one built from lambdas. It then uses call() for a direct result, or dispatch() with a
 * callback where it must go on before the answer arrives. The lambdas share flags, mutexes and
 * vectors with the test body by reference, so a blocked command has to be released and answered
 * before the test ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app/modules.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "test_support.hpp"

namespace pvq {
namespace {

using test::call;
using test::TempDir;

// Members are destroyed in reverse order, so this reference to the services goes before the
// temporary directory that holds the database file. Tests declare the Dispatcher after the App, so
// it goes earlier still.
struct App {
  TempDir dir;
  std::shared_ptr<AppServices> services = std::make_shared<AppServices>();
  App() {
    services->paths = AppPaths::at(dir.path());
    auto c = init_database(dir.path() / "pvq.db", {});
    EXPECT_TRUE(c);
    services->db = std::make_shared<DbState>(std::move(*c));
  }
};

TEST(Dispatcher, NamesMatchWholeAndExactly) {
  App app;
  Dispatcher d(app.services, pvq::app::modules().commands);
  // The error repeats the requested name unchanged. The trailing space in the first case and the
  // empty name therefore each leave two spaces before "not found".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"get_setting ", "Command get_setting  not found"},
      {"Get_setting", "Command Get_setting not found"},
      {"getSetting", "Command getSetting not found"},
      {"get_settin", "Command get_settin not found"},
      {"", "Command  not found"},
      {"plugin:fs|read", "Command plugin:fs|read not found"},
  };
  for (const auto& [name, want] : cases) {
    // Malformed arguments are never looked at for an unknown name.
    auto a = call(d, name, "{not json");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), want);
  }
  // Nothing here writes render_mode, so the answer is what a freshly initialised database gives.
  EXPECT_EQ(*call(d, "get_setting", R"({"key":"render_mode"})"), OJson("gpu"));
  EXPECT_EQ(*call(d, "get_app_version"), OJson("5.9.2"));
}

TEST(Dispatcher, SyncCommandsRunInArrivalOrderOnOneWorkerThread) {
  App app;
  CommandTable t;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  std::mutex mu;
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value because the command runs after the loop variable is gone; the
    // rest is captured by reference and outlives the dispatcher's work.
    t.add("sync" + std::to_string(i), CommandKind::Sync, [&, i](CommandContext&, const ArgReader&) -> Answer {
      // The first one is slow: later calls must still wait for it.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // With this lock, a dispatcher that used several threads would fail the checks below instead
      // of racing on the containers.
      std::lock_guard lk(mu);
      order.push_back(i);
      threads.insert(std::this_thread::get_id());
      return OJson(i);
    });
  }
  Dispatcher d(app.services, std::move(t));
  std::atomic<int> answered = 0;
  for (int round = 0; round < 5; ++round)
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(d.dispatch("sync" + std::to_string(i), InvokeArgs(), "main", [&](Answer) { ++answered; }));
  // The checks read order and threads without the mutex, so shutdown has to let all 15 queued
  // calls finish first.
  d.shutdown();
  EXPECT_EQ(answered, 15);
  ASSERT_EQ(order.size(), 15u);
  // Five rounds of 0, 1, 2 were sent, so position 7 must hold 7 % 3 = 1. A quick call overtaking
  // the slow 0 would break the pattern.
  for (std::size_t k = 0; k < order.size(); ++k) EXPECT_EQ(order[k], static_cast<int>(k % 3));
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Dispatcher, TaskDoesNotHoldUpLaterSyncCommands) {
  App app;
  CommandTable t;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  t.add("slow_task", CommandKind::Task, [&](CommandContext&, const ArgReader&) -> Answer {
    std::unique_lock lk(mu);
    // The predicate makes this correct in either order: if release is already true when the task
    // gets here, it does not wait at all.
    cv.wait(lk, [&] { return release; });
    return OJson("task");
  });
  t.add("quick", CommandKind::Sync, [](CommandContext&, const ArgReader&) -> Answer { return OJson("quick"); });
  Dispatcher d(app.services, std::move(t));
  std::promise<Answer> task_answer;
  // The callback fulfils a promise because dispatch must return while the task is still blocked;
  // waiting here would deadlock, as release is set further down.
  d.dispatch("slow_task", InvokeArgs(), "main", [&](Answer a) { task_answer.set_value(std::move(a)); });
  EXPECT_EQ(*call(d, "quick"), OJson("quick"));  // answered while the task still waits
  {
    // Changing the flag under the mutex keeps the change from falling between the task's check and
    // its sleep, where the notification would be lost.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(*task_answer.get_future().get(), OJson("task"));
}

// Attached bytes change where a Sync command runs. The command blocks on purpose: if it occupied
// the synchronous worker, the "quick" call would never be answered and the test would hang.
TEST(Dispatcher, SyncCommandWithBytesRunsAsATask) {
  App app;
  CommandTable t;
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  t.add("take_bytes", CommandKind::Sync, [&](CommandContext&, const ArgReader& a) -> Answer {
    PVQ_TAKE(bytes, a.bytes("fileData"));
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
    return OJson(bytes.size());
  });
  t.add("quick", CommandKind::Sync, [](CommandContext&, const ArgReader&) -> Answer { return OJson("quick"); });
  Dispatcher d(app.services, std::move(t));
  InvokeArgs args;
  args.attach_bytes("fileData", std::vector<std::uint8_t>(1000, 7));
  std::promise<Answer> bytes_answer;
  d.dispatch("take_bytes", std::move(args), "main", [&](Answer a) { bytes_answer.set_value(std::move(a)); });
  EXPECT_EQ(*call(d, "quick"), OJson("quick"));  // the one synchronous worker was free
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // The command answers with an unsigned size and the expected value is a signed int; nlohmann
  // compares integers by value, so the two are equal.
  EXPECT_EQ(*bytes_answer.get_future().get(), OJson(1000));
}

TEST(Dispatcher, BodyThatThrowsWhileHoldingTheLockPoisonsIt) {
  App app;
  // Adding the failing commands to the application's table lets its real settings commands show
  // the state of the lock afterwards.
  CommandTable t = pvq::app::modules().commands;
  t.add("fails_inside", CommandKind::Sync, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    auto db = ctx.db(a.command());
    // The exception unwinds through this guard while it still holds the lock, which is what
    // separates this command from fails_outside.
    auto lock = db->get().lock();
    throw std::runtime_error("disk on fire");
  });
  t.add("fails_outside", CommandKind::Sync,
        [](CommandContext&, const ArgReader&) -> Answer { throw std::runtime_error("no lock held"); });
  Dispatcher d(app.services, std::move(t));
  // This has to come before fails_inside, because after that one the settings commands can no
  // longer show that a throw without the lock is harmless.
  auto outside = call(d, "fails_outside");
  ASSERT_FALSE(outside);
  EXPECT_EQ(*call(d, "get_setting", R"({"key":"loop_time"})"), OJson("8.5"));  // not poisoned

  auto inside = call(d, "fails_inside");
  ASSERT_FALSE(inside);
  EXPECT_NE(inside.error().find("disk on fire"), std::string::npos);
  // Both a read and a write are tried, since either must be refused once the lock is poisoned.
  for (auto [cmd, args] :
       {std::pair{"get_setting", R"({"key":"loop_time"})"}, std::pair{"set_setting", R"({"key":"a","value":"b"})"}}) {
    auto a = call(d, cmd, args);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "poisoned lock: another task failed inside");
  }
  // Commands that need no database still answer.
  EXPECT_EQ(*call(d, "get_app_version"), OJson("5.9.2"));
}

TEST(Dispatcher, MissingDatabaseStateIsAnErrorNotACrash) {
  // The services are left without a database here, so the command must report the absent state,
  // naming both it and the command.
  auto services = std::make_shared<AppServices>();
  Dispatcher d(services, pvq::app::modules().commands);
  auto a = call(d, "get_setting", R"({"key":"x"})");
  ASSERT_FALSE(a);
  EXPECT_NE(a.error().find("`db`"), std::string::npos);
  EXPECT_NE(a.error().find("get_setting"), std::string::npos);
}

// Stands in for the real window host and logs state-changing calls in order, so a test can compare
// the whole sequence at once. One fullscreen flag serves all labels, and queries leave no entry.
class RecordingHost final : public WindowHost {
 public:
  std::vector<std::string> calls;
  bool fullscreen = false;
  std::optional<std::string> fail_decorations;
  std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override {
    calls.push_back(fmt::format("fullscreen {} {}", label, on));
    fullscreen = on;
    return {};
  }
  std::expected<void, std::string> set_decorations(const std::string& label, bool on) override {
    calls.push_back(fmt::format("decorations {} {}", label, on));
    // The call is logged before it is refused, so a failed attempt still shows up in the sequence.
    if (fail_decorations) return std::unexpected(*fail_decorations);
    return {};
  }
  std::expected<bool, std::string> is_fullscreen(const std::string&) override { return fullscreen; }
  bool has_window(const std::string& label) override { return label == "main"; }
  void allow_asset_dir(const std::filesystem::path&) override {}
  void exit(int status) override { calls.push_back(fmt::format("exit {}", status)); }
};

TEST(Dispatcher, WindowCommandsActOnTheCallingWindow) {
  App app;
  auto host = std::make_shared<RecordingHost>();
  app.services->windows = host;
  Dispatcher d(app.services, pvq::app::modules().commands);
  EXPECT_EQ(*call(d, "set_fullscreen", R"({"fullscreen":true})", "model-editor-3"), OJson(nullptr));
  EXPECT_EQ(*call(d, "is_fullscreen", "{}", "model-editor-3"), OJson(true));
  // A string in place of a boolean must be rejected before the host is reached, so this call adds
  // nothing to the log.
  auto bad = call(d, "set_fullscreen", R"({"fullscreen":"true"})", "main");
  ASSERT_FALSE(bad);
  host->fail_decorations = "decorations refused";
  auto failed = call(d, "set_fullscreen", R"({"fullscreen":false})", "main");
  EXPECT_EQ(failed.error(), "decorations refused");
  log::Capture cap;
  EXPECT_EQ(*call(d, "exit_application"), OJson(nullptr));
  EXPECT_TRUE(cap.contains("[exit_application] 收到退出请求"));
  // Decorations are set to the opposite of fullscreen, and after it: true gives "decorations ...
  // false". The refused decorations call does not undo the "fullscreen main false" before it.
  EXPECT_EQ(host->calls, (std::vector<std::string>{"fullscreen model-editor-3 true", "decorations model-editor-3 false",
                                                   "fullscreen main false", "decorations main true", "exit 0"}));
}

}  // namespace
}  // namespace pvq
