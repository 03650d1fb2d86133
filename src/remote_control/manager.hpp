#pragma once
// The remote-control service: one shared state behind one lock, the life of a run (HTTP server,
// announcer, sweeper on the service's own io_context), and the operations of the commands and of
// the phone sessions. No lock section waits, emits, logs or queues; every step after an unlock
// checks the run, its service id and the phone's registration again.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/settings.hpp"
#include "remote_control/admission.hpp"
#include "remote_control/protocol.hpp"
#include "remote_control/records.hpp"
#include "remote_control/sweep.hpp"

namespace pvq::remote_control {

inline constexpr std::string_view kLogTarget = "app_lib::remote_control";
inline constexpr std::uint16_t kAnnouncePort = 3903;

// Periods, limits, the clock and the addresses; the environment may move the last two.
struct RemoteOptions {
  boost::asio::ip::address_v4 bind_address = boost::asio::ip::address_v4::any();
  boost::asio::ip::udp::endpoint announce_to{boost::asio::ip::address_v4::broadcast(), kAnnouncePort};
  std::chrono::milliseconds sweep_period{2000};
  std::chrono::milliseconds announce_period{5000};
  std::chrono::milliseconds task_wait{2000};
  SweepLimits sweep;
  std::size_t message_max = 65536;
  std::size_t outbox_cap = kOutboxCapBytes;
  std::size_t max_connections = 32;
  std::size_t max_per_address = 8;                     // connections of one address before they show the join link
  std::size_t reserved_connections = 8;                // of max_connections, kept for those that show it
  std::chrono::milliseconds first_byte_timeout{2000};  // from the wait for a request to its first byte
  std::chrono::milliseconds header_timeout{10000};     // ... and to its whole head
  // One phone's messages: a burst, then this many a second; the rest is dropped.
  double message_rate = 150;
  double message_burst = 300;
  std::chrono::milliseconds close_timeout{5000};
  std::chrono::milliseconds idle_timeout{30000};
  std::chrono::milliseconds accept_retry{100};
  unsigned io_threads = 2;
  Clock clock;
  std::function<std::string()> detect_lan_ip;  // empty: the probe of this module
  // Tests only: an error the next accept reports instead of accepting.
  std::function<std::optional<boost::system::error_code>()> accept_fault;
};

// PVQ_REMOTE_BIND and PVQ_REMOTE_ANNOUNCE applied to the defaults; an unusable value is logged at
// warn and ignored.
RemoteOptions options_from_environment();
std::optional<boost::asio::ip::udp::endpoint> parse_announce_target(std::string_view text);

// The LAN address: the outgoing interface towards a public address, else the first interface that
// is up and not loopback, else "127.0.0.1".
std::string detect_lan_ip();

// The announcement datagram of one run.
std::string announce_datagram(const std::string& service_id, const std::string& device_name, const std::string& lan_ip,
                              std::uint16_t http_port);

// A one-shot stop signal; dropping it fires it.
class ShutdownSignal {
 public:
  explicit ShutdownSignal(std::function<void()> fire) : fire_(std::move(fire)) {}
  ShutdownSignal(const ShutdownSignal&) = delete;
  ~ShutdownSignal() { fire(); }
  void fire() {
    if (auto f = std::exchange(fire_, nullptr)) f();
  }

 private:
  std::function<void()> fire_;
};

// The end of one task of a run, awaited with a time limit.
class TaskDone {
 public:
  void finish();
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct RemoteRuntime : RunRecords {
  std::unique_ptr<ShutdownSignal> server_shutdown, announcer_shutdown, sweeper_shutdown;
  std::shared_ptr<TaskDone> server_task, announcer_task, sweeper_task;
  std::uint16_t bound_port = 0;
};

// Tasks and sessions reach the manager by plain pointer: its destructor ends them before its state goes.
class RemoteControlManager {
 public:
  using Status = std::expected<RemoteControlStatus, std::string>;
  using Sink = std::shared_ptr<EventSink>;

  static std::shared_ptr<RemoteControlManager> create(const RemoteControlConfig& config, RemoteOptions options = {});
  ~RemoteControlManager();
  RemoteControlManager(const RemoteControlManager&) = delete;

  // Lifecycle.
  Status apply(const Sink& app, RemoteControlConfig config);
  RemoteControlStatus snapshot();
  void emit_status(const Sink& app);
  // The status event only when the status differs from the last one emitted (its time aside).
  void emit_status_if_changed(const Sink& app);
  // Stops a running service and ends the service threads (the program's or a test's end).
  void shutdown();

  // Display state and pairing decisions.
  std::expected<void, std::string> broadcast_service_state();
  Status publish(const Sink& app, Json state);
  Status approve(const Sink& app, const std::string& request_id);
  Status reject(const Sink& app, const std::string& request_id);
  Status disconnect(const Sink& app);
  // One sweeper pass for the run `service_id`.
  void sweep_pass(const Sink& app, const std::string& service_id);

  // Phone sessions.
  struct Joined {
    OutboxSender displaced;  // the requester this join replaced, if any
  };
  std::expected<Joined, std::string> join(const std::string& service_id, const std::string& connection_id,
                                          const std::string& name, const std::string& ip, const OutboxSender& sender,
                                          const RemoteSocketQuery& query);
  void announce_join(const Sink& app, Joined joined);
  void send_first_messages(const std::string& service_id, const std::string& connection_id);
  // The request carries the join link of run `service_id` while that run is the current one.
  bool shows_join_link(const std::string& service_id, const std::optional<std::string>& service,
                       const std::optional<std::string>& token);
  void heartbeat(const Sink& app, const std::string& service_id, const std::string& connection_id);
  void command(const Sink& app, const std::string& service_id, const std::string& connection_id,
               std::string command_type, Json payload);
  void notify(const std::string& service_id, const std::string& connection_id, std::string_view level,
              std::string_view message);
  void end_session(const Sink& app, const std::string& service_id, const std::string& connection_id);
  // The HTTP server of run `service_id` failed.
  void server_failed(const std::string& service_id, const std::string& error_text);

  const RemoteOptions& options() const { return options_; }
  boost::asio::io_context& io() { return io_; }
  const std::string& page() const;
  // The port the current run listens on (0 when stopped); the status keeps the configured one.
  std::uint16_t bound_port();
  // Live HTTP and WebSocket connections of every run (tests bound them).
  std::atomic<std::size_t> live_connections{0};
  ConnectionSlots& slots() { return slots_; }

 private:
  RemoteControlManager(const RemoteControlConfig& config, RemoteOptions options);
  RemoteControlStatus status_locked() const;
  std::expected<void, std::string> start_runtime(const Sink& app, const RemoteControlConfig& config);
  void stop_runtime(std::unique_ptr<RemoteRuntime> run);
  // Tells a removed phone why (notice and close), refreshes the others and the desktop, answers.
  Status finish_decision(const Sink& app, OutboxSender removed, std::string_view level, const std::string& text);
  void ensure_threads();
  // The running service when it is run `service_id`.
  RemoteRuntime* run_of(const std::string& service_id);
  // Texts for a list of phones, built under the lock.
  using Sends = std::vector<std::pair<OutboxSender, std::string>>;
  std::expected<Sends, std::string> service_state_texts_locked();

  RemoteOptions options_;
  std::mutex mu_;  // the one lock over the state below
  struct State {
    std::unique_ptr<RemoteRuntime> runtime;
    std::string device_name;
    std::uint16_t http_port = kDefaultHttpPort;
    bool enabled = false;
    std::optional<std::string> last_error;
    Json display_state;
  } state_;

  ConnectionSlots slots_;
  std::mutex status_mu_;  // the last status emitted, ordered with its emission
  OJson last_status_;

  std::mutex apply_mu_;  // one application at a time, so a replaced run is always stopped
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

// The service's background tasks, started by a run (server.cpp, announcer.cpp).
struct RunTasks {
  std::unique_ptr<ShutdownSignal> signal;
  std::shared_ptr<TaskDone> done;
};
struct HttpRun {
  RemoteControlManager* manager = nullptr;
  RemoteControlManager::Sink app;
  std::string service_id;
};
// Binds the listener (the error text of the system when it cannot).
std::expected<std::shared_ptr<void>, std::string> bind_http_listener(boost::asio::io_context& io,
                                                                     const RemoteOptions& options, std::uint16_t port,
                                                                     std::uint16_t* bound_port);
RunTasks start_http_server(std::shared_ptr<void> listener, HttpRun run);
RunTasks start_announcer(boost::asio::io_context& io, const RemoteOptions& options, std::string datagram);
RunTasks start_sweeper(RemoteControlManager* manager, RemoteControlManager::Sink app, std::string service_id);

}  // namespace pvq::remote_control
