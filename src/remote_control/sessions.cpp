// The service side of one phone's session: join, announcements, first messages, heartbeats,
// commands, notices and the end.
#include "remote_control/manager.hpp"

namespace pvq::remote_control {

// Admits a phone only as a waiting request. The checks run in order under the lock, and the first
// that fails returns its text with nothing changed. On success the phone has a connection record
// and holds the run's one pairing slot. Nothing is sent here: a displaced phone's sender goes back
// in Joined, for announce_join to use once the lock is released.
std::expected<RemoteControlManager::Joined, std::string> RemoteControlManager::join(
    const std::string& service_id, const std::string& connection_id, const std::string& name, const std::string& ip,
    const OutboxSender& sender, const RemoteSocketQuery& query) {
  std::lock_guard lk(mu_);
  auto* run = state_.runtime.get();
  if (!run) return std::unexpected(std::string("远控服务未启动"));
  if (!equal_secret(run->service_id, service_id))
    return std::unexpected(std::string("远控服务实例已更新，请重新扫码进入"));
  if (!equal_secret(run->service_id, query.service.value_or("")))
    return std::unexpected(std::string("连接链接已过期，请重新扫码进入"));
  if (!equal_secret(run->join_token, query.token.value_or("")))
    return std::unexpected(std::string("连接令牌无效，请重新扫码进入"));

  Joined joined;
  // One request waits at a time, and the newest wins. If A is waiting when B joins, A's sender is
  // moved out first, because erasing the record would destroy it; then the slot is emptied and B's
  // entry fills it below.
  if (run->pending_pairing) {
    auto old = run->connections.find(run->pending_pairing->connection_id);
    if (old != run->connections.end()) {
      joined.displaced = std::move(old->second.outgoing);
      run->connections.erase(old);
    }
    run->pending_pairing.reset();
  }
  RemoteConnection c;
  c.info = {connection_id, name, ip, "", now_rfc3339(options_.clock), std::nullopt};
  c.outgoing = sender;
  c.last_seen = options_.clock.steady_secs();
  PendingPairingEntry entry;
  entry.request_id = generate_remote_id("pair");
  entry.connection_id = connection_id;
  entry.request = {entry.request_id,
                   name,
                   ip,
                   c.info.connected_at,
                   now_rfc3339(options_.clock),
                   run->current_controller.has_value()};
  entry.created = options_.clock.steady_secs();
  // The record is moved away only here, since the request above still reads connected_at from it.
  // A record already stored under this id is replaced.
  run->connections.insert_or_assign(connection_id, std::move(c));
  run->pending_pairing = std::move(entry);
  return joined;
}

// Does the outward half of a join. The displaced phone gets its notice before its close, so that
// the reason is handed over while the sender is still open.
void RemoteControlManager::announce_join(const Sink& app, Joined joined) {
  if (joined.displaced) {
    if (auto notice = notice_message("warn", "有新的设备发起了连接请求，本次等待已被替换"))
      joined.displaced.text(std::move(*notice));
    joined.displaced.close("配对请求已被新的连接替换");
    joined.displaced.reset();
  }
  (void)broadcast_service_state();
  std::optional<PendingPairingRequest> request;
  {
    // The slot is read again because it may have changed since join released the lock. The desktop
    // hears of the request waiting now, or of none.
    std::lock_guard lk(mu_);
    if (state_.runtime && state_.runtime->pending_pairing) request = state_.runtime->pending_pairing->request;
  }
  if (request && app) app->emit("remote-control:pairing-request", to_json(*request));
  emit_status(app);
}

// Builds both messages under one lock, so that the display state, the client's view and the
// service status describe the same moment. They are sent through a copied sender after unlocking.
// If either cannot be built, neither goes out.
void RemoteControlManager::send_first_messages(const std::string& service_id, const std::string& connection_id) {
  OutboxSender to;
  std::string display, service;
  {
    std::lock_guard lk(mu_);
    auto* run = run_of(service_id);
    if (!run) return;
    auto it = run->connections.find(connection_id);
    if (it == run->connections.end()) return;
    auto d = remote_server_message("display_state", state_.display_state);
    Json data = {{"client", to_sorted(to_json(build_client_session_view(*run, connection_id)))},
                 {"service", to_sorted(to_json(status_locked()))}};
    auto s = remote_server_message("service_state", data);
    if (!d || !s) return;
    to = it->second.outgoing;
    display = std::move(*d);
    service = std::move(*s);
  }
  to.text(std::move(display));
  to.text(std::move(service));
}

void RemoteControlManager::heartbeat(const Sink& app, const std::string& service_id, const std::string& connection_id) {
  bool approved = false;
  {
    std::lock_guard lk(mu_);
    auto* run = run_of(service_id);
    if (!run) return;
    auto it = run->connections.find(connection_id);
    if (it == run->connections.end()) return;
    // Sweeping measures silence from this time, so a phone still waiting for approval is kept
    // fresh too, though no status is emitted for it.
    it->second.last_seen = options_.clock.steady_secs();
    approved = it->second.approved;
  }
  // Only a change is news to the desktop: a chatty phone must not flood it with equal statuses.
  if (approved) emit_status_if_changed(app);
}

// True only when both values are present and match the current run, so a link from an earlier run
// stops counting once the service id differs.
bool RemoteControlManager::shows_join_link(const std::string& service_id, const std::optional<std::string>& service,
                                           const std::optional<std::string>& token) {
  if (!service || !token) return false;
  std::lock_guard lk(mu_);
  auto* run = run_of(service_id);
  return run && equal_secret(run->service_id, *service) && equal_secret(run->join_token, *token);
}

// Parses the payload before locking, then settles on a refusal or an event under the lock and
// delivers it afterwards. The refusal has to wait because notify takes the lock itself. If the run
// or the connection has gone, the command ends without an answer.
void RemoteControlManager::command(const Sink& app, const std::string& service_id, const std::string& connection_id,
                                   std::string command_type, Json payload) {
  auto checked = parse_remote_command(command_type, std::move(payload));
  if (!checked) {
    notify(service_id, connection_id, "error", checked.error());
    return;
  }
  std::optional<std::string> refusal;
  std::optional<RemoteCommandEvent> event;
  {
    std::lock_guard lk(mu_);
    auto* run = run_of(service_id);
    if (!run) return;
    // The page is checked before the sender's rights, so even the controlling phone is refused
    // while the desktop shows a page that cannot be controlled.
    if (!route_controllable(state_.display_state)) {
      refusal = "当前桌面页面不可遥控，请先切回主展示页";
    } else if (!run->current_controller) {
      refusal = "当前设备还未获得控制权";
    } else if (*run->current_controller != connection_id) {
      refusal = "当前设备没有控制权";
    } else {
      auto it = run->connections.find(connection_id);
      if (it == run->connections.end()) return;
      // Being named as controller is not enough: the connection's own record must be approved as
      // well.
      if (!it->second.approved) {
        refusal = "当前设备没有控制权";
      } else {
        // An accepted command counts as a sign of life, like a heartbeat. Refused ones leave the
        // time as it was.
        it->second.last_seen = options_.clock.steady_secs();
        const auto& info = it->second.info;
        event = RemoteCommandEvent{info.connection_id,      info.controller_name, info.controller_ip,
                                   std::move(command_type), std::move(*checked),  now_rfc3339(options_.clock)};
      }
    }
  }
  if (refusal) {
    notify(service_id, connection_id, "error", *refusal);
    return;
  }
  if (event && app) app->emit("remote-control:command", to_json(*event));
}

// Copies the sender under the lock and sends after it. A connection that has already gone is
// skipped quietly, so callers need not check first.
void RemoteControlManager::notify(const std::string& service_id, const std::string& connection_id,
                                  std::string_view level, std::string_view message) {
  OutboxSender to;
  {
    std::lock_guard lk(mu_);
    auto* run = run_of(service_id);
    if (!run) return;
    auto it = run->connections.find(connection_id);
    if (it == run->connections.end()) return;
    to = it->second.outgoing;
  }
  if (auto text = notice_message(level, message)) to.text(std::move(*text));
}

// Removes the connection's record, its control and its waiting request. Each is tested separately,
// because one may be gone while another remains. A repeated call finds nothing to change and
// returns before any broadcast.
void RemoteControlManager::end_session(const Sink& app, const std::string& service_id,
                                       const std::string& connection_id) {
  bool changed = false;
  OutboxSender released;  // let go after the lock: its last copy closes the queue
  {
    std::lock_guard lk(mu_);
    auto* run = run_of(service_id);
    if (!run) return;
    if (auto it = run->connections.find(connection_id); it != run->connections.end()) {
      released = std::move(it->second.outgoing);
      run->connections.erase(it);
      changed = true;
    }
    if (run->current_controller == connection_id) {
      run->current_controller.reset();
      changed = true;
    }
    if (run->pending_pairing && run->pending_pairing->connection_id == connection_id) {
      run->pending_pairing.reset();
      changed = true;
    }
  }
  released.reset();
  if (!changed) return;
  (void)broadcast_service_state();
  emit_status(app);
}

}  // namespace pvq::remote_control
