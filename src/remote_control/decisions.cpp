// Display-state publishing, the service-state broadcast, the pairing decisions and the sweeper pass.
#include "core/logging.hpp"
#include "remote_control/manager.hpp"

namespace pvq::remote_control {

namespace {

// Queues each text on its sender, then clears the list, which also drops the senders held in it.
// Callers run it after leaving the mu_ scope, so nothing is sent under the lock.
void deliver(std::vector<std::pair<OutboxSender, std::string>>& sends) {
  for (auto& [sender, text] : sends) sender.text(std::move(text));
  sends.clear();
}

// A notice followed by a close with the same words.
std::expected<void, std::string> send_away(const OutboxSender& to, std::string_view level, const std::string& text) {
  // Built first: if this fails, neither the notice nor the close goes out.
  auto notice = notice_message(level, text);
  if (!notice) return std::unexpected(notice.error());
  to.text(std::move(*notice));
  to.close(text);
  return {};
}

}  // namespace

// Common tail of reject and disconnect. It is called after their mu_ scope has ended, since
// broadcast_service_state takes mu_ itself. An empty `removed` means the connection was already
// gone; then only the broadcast and the status follow.
RemoteControlManager::Status RemoteControlManager::finish_decision(const Sink& app, OutboxSender removed,
                                                                   std::string_view level, const std::string& text) {
  if (removed) {
    if (auto r = send_away(removed, level, text); !r) return std::unexpected(r.error());
    removed.reset();
  }
  if (auto r = broadcast_service_state(); !r) return std::unexpected(r.error());
  emit_status(app);
  return snapshot();
}

// Needs mu_ held by the caller. Each connection gets its own text, because the client part differs
// while the service part is built once. Without a runtime the list is empty, which counts as
// success; one failing text gives up the whole list, so no partial broadcast goes out.
std::expected<RemoteControlManager::Sends, std::string> RemoteControlManager::service_state_texts_locked() {
  Sends sends;
  auto* run = state_.runtime.get();
  if (!run) return sends;
  Json service = to_sorted(to_json(status_locked()));
  for (const auto& [id, c] : run->connections) {
    Json data = {{"client", to_sorted(to_json(build_client_session_view(*run, id)))}, {"service", service}};
    auto text = remote_server_message("service_state", data);
    if (!text) return std::unexpected(text.error());
    sends.emplace_back(c.outgoing, std::move(*text));
  }
  return sends;
}

std::expected<void, std::string> RemoteControlManager::broadcast_service_state() {
  std::expected<Sends, std::string> sends;
  {
    std::lock_guard lk(mu_);
    sends = service_state_texts_locked();
  }
  if (!sends) return std::unexpected(sends.error());
  deliver(*sends);
  return {};
}

RemoteControlManager::Status RemoteControlManager::publish(const Sink& app, Json state) {
  Sends display, service;
  {
    std::lock_guard lk(mu_);
    // Anything but a JSON object is replaced by the default state. The result is stored even while
    // no service runs; only the messages need a runtime.
    state_.display_state = state.is_object() ? std::move(state) : default_remote_display_state();
    if (auto* run = state_.runtime.get()) {
      auto text = remote_server_message("display_state", state_.display_state);
      if (!text) return std::unexpected(text.error());
      auto states = service_state_texts_locked();
      if (!states) return std::unexpected(states.error());
      service = std::move(*states);
      for (const auto& [id, c] : run->connections) display.emplace_back(c.outgoing, *text);
    }
  }
  // Both lists were complete before the first send, so an error above leaves the phones with
  // neither message. The display state is queued ahead of the service state.
  deliver(display);
  deliver(service);
  emit_status(app);
  return snapshot();
}

// Gives control to the phone whose request is pending. The state changes in one step under mu_;
// the messages follow outside it: first to the displaced phone, then to the new controller, then
// to all connections.
RemoteControlManager::Status RemoteControlManager::approve(const Sink& app, const std::string& request_id) {
  OutboxSender requester, displaced;
  std::optional<std::string> failure;
  {
    std::lock_guard lk(mu_);
    auto* run = state_.runtime.get();
    if (!run) return std::unexpected(std::string("远控服务未启动"));
    if (!run->pending_pairing) return std::unexpected(std::string("当前没有待确认请求"));
    // A mismatch leaves the pending request in place, so a late answer to an older request cannot
    // settle a newer one.
    if (run->pending_pairing->request_id != request_id)
      return std::unexpected(std::string("配对请求已过期，请刷新后重试"));
    // Moved out because reset() destroys the entry while its connection_id is still needed below.
    PendingPairingEntry entry = std::move(*run->pending_pairing);
    run->pending_pairing.reset();
    auto it = run->connections.find(entry.connection_id);
    if (it == run->connections.end()) {
      // Only noted here, so that emit_status runs after the lock scope.
      failure = "控制端连接已断开";
    } else {
      // A controller that asks again does not displace itself. A different one loses its
      // connection here, and its sender is moved out before the erase so that it can still be
      // told.
      if (run->current_controller && *run->current_controller != entry.connection_id) {
        auto old = run->connections.find(*run->current_controller);
        if (old != run->connections.end()) {
          displaced = std::move(old->second.outgoing);
          run->connections.erase(old);
        }
      }
      it->second.approved = true;
      it->second.info.control_granted_at = now_rfc3339(options_.clock);
      // Copied, not moved: this connection stays in the table and the broadcast below uses its
      // sender.
      requester = it->second.outgoing;
      run->current_controller = entry.connection_id;
    }
  }
  if (failure) {
    // The request is gone either way; the desktop's dialog must close with it.
    emit_status(app);
    return std::unexpected(*failure);
  }
  if (displaced) {
    if (auto r = send_away(displaced, "warn", "控制权已被新的设备接管"); !r) return std::unexpected(r.error());
    displaced.reset();
  }
  auto granted = notice_message("success", "桌面端已授权，当前设备可以开始遥控");
  if (!granted) return std::unexpected(granted.error());
  requester.text(std::move(*granted));
  requester.reset();
  if (auto r = broadcast_service_state(); !r) return std::unexpected(r.error());
  emit_status(app);
  return snapshot();
}

// Drops the request together with the connection that made it. Unlike in approve, a connection
// that has already gone is no error: the request is cleared and the call goes on without a notice.
RemoteControlManager::Status RemoteControlManager::reject(const Sink& app, const std::string& request_id) {
  OutboxSender requester;
  {
    std::lock_guard lk(mu_);
    auto* run = state_.runtime.get();
    if (!run) return std::unexpected(std::string("远控服务未启动"));
    if (!run->pending_pairing) return std::unexpected(std::string("当前没有待确认请求"));
    if (run->pending_pairing->request_id != request_id)
      return std::unexpected(std::string("配对请求已过期，请刷新后重试"));
    std::string id = run->pending_pairing->connection_id;
    run->pending_pairing.reset();
    if (auto it = run->connections.find(id); it != run->connections.end()) {
      requester = std::move(it->second.outgoing);
      run->connections.erase(it);
    }
  }
  return finish_decision(app, std::move(requester), "error", "桌面端拒绝了本次配对请求");
}

// Removes the controller only; a pairing request pending from another phone stays as it is.
RemoteControlManager::Status RemoteControlManager::disconnect(const Sink& app) {
  OutboxSender controller;
  {
    std::lock_guard lk(mu_);
    auto* run = state_.runtime.get();
    if (!run) return std::unexpected(std::string("远控服务未启动"));
    if (!run->current_controller) return std::unexpected(std::string("当前没有已连接的控制端"));
    std::string id = std::move(*run->current_controller);
    run->current_controller.reset();
    if (auto it = run->connections.find(id); it != run->connections.end()) {
      controller = std::move(it->second.outgoing);
      run->connections.erase(it);
    }
  }
  return finish_decision(app, std::move(controller), "warn", "桌面端已断开当前遥控连接");
}

// Runs one sweep over the service with this id and ends quietly if run_of finds none. The sweep
// works under mu_ and hands back the senders of dropped connections, which are told afterwards.
void RemoteControlManager::sweep_pass(const Sink& app, const std::string& service_id) {
  std::uint64_t now = options_.clock.steady_secs();
  SweepOutcome out;
  {
    std::lock_guard lk(mu_);
    auto* run = run_of(service_id);
    if (!run) return;
    out = sweep_remote_connections(*run, now, options_.sweep);
  }
  // A pass that changed nothing sends no broadcast and emits no status.
  if (!out.changed()) return;
  for (auto& sender : out.dropped_outboxes) {
    auto notice = notice_message("warn", "连接已超时断开，请重新扫码进入");
    if (!notice) return;
    sender.text(std::move(*notice));
    sender.close("连接已超时断开");
    sender.reset();
  }
  if (!broadcast_service_state()) return;
  emit_status(app);
}

}  // namespace pvq::remote_control
