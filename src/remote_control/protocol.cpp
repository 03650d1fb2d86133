/*
 * Turns what a phone sends into checked values or an error text, and builds the messages and the
 * page it gets back. Query strings are split and decoded by decode_form, then matched to known
 * fields by decode_query. A command passes two checks: decode_client_message covers the JSON and
 * its envelope, parse_remote_command the command name and its payload. The functions keep nothing
 * between calls, so they can be used in any order and from any thread.
 */
#include "remote_control/protocol.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <utf8cpp/utf8.h>

#include "core/args.hpp"
#include "core/text.hpp"

namespace pvq::remote_control {

namespace {

// Undoes form encoding: "a%20b+c" becomes "a b c". UTF-8 is checked only after all bytes are
// decoded, since one character may be spread over several escapes, as in "%E4%BD%A0".
std::string form_decode(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      bytes += c;  // a lone '%' stays as it is
    }
  }
  if (utf8::is_valid(bytes.begin(), bytes.end())) return bytes;
  std::string out;
  // Invalid sequences become the replacement character, so callers get valid UTF-8 in either case.
  utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(out));
  return out;
}

// A comma-separated header value holds `token`, compared without case.
bool has_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    // In "keep-alive, Upgrade" the second part is trimmed to "Upgrade" and matches. Whole parts
    // are compared, so "upgrade-x" does not count as "upgrade".
    auto comma = value.find(',');
    std::string_view part = value.substr(0, comma);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (iequals_ascii(part, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

std::string strip_default_port(std::string authority, std::string_view port) {
  std::string suffix = ":" + std::string(port);
  // The colon belongs to the suffix, so port 80 is cut from "host:80" but "host:8080" stays whole.
  // The size test keeps a bare ":80" from becoming empty.
  if (authority.size() > suffix.size() && authority.ends_with(suffix) && authority.find(']') != authority.size() - 1)
    authority.resize(authority.size() - suffix.size());
  return authority;
}

// Checks the shape of a phone message while it is read: the depth, the top-level members that may
// occur once, and anything after the value. The DOM is built only when this passes.
class MessageShape {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Set by whichever callback returns false, which also ends the parse; decode_client_message
  // hands it on as the error.
  std::string error;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool start_object(std::size_t) { return enter(); }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  bool key(string_t& k) {
    // Depth 1 is the outermost object. Keys deeper down, such as a "type" inside the payload, may
    // repeat freely.
    if (depth_ != 1) return true;
    for (auto& [name, count] : once_) {
      // The first sighting raises the count to 1 and passes, the second makes it 2 and fails.
      // Repeats of names outside once_ are let through.
      if (k == name && ++count > 1) {
        error = "duplicate field `" + std::string(name) + "`";
        return false;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says what and where.
    if (what.starts_with("[json.exception.")) {
      auto close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    error = what;
    return false;
  }

 private:
  bool enter() {
    // Objects and arrays count alike, and a depth of exactly kMaxMessageDepth is still accepted.
    if (++depth_ > kMaxMessageDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  // The counts are never reset, so each message needs a MessageShape of its own.
  std::pair<std::string_view, int> once_[3] = {{"type", 0}, {"command_type", 0}, {"payload", 0}};
};

template <class Query>
std::expected<Query, std::string> decode_query(
    std::string_view query,
    std::initializer_list<std::pair<std::string_view, std::optional<std::string> Query::*>> fields) {
  Query q;
  for (auto& [key, value] : decode_form(query)) {
    for (const auto& [name, member] : fields) {
      if (key != name) continue;
      // "token=" sets an empty string, which is still set, so "token=&token=a" is a duplicate.
      // Keys that match no field are skipped without an error.
      if (q.*member)
        return std::unexpected("Failed to deserialize query string: duplicate field `" + std::string(name) + "`");
      q.*member = std::move(value);
    }
  }
  return q;
}

// Null means that the payload is no object or lacks the key; a member whose value is JSON null
// still gives a pointer. The pointer refers into the payload and must not outlive it.
const Json* member(const Json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it == payload.end() ? nullptr : &*it;
}

bool non_blank_text(const Json* v) { return v && v->is_string() && !is_blank(v->get_ref<const std::string&>()); }

bool finite_number(const Json* v) { return v && v->is_number() && std::isfinite(v->get<double>()); }

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_form(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (true) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    // Empty parts are skipped, so "a=1&&b" gives ("a", "1") and ("b", "").
    if (!part.empty()) {
      // Only the first '=' separates, so "k=a=b" has the value "a=b".
      auto eq = part.find('=');
      std::string_view k = part.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      out.emplace_back(form_decode(k), form_decode(v));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

std::expected<RemoteSocketQuery, std::string> decode_socket_query(std::string_view query) {
  return decode_query<RemoteSocketQuery>(query, {{"token", &RemoteSocketQuery::token},
                                                 {"service", &RemoteSocketQuery::service},
                                                 {"name", &RemoteSocketQuery::name}});
}

std::expected<RemotePageQuery, std::string> decode_page_query(std::string_view query) {
  return decode_query<RemotePageQuery>(query,
                                       {{"token", &RemotePageQuery::token}, {"service", &RemotePageQuery::service}});
}

std::expected<ClientMessage, std::string> decode_client_message(std::string_view text) {
  MessageShape shape;
  // This pass must come first: it bounds the nesting and reports bad JSON as a text, so the parse
  // below does not meet malformed input and throw.
  if (!Json::sax_parse(text, &shape)) return std::unexpected(shape.error);
  Json v = Json::parse(text);
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a message object"));
  auto type = v.find("type");
  if (type == v.end()) return std::unexpected(std::string("missing field `type`"));
  if (!type->is_string()) return std::unexpected(invalid_type(*type, "a message type"));
  const auto& t = type->get_ref<const std::string&>();
  ClientMessage m;
  // A heartbeat needs nothing else, so other members are not looked at, even ones of the wrong
  // type.
  if (t == "heartbeat") return m;
  if (t != "command") {
    std::string out = "unknown variant ";
    // The prefix is cut by its length, which relies on describe_json starting the text for a
    // string with "string ".
    out += describe_json(*type).substr(std::string_view("string ").size());
    return std::unexpected(out + ", expected `heartbeat` or `command`");
  }
  auto ct = v.find("command_type");
  if (ct == v.end()) return std::unexpected(std::string("missing field `command_type`"));
  if (!ct->is_string()) return std::unexpected(invalid_type(*ct, "a string"));
  m.kind = ClientMessage::Kind::Command;
  m.command_type = ct->get<std::string>();
  // The payload is optional; when it is absent, the field keeps its default.
  if (auto p = v.find("payload"); p != v.end()) m.payload = std::move(*p);
  return m;
}

std::expected<Json, std::string> parse_remote_command(const std::string& command_type, Json payload) {
  static const std::string_view kFree[] = {
      "next_exhibit",     "prev_exhibit",     "open_catalog",     "toggle_intro",       "toggle_background_music",
      "toggle_auto_loop", "toggle_contact",   "open_gallery",     "next_gallery_image", "prev_gallery_image",
      "close_gallery",    "play_focus_video", "play_focus_audio", "exit_focus"};
  // These commands need no arguments, so whatever payload came along is handed back unchecked.
  if (std::find(std::begin(kFree), std::end(kFree), command_type) != std::end(kFree)) return payload;
  if (command_type == "select_exhibit") {
    if (member(payload, "exhibitId") || non_blank_text(member(payload, "projectName"))) return payload;
    return std::unexpected(std::string("select_exhibit 缺少 exhibitId 或 projectName"));
  }
  if (command_type == "activate_tpoint") {
    if (non_blank_text(member(payload, "pointId"))) return payload;
    return std::unexpected(std::string("activate_tpoint 缺少 pointId"));
  }
  if (command_type == "activate_plus_button") {
    const Json* index = member(payload, "index");
    // The bound keeps the index within a signed 64-bit integer. 9223372036854775808 fails the
    // first test, and the second reads it as a negative number and refuses it too. A fraction such
    // as 1.5 is no integer and fails both, which leaves only the label.
    bool index_ok =
        index &&
        ((index->is_number_unsigned() &&
          index->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) ||
         (index->is_number_integer() && index->get<std::int64_t>() >= 0));
    if (index_ok || non_blank_text(member(payload, "label"))) return payload;
    return std::unexpected(std::string("activate_plus_button 缺少 index 或 label"));
  }
  if (command_type == "touchpad_drag") {
    const Json* dy = member(payload, "dy");
    // dx must be a finite number. dy may be absent or of another type; only a dy that is a number
    // has to be finite.
    if (finite_number(member(payload, "dx")) && (!dy || !dy->is_number() || finite_number(dy))) return payload;
    return std::unexpected(std::string("touchpad_drag 需要有限数值的 dx，dy 为可选有限数值"));
  }
  return std::unexpected("不支持的远控命令: " + command_type);
}

std::expected<std::string, std::string> remote_server_message(std::string_view type, const Json& data) {
  Json msg = Json::object();
  msg["type"] = type;
  msg["data"] = data;
  // dump throws on text that is not valid UTF-8; the caller gets that as an error value instead.
  try {
    return msg.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<std::string, std::string> notice_message(std::string_view level, std::string_view message) {
  return remote_server_message("notice", Json{{"level", level}, {"message", message}});
}

std::string bootstrap_text(const RemotePageQuery& q) {
  // Absent parameters become empty strings, so the page script finds both keys in any case.
  Json boot = {{"service", q.service.value_or("")}, {"token", q.token.value_or("")}};
  std::string json = dump_lenient(boot);
  // Nothing inside the value may end the script element or open a comment there; U+2028/U+2029
  // are line ends to older script parsers.
  std::string out;
  out.reserve(json.size() + 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    std::string_view rest(json.data() + i, json.size() - i);
    if (rest.starts_with("</")) {
      // JSON allows "\/" for "/", so "</script>" is written as "<\/script>" and still parses to
      // the same value. Each branch moves i by one less than the length it consumed, because the
      // loop adds the last step.
      out += "<\\/";
      ++i;
    } else if (rest.starts_with("<!--")) {
      out += "\\u003c!--";
      i += 3;
    } else if (rest.starts_with("\xe2\x80\xa8")) {
      out += "\\u2028";
      i += 2;
    } else if (rest.starts_with("\xe2\x80\xa9")) {
      out += "\\u2029";
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

std::string render_page(std::string_view page, const RemotePageQuery& q) {
  std::string boot = bootstrap_text(q);
  std::string out;
  out.reserve(page.size() + boot.size());
  std::size_t pos = 0;
  while (true) {
    // The search runs over the page alone and resumes after each placeholder, so inserted text
    // that happens to contain the placeholder is not expanded again.
    auto at = page.find(kBootstrapPlaceholder, pos);
    if (at == std::string_view::npos) break;
    out.append(page.substr(pos, at - pos));
    out += boot;
    pos = at + kBootstrapPlaceholder.size();
  }
  out.append(page.substr(pos));
  return out;
}

bool equal_secret(std::string_view a, std::string_view b) {
  // Only the length may leak; the loop always runs over the longer text.
  std::size_t n = std::max(a.size(), b.size());
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    // The shorter text is padded with zeros. Texts that differ only by trailing zero bytes still
    // compare unequal, because diff already starts at 1 when the lengths differ.
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

bool origin_matches(std::string_view origin, std::string_view host) {
  std::string o = ascii_lower(origin);
  std::string_view port;
  std::string authority;
  if (o.starts_with("http://")) {
    authority = o.substr(7);
    port = "80";
  } else if (o.starts_with("https://")) {
    authority = o.substr(8);
    port = "443";
  } else {
    // Other schemes end here, as does the literal "null" that browsers send for an opaque origin.
    return false;
  }
  // An origin is a scheme, host and optional port; a path, query, fragment, user part or space
  // means it is something else.
  if (authority.empty() || authority.find_first_of("/?#@ ") != std::string::npos) return false;
  std::string h = ascii_lower(host);
  if (h.empty()) return false;
  return strip_default_port(authority, port) == strip_default_port(h, port);
}

// An empty result lets the upgrade go on. The tests run in order and the first that fails decides
// the answer, so a POST without any headers gets 405, not 400.
std::optional<HttpRefusal> check_upgrade(const UpgradeRequest& r) {
  if (!r.is_get) return HttpRefusal{405, "Request method must be `GET`"};
  if (!r.connection || !has_token(*r.connection, "upgrade"))
    return HttpRefusal{400, "Connection header did not include 'upgrade'"};
  if (!r.upgrade || !has_token(*r.upgrade, "websocket"))
    return HttpRefusal{400, "`Upgrade` header did not include 'websocket'"};
  if (!r.version || *r.version != "13") return HttpRefusal{400, "`Sec-WebSocket-Version` header did not include '13'"};
  if (!r.key) return HttpRefusal{400, "`Sec-WebSocket-Key` header missing"};
  // Clients other than browsers often send no Origin, so its absence is accepted. With an Origin
  // but no Host, the empty host matches nothing and the request is refused.
  if (r.origin && !origin_matches(*r.origin, r.host.value_or("")))
    return HttpRefusal{403, "`Origin` header did not match the service address"};
  return std::nullopt;
}

}  // namespace pvq::remote_control
