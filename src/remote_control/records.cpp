/*
 * Turns the remote-control records into ordered JSON, draws random ids, and derives the status and
 * per-phone views from a run's records. The builders read the run and the display state without
 * changing either, and the to_json overload for the status nests those for the controller and the
 * pending request. No lock is taken here, so the caller must keep the referenced records unchanged
 * while a builder runs. Ids come from random_alnum, which passes kernel bytes through
 * alnum_of_byte and draws again for those it rejects.
 */
#include "remote_control/records.hpp"

#include <sys/random.h>

#include <cerrno>
#include <fmt/format.h>

#include <utf8cpp/utf8.h>

#include "core/text.hpp"

namespace pvq::remote_control {

namespace {

// An absent value becomes an explicit null, so the key stays in the object instead of
// disappearing.
OJson opt_text(const std::optional<std::string>& v) { return v ? OJson(*v) : OJson(nullptr); }

}  // namespace

OJson to_json(const RemoteControllerInfo& v) {
  OJson o = OJson::object();
  o["connection_id"] = v.connection_id;
  o["controller_name"] = v.controller_name;
  o["controller_ip"] = v.controller_ip;
  o["user_agent"] = v.user_agent;
  o["connected_at"] = v.connected_at;
  o["control_granted_at"] = opt_text(v.control_granted_at);
  return o;
}

OJson to_json(const PendingPairingRequest& v) {
  OJson o = OJson::object();
  o["request_id"] = v.request_id;
  o["controller_name"] = v.controller_name;
  o["controller_ip"] = v.controller_ip;
  o["connected_at"] = v.connected_at;
  o["created_at"] = v.created_at;
  o["takeover"] = v.takeover;
  return o;
}

OJson to_json(const RemoteControlStatus& v) {
  OJson o = OJson::object();
  o["enabled"] = v.enabled;
  o["running"] = v.running;
  o["device_name"] = v.device_name;
  o["http_port"] = v.http_port;
  o["lan_ip"] = v.lan_ip;
  o["base_url"] = v.base_url;
  o["join_url"] = v.join_url;
  o["service_id"] = v.service_id;
  o["requires_approval"] = v.requires_approval;
  // Both branches need the same type, hence OJson(nullptr). A stopped service thus yields the same
  // keys as a running one.
  o["current_controller"] = v.current_controller ? to_json(*v.current_controller) : OJson(nullptr);
  o["pending_request"] = v.pending_request ? to_json(*v.pending_request) : OJson(nullptr);
  o["route_controllable"] = v.route_controllable;
  o["current_route_path"] = v.current_route_path;
  o["last_error"] = opt_text(v.last_error);
  o["updated_at"] = v.updated_at;
  return o;
}

OJson to_json(const ClientSessionView& v) {
  OJson o = OJson::object();
  o["connection_id"] = v.connection_id;
  o["control_state"] = v.control_state;
  o["authorized"] = v.authorized;
  o["pending"] = v.pending;
  o["can_send_commands"] = v.can_send_commands;
  o["reason"] = opt_text(v.reason);
  return o;
}

OJson to_json(const RemoteCommandEvent& v) {
  OJson o = OJson::object();
  o["connection_id"] = v.connection_id;
  o["controller_name"] = v.controller_name;
  o["controller_ip"] = v.controller_ip;
  o["command_type"] = v.command_type;
  o["payload"] = to_ordered(v.payload);
  o["received_at"] = v.received_at;
  return o;
}

std::optional<char> alnum_of_byte(std::uint8_t byte) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // 252 = 7 * 36: the four bytes above would favour the first characters.
  if (byte >= 252) return std::nullopt;
  // For example 36 gives 'a' and 251 gives 251 % 36 = 35, the last character '9'. Each character
  // is reached by exactly 7 bytes.
  return kAlphabet[byte % 36];
}

// Works in rounds of up to 64 bytes until enough characters are accepted. A count of 0 returns an
// empty text without asking the kernel.
std::string random_alnum(std::size_t count) {
  std::string out;
  out.reserve(count);
  std::uint8_t buf[64];
  while (out.size() < count) {
    // The call may deliver fewer bytes than asked, so n, not the buffer size, bounds the loop
    // below.
    ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      // A signal interrupted the call, which is no failure, so the round is repeated. Other errors
      // throw, since an unfilled buffer would not give a random id.
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    for (ssize_t i = 0; i < n && out.size() < count; ++i)
      if (auto c = alnum_of_byte(buf[i])) out += *c;
  }
  return out;
}

// The prefix "ctl" gives "ctl_" plus 16 characters, 20 in all.
std::string generate_remote_id(std::string_view prefix) { return std::string(prefix) + "_" + random_alnum(16); }

std::string now_rfc3339(const Clock& clock) { return rfc3339(clock.system()); }

std::uint64_t unix_secs(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Clamped before the cast, which would turn -1 into a huge unsigned number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_now_secs() { return unix_secs(std::chrono::system_clock::now()); }

// Trimming comes before the cut, so leading blanks do not use up the 40 characters. A cut right
// after an inner space keeps that space.
std::string normalize_controller_name(const std::optional<std::string>& name) {
  std::string_view trimmed = trim_ws(name ? std::string_view(*name) : std::string_view());
  if (trimmed.empty()) return "手机遥控器";
  // The query decoder hands over valid UTF-8; count scalar values, not bytes.
  auto it = trimmed.begin();
  // unchecked::next steps by the lead byte without looking for the end, so it needs valid UTF-8.
  // Forty three-byte characters give a result of 120 bytes.
  std::size_t n = 0;
  while (it != trimmed.end() && n < 40) {
    utf8::unchecked::next(it);
    ++n;
  }
  return std::string(trimmed.begin(), it);
}

// The first two keys must match those read by route_controllable and route_path, which get false
// and an empty path from this document.
Json default_remote_display_state() {
  return Json{
      {"routePath", ""},
      {"routeControllable", false},
      {"displayMode", "unknown"},
      {"currentExhibit", nullptr},
      {"exhibits", Json::array()},
      {"tpoints", Json::array()},
      {"plusButtons", Json::array()},
      {"focusMode", {{"active", false}}},
      {"gallery", {{"open", false}, {"available", false}, {"index", 0u}, {"total", 0u}}},
      {"autoLoop", {{"active", false}}},
      {"backgroundMusic", {{"available", false}, {"playing", false}}},
      {"contact", {{"available", false}, {"open", false}}},
      {"intro", {{"available", false}, {"visible", false}}},
      {"touchpadEnabled", false},
  };
}

// Only a JSON boolean true counts; a missing key, the text "true" or a state that is no object
// gives false.
bool route_controllable(const Json& display_state) {
  if (!display_state.is_object()) return false;
  auto it = display_state.find("routeControllable");
  return it != display_state.end() && it->is_boolean() && it->get<bool>();
}

std::string route_path(const Json& display_state) {
  if (!display_state.is_object()) return {};
  auto it = display_state.find("routePath");
  return it != display_state.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Settings and display state are filled in with or without a run. When in.run is null the
// addresses stay empty and running stays false.
RemoteControlStatus build_remote_status(const StatusInputs& in, const Clock& clock) {
  RemoteControlStatus s;
  s.enabled = in.enabled;
  s.device_name = in.device_name;
  s.http_port = in.http_port;
  s.requires_approval = true;
  s.last_error = in.last_error;
  s.route_controllable = route_controllable(in.display_state);
  s.current_route_path = route_path(in.display_state);
  if (in.run) {
    const RunRecords& r = *in.run;
    s.running = true;
    s.lan_ip = r.lan_ip;
    s.base_url = r.base_url;
    s.join_url = r.join_url;
    s.service_id = r.service_id;
    // The run keeps only the controller's id; the details come from the connection map. An id
    // without an entry there leaves the status with no controller.
    if (r.current_controller) {
      auto it = r.connections.find(*r.current_controller);
      if (it != r.connections.end()) s.current_controller = it->second.info;
    }
    if (r.pending_pairing) s.pending_request = r.pending_pairing->request;
  }
  s.updated_at = now_rfc3339(clock);
  return s;
}

// The controller test comes first, so a phone in control reads as granted even with a pending
// entry of its own. An id the run does not know reads as an observer.
ClientSessionView build_client_session_view(const RunRecords& run, const std::string& connection_id) {
  ClientSessionView v;
  v.connection_id = connection_id;
  if (run.current_controller && *run.current_controller == connection_id) {
    v.control_state = "granted";
    v.authorized = true;
    v.can_send_commands = true;
  } else if (run.pending_pairing && run.pending_pairing->connection_id == connection_id) {
    v.control_state = run.pending_pairing->request.takeover ? "takeover_pending" : "pending";
    v.pending = true;
    v.reason = "等待桌面端确认授权";
  } else {
    v.control_state = "observer";
    v.reason = "当前连接没有控制权";
  }
  return v;
}

}  // namespace pvq::remote_control
