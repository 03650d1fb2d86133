#pragma once
// What a command body receives besides its arguments.
#include <boost/asio/thread_pool.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq {

namespace remote_control {
class RemoteControlManager;
}

// Events to the page's windows. Implementations never block the caller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& event, const OJson& payload) = 0;
  virtual void emit_to(const std::string& label, const std::string& event, const OJson& payload) = 0;
};

// Window operations; the shell implements them on its window thread.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) = 0;
  virtual std::expected<void, std::string> set_decorations(const std::string& label, bool on) = 0;
  virtual std::expected<bool, std::string> is_fullscreen(const std::string& label) = 0;
  virtual bool has_window(const std::string& label) = 0;
  // Adds a folder, recursively, to the local-file protocol's allowed scope.
  virtual void allow_asset_dir(const std::filesystem::path& dir) = 0;
  // Ends the application with the given status.
  virtual void exit(int status) = 0;
};

// Stand-ins for processes without windows (tests, pvq-invoke).
class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, const OJson&) override {}
  void emit_to(const std::string&, const std::string&, const OJson&) override {}
};

class HeadlessWindowHost final : public WindowHost {
 public:
  std::expected<void, std::string> set_fullscreen(const std::string& label, bool on) override;
  std::expected<void, std::string> set_decorations(const std::string& label, bool on) override;
  std::expected<bool, std::string> is_fullscreen(const std::string& label) override;
  bool has_window(const std::string&) override { return false; }
  void allow_asset_dir(const std::filesystem::path&) override {}
  void exit(int status) override;
  std::function<void(int)> on_exit;  // tests observe the request instead of ending the process
};

// Which local file a command may read because the page named it: its canonical path, or the
// refusal text.
using ReadCheck = std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path&)>;
// Only files at or below `dirs`.
ReadCheck reads_within(std::vector<std::filesystem::path> dirs);
// Any file: a headless tool reads what its operator names.
ReadCheck reads_anywhere();

// Long-lived services shared by every call.
class DataLock;

struct AppServices {
  AppPaths paths;
  // Held for the life of the process once set-up (or the program's entry) has taken it.
  std::shared_ptr<DataLock> data_lock;
  std::shared_ptr<DbState> db;  // null until set-up registers it
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  std::shared_ptr<WindowHost> windows = std::make_shared<HeadlessWindowHost>();
  // The LAN remote-control service; set-up creates it stopped.
  std::shared_ptr<remote_control::RemoteControlManager> remote_control;
  // Long blocking work started by tasks (child processes).
  std::shared_ptr<boost::asio::thread_pool> blocking = std::make_shared<boost::asio::thread_pool>(4);
  // What the page may read (the shell sets its file scope); unset, the data folder only.
  ReadCheck page_reads;
};

class CommandContext {
 public:
  CommandContext(std::shared_ptr<AppServices> app, std::string window_label)
      : app_(std::move(app)), window_(std::move(window_label)) {}

  const AppPaths& paths() const { return app_->paths; }
  // The shared DbState, or the text for a state that is not registered.
  std::expected<std::reference_wrapper<DbState>, std::string> db(std::string_view command) const;
  EventSink& events() const { return *app_->events; }
  WindowHost& windows() const { return *app_->windows; }
  boost::asio::thread_pool& blocking_pool() const { return *app_->blocking; }
  const std::string& window_label() const { return window_; }
  ReadCheck page_reads() const;
  const std::shared_ptr<AppServices>& services() const { return app_; }

 private:
  std::shared_ptr<AppServices> app_;
  std::string window_;
};

}  // namespace pvq
