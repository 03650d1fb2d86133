#pragma once
// The wire between a phone and the service: queries, phone messages and their checks, server
// messages, the page bootstrap and the upgrade checks. Pure functions; no sockets.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace pvq::remote_control {

// Form-urlencoded pairs, decoded (plus as space, percent escapes, invalid UTF-8 as U+FFFD).
std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query);

struct RemoteSocketQuery {
  std::optional<std::string> token;
  std::optional<std::string> service;
  std::optional<std::string> name;
};
struct RemotePageQuery {
  std::optional<std::string> token;
  std::optional<std::string> service;
};
// The error text is the whole 400 body ("Failed to deserialize query string: duplicate field `token`").
std::expected<RemoteSocketQuery, std::string> decode_socket_query(std::string_view query);
std::expected<RemotePageQuery, std::string> decode_page_query(std::string_view query);

struct ClientMessage {
  enum class Kind { Heartbeat, Command };
  Kind kind = Kind::Heartbeat;
  std::string command_type;
  Json payload;  // null when absent
};
inline constexpr std::size_t kMaxMessageDepth = 128;
// One text frame; the error is the description that follows "消息格式错误: ".
std::expected<ClientMessage, std::string> decode_client_message(std::string_view text);

// The payload itself when the command is accepted, else the refusal text.
std::expected<Json, std::string> parse_remote_command(const std::string& command_type, Json payload);

// {"data":..,"type":..} compact with sorted keys; the writer's error text when it fails.
std::expected<std::string, std::string> remote_server_message(std::string_view type, const Json& data);
std::expected<std::string, std::string> notice_message(std::string_view level, std::string_view message);

// The page's bootstrap object as script text: sorted compact JSON made safe inside a script element.
std::string bootstrap_text(const RemotePageQuery& q);
// The page with the bootstrap in place of its placeholder.
std::string render_page(std::string_view page, const RemotePageQuery& q);
inline constexpr std::string_view kBootstrapPlaceholder = "__PVQ_REMOTE_BOOTSTRAP__";

// The headers the upgrade checks read.
struct UpgradeRequest {
  bool is_get = true;
  std::optional<std::string> connection, upgrade, version, key, origin, host;
};
struct HttpRefusal {
  unsigned status;
  std::string body;
};
// Nothing when the request may be upgraded; else the status and its text.
std::optional<HttpRefusal> check_upgrade(const UpgradeRequest& r);
// Equal texts, compared in a time that does not depend on where they differ.
bool equal_secret(std::string_view a, std::string_view b);
// An Origin that names this service: http(s):// plus the Host, case-insensitive, default ports equal.
bool origin_matches(std::string_view origin, std::string_view host);

}  // namespace pvq::remote_control
