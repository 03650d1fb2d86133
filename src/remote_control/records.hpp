#pragma once
// The records of the remote-control service, their JSON forms and the small helpers every part of
// the service uses (ids, times, names, the default display state, the status and view builders).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "remote_control/outbox.hpp"

namespace pvq::remote_control {

struct RemoteControllerInfo {
  std::string connection_id;
  std::string controller_name;
  std::string controller_ip;
  std::string user_agent;
  std::string connected_at;
  std::optional<std::string> control_granted_at;
};

struct PendingPairingRequest {
  std::string request_id;
  std::string controller_name;
  std::string controller_ip;
  std::string connected_at;
  std::string created_at;
  bool takeover = false;
};

struct PendingPairingEntry {
  std::string request_id;
  std::string connection_id;
  PendingPairingRequest request;
  std::uint64_t created = 0;  // steady seconds
};

struct RemoteConnection {
  RemoteControllerInfo info;
  OutboxSender outgoing;
  std::uint64_t last_seen = 0;  // steady seconds
  bool approved = false;
};

struct RemoteControlStatus {
  bool enabled = false;
  bool running = false;
  std::string device_name;
  std::uint16_t http_port = 0;
  std::string lan_ip;
  std::string base_url;
  std::string join_url;
  std::string service_id;
  bool requires_approval = true;
  std::optional<RemoteControllerInfo> current_controller;
  std::optional<PendingPairingRequest> pending_request;
  bool route_controllable = false;
  std::string current_route_path;
  std::optional<std::string> last_error;
  std::string updated_at;
};

struct ClientSessionView {
  std::string connection_id;
  std::string control_state;
  bool authorized = false;
  bool pending = false;
  bool can_send_commands = false;
  std::optional<std::string> reason;
};

struct RemoteCommandEvent {
  std::string connection_id;
  std::string controller_name;
  std::string controller_ip;
  std::string command_type;
  Json payload;
  std::string received_at;
};

// The part of a run the builders and the sweep step read; the running service extends it.
struct RunRecords {
  std::string service_id;
  std::string join_token;
  std::string lan_ip;
  std::string base_url;
  std::string join_url;
  std::optional<std::string> current_controller;
  std::optional<PendingPairingEntry> pending_pairing;
  std::map<std::string, RemoteConnection> connections;
};

// Records in declaration order (answers, desktop events).
OJson to_json(const RemoteControllerInfo& v);
OJson to_json(const PendingPairingRequest& v);
OJson to_json(const RemoteControlStatus& v);
OJson to_json(const ClientSessionView& v);
OJson to_json(const RemoteCommandEvent& v);

// The clock the service reads; tests replace it.
struct Clock {
  std::function<std::chrono::system_clock::time_point()> system = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady = [] { return std::chrono::steady_clock::now(); };
  // Whole seconds of a monotonic clock: ages of phones and requests never jump with the wall clock.
  std::function<std::uint64_t()> steady_secs = [] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
  };
};

// prefix "_" and 16 characters from a-z0-9.
std::string generate_remote_id(std::string_view prefix);
// `count` characters from a-z0-9, drawn from the kernel's random source without modulo bias.
std::string random_alnum(std::size_t count);
// The character for one random byte, or nothing for the bytes that must be drawn again.
std::optional<char> alnum_of_byte(std::uint8_t byte);

// The clock's time now as UTC RFC 3339 (core's rfc3339).
std::string now_rfc3339(const Clock& clock = {});
// Whole seconds since 1970; 0 for earlier times.
std::uint64_t unix_secs(std::chrono::system_clock::time_point t);
std::uint64_t unix_now_secs();
// now - stamp, 0 when the stamp lies after now.
inline std::uint64_t age_of(std::uint64_t now, std::uint64_t stamp) { return now > stamp ? now - stamp : 0; }

// Trimmed, at most 40 characters; "手机遥控器" when blank or missing.
std::string normalize_controller_name(const std::optional<std::string>& name);

// The document that stands until the desktop publishes one.
Json default_remote_display_state();
bool route_controllable(const Json& display_state);
std::string route_path(const Json& display_state);

// Inputs of the status: the settings of the last application, the display state and the run.
struct StatusInputs {
  bool enabled = false;
  const std::string& device_name;
  std::uint16_t http_port = 0;
  const std::optional<std::string>& last_error;
  const Json& display_state;
  const RunRecords* run = nullptr;  // null while stopped
};
RemoteControlStatus build_remote_status(const StatusInputs& in, const Clock& clock);
ClientSessionView build_client_session_view(const RunRecords& run, const std::string& connection_id);

}  // namespace pvq::remote_control
