/*
 * Keeps at most one run of the service in state_ and carries it from start to stop. apply and
 * shutdown take apply_mu_ for the whole change and mu_ inside it only to swap state, so the slow
 * work of stopping a run happens with mu_ free. start_runtime binds the port, starts the three
 * tasks and then stores the run; stop_runtime signals them, closes the phones and waits. Tasks
 * carry the service id of their run, which run_of compares with the current one, so a late report
 * from a former run has no effect.
 */
#include "remote_control/manager.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "remote_control/remote_page.hpp"

namespace pvq::remote_control {

void TaskDone::finish() {
  {
    // The flag changes under the lock, so a waiter cannot check it, miss the change and then sleep
    // through the notification.
    std::lock_guard lk(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

bool TaskDone::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // Returns the flag itself: true at once when the task ended before the call, false when the
  // limit passes first.
  return cv_.wait_for(lk, limit, [&] { return done_; });
}

std::shared_ptr<RemoteControlManager> RemoteControlManager::create(const RemoteControlConfig& config,
                                                                   RemoteOptions options) {
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<RemoteControlManager>(new RemoteControlManager(config, std::move(options)));
}

// slots_ reads options_, not the moved-from parameter, so options_ must stay declared before
// slots_ in the class.
RemoteControlManager::RemoteControlManager(const RemoteControlConfig& config, RemoteOptions options)
    : options_(std::move(options)),
      slots_({options_.max_connections, options_.max_per_address, options_.reserved_connections}) {
  state_.device_name = config.device_name;
  state_.http_port = config.http_port;
  state_.enabled = config.enabled;
  state_.display_state = default_remote_display_state();
}

RemoteControlManager::~RemoteControlManager() { shutdown(); }

const std::string& RemoteControlManager::page() const {
  // Built on the first call and shared by every manager; the language makes this initialisation
  // thread-safe.
  static const std::string page(remote_page_html());
  return page;
}

void RemoteControlManager::ensure_threads() {
  std::lock_guard lk(threads_mu_);
  if (!threads_.empty()) return;
  // A stopped io_context returns from run() at once until it is restarted, so a start after
  // shutdown needs this.
  if (io_.stopped()) io_.restart();
  // Without the work guard, run() would return and end the threads whenever no handler is pending.
  work_.emplace(io_.get_executor());
  for (unsigned i = 0; i < std::max(1u, options_.io_threads); ++i) threads_.emplace_back([this] { io_.run(); });
}

void RemoteControlManager::shutdown() {
  {
    // After any application in progress, so that no run is stored behind this stop.
    std::lock_guard apply(apply_mu_);
    std::unique_ptr<RemoteRuntime> run;
    {
      std::lock_guard lk(mu_);
      run = std::move(state_.runtime);
    }
    if (run) stop_runtime(std::move(run));
  }
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(threads_mu_);
    threads.swap(threads_);
    // From here run() may return by itself once its last handler is done.
    work_.reset();
  }
  // A repeated call, such as the destructor's after an explicit shutdown, finds no threads and
  // ends here.
  if (threads.empty()) return;
  // Phones get a moment to receive their close; what is left then is cut off.
  auto until = std::chrono::steady_clock::now() + options_.task_wait;
  while (live_connections.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  io_.stop();
  // A thread cannot join itself, so shutdown must not be called from a handler running on io_.
  for (auto& t : threads) t.join();
}

// The caller holds mu_, and the pointer is good only until that lock is released, since another
// thread may then move the run out.
RemoteRuntime* RemoteControlManager::run_of(const std::string& service_id) {
  auto* r = state_.runtime.get();
  return r && r->service_id == service_id ? r : nullptr;
}

std::uint16_t RemoteControlManager::bound_port() {
  std::lock_guard lk(mu_);
  return state_.runtime ? state_.runtime->bound_port : 0;
}

RemoteControlStatus RemoteControlManager::status_locked() const {
  return build_remote_status({state_.enabled, state_.device_name, state_.http_port, state_.last_error,
                              state_.display_state, state_.runtime.get()},
                             options_.clock);
}

RemoteControlStatus RemoteControlManager::snapshot() {
  std::lock_guard lk(mu_);
  return status_locked();
}

namespace {
// The status as the desktop sees it, its time stamp aside.
OJson status_content(OJson status) {
  status.erase("updated_at");
  return status;
}
}  // namespace

void RemoteControlManager::emit_status(const Sink& app) {
  // snapshot takes and releases mu_ before status_mu_ is locked, so the two are not held together
  // here.
  auto s = to_json(snapshot());
  {
    std::lock_guard lk(status_mu_);
    last_status_ = status_content(s);
  }
  if (app) app->emit("remote-control:status", s);
}

void RemoteControlManager::emit_status_if_changed(const Sink& app) {
  auto s = to_json(snapshot());
  {
    std::lock_guard lk(status_mu_);
    auto content = status_content(s);
    if (content == last_status_) return;
    last_status_ = std::move(content);
  }
  if (app) app->emit("remote-control:status", s);
}

RemoteControlManager::Status RemoteControlManager::apply(const Sink& app, RemoteControlConfig config) {
  std::lock_guard apply(apply_mu_);
  std::unique_ptr<RemoteRuntime> old;
  bool start = false;
  {
    std::lock_guard lk(mu_);
    // Applying unchanged settings to a live run keeps its ids, join link and phones; a new port or
    // device name replaces it. After a failed start there is no runtime, so the same settings try
    // again.
    bool keep = config.enabled && state_.runtime && state_.http_port == config.http_port &&
                state_.device_name == config.device_name;
    start = config.enabled && !keep;
    if (!keep) old = std::move(state_.runtime);
    state_.device_name = config.device_name;
    state_.http_port = config.http_port;
    state_.enabled = config.enabled;
    if (!config.enabled) state_.last_error.reset();
  }
  bool stopped = static_cast<bool>(old);
  // The old run goes first because the new one may need the same port, for example when only the
  // device name changed.
  if (old) stop_runtime(std::move(old));
  if (start) {
    if (auto r = start_runtime(app, config); !r) {
      // The desktop still learns that the old run has gone.
      if (stopped) emit_status(app);
      return std::unexpected(r.error());
    }
  }
  // apply_mu_ is still held during the emit, so a sink that called apply or shutdown on this
  // thread would deadlock.
  emit_status(app);
  return snapshot();
}

void RemoteControlManager::stop_runtime(std::unique_ptr<RemoteRuntime> run) {
  // All signals fire before any wait, so the tasks wind down side by side. The waits below are
  // still separate limits: with the default of 2000 ms, three stuck tasks take 6 seconds.
  for (auto* s : {&run->server_shutdown, &run->announcer_shutdown, &run->sweeper_shutdown})
    if (*s) std::exchange(*s, nullptr)->fire();
  for (auto& [id, c] : run->connections) {
    c.outgoing.close("远控服务已停止");
    c.outgoing.reset();
  }
  run->connections.clear();
  for (auto* t : {&run->server_task, &run->announcer_task, &run->sweeper_task})
    if (auto task = std::exchange(*t, nullptr)) task->wait_for(options_.task_wait);
}

std::expected<void, std::string> RemoteControlManager::start_runtime(const Sink& app,
                                                                     const RemoteControlConfig& config) {
  auto run = std::make_unique<RemoteRuntime>();
  // A service bound to one address is reached there.
  if (options_.bind_address.is_unspecified())
    run->lan_ip = options_.detect_lan_ip ? options_.detect_lan_ip() : detect_lan_ip();
  else
    run->lan_ip = options_.bind_address.to_string();
  run->service_id = generate_remote_id("svc");
  run->join_token = generate_remote_id("join");
  run->base_url = fmt::format("http://{}:{}", run->lan_ip, config.http_port);
  run->join_url = fmt::format("{}/remote?service={}&token={}", run->base_url, run->service_id, run->join_token);

  ensure_threads();
  // Binding comes before any task starts, so a failure here just discards the new run and leaves
  // state_ alone.
  auto listener = bind_http_listener(io_, options_, config.http_port, &run->bound_port);
  if (!listener)
    return std::unexpected(fmt::format("启动远控服务失败，端口 {} 不可用: {}", config.http_port, listener.error()));

  auto* self = this;
  auto server = start_http_server(std::move(*listener), HttpRun{self, app, run->service_id});
  auto announcer = start_announcer(
      io_, options_, announce_datagram(run->service_id, config.device_name, run->lan_ip, config.http_port));
  auto sweeper = start_sweeper(self, app, run->service_id);
  // A signal fires when it is destroyed, so the run must own each one; left in these locals, they
  // would stop the tasks on return.
  run->server_shutdown = std::move(server.signal);
  run->server_task = std::move(server.done);
  run->announcer_shutdown = std::move(announcer.signal);
  run->announcer_task = std::move(announcer.done);
  run->sweeper_shutdown = std::move(sweeper.signal);
  run->sweeper_task = std::move(sweeper.done);

  std::unique_ptr<RemoteRuntime> replaced;
  {
    std::lock_guard lk(mu_);
    state_.last_error.reset();
    replaced = std::exchange(state_.runtime, std::move(run));
  }
  // Applications run one at a time, so nothing is normally replaced here; a run that is gets the
  // full stop all the same.
  if (replaced) stop_runtime(std::move(replaced));
  return {};
}

void RemoteControlManager::server_failed(const std::string& service_id, const std::string& error_text) {
  std::string message = "远控 HTTP 服务异常退出: " + error_text;
  std::unique_ptr<RemoteRuntime> dropped;
  {
    std::lock_guard lk(mu_);
    // Only the current run may be dropped; the failure of one already replaced must not take down
    // its successor.
    if (run_of(service_id)) {
      dropped = std::move(state_.runtime);
      state_.last_error = message;
    }
  }
  if (!dropped) return;
  log::error("[remote_control] " + message, kLogTarget);
  for (auto& [id, c] : dropped->connections) c.outgoing.close("远控服务已停止");
  // Dropping the run fires the other tasks' signals; nobody waits for them here.
}

}  // namespace pvq::remote_control
