/*
 * Builds a JSON status report from the exhibit and background tables and the merged log entries,
 * posts it once through libcurl and turns the reply into a result object. report_device_status
 * drives the path: it opens the database, collects the report, picks the base address, posts and
 * wraps the reply. The address is checked before the body is serialised, and a 2xx body goes
 * through decode_report_reply. Failures come back as error texts in std::expected, and the first
 * one ends the run, so a partly collected report is never sent.
 */
#include "diagnostics/device_report.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "core/db_rows.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "diagnostics/log_files.hpp"

namespace pvq::diagnostics {

namespace {

constexpr std::string_view kInitFailed = "初始化设备上报请求失败";
constexpr std::string_view kSendFailed = "设备状态上报失败";

// Marks failures met before curl_easy_perform, so an error with this prefix means that nothing was
// sent. kSendFailed does not prove the opposite, because a failed serialisation uses it too.
std::string init_error(std::string_view detail) { return fmt::format("{}: {}", kInitFailed, detail); }

// exhibit_preview_from_row reads these columns by position, 0 to 6, so a change of order here must
// be made there as well. The id breaks ties in sort_order and keeps the choice of rows under the
// limit repeatable.
constexpr std::string_view kExhibitPreviewSql =
    "SELECT id, project_name, display_name, item_type, is_default, is_enabled, updated_at\n"
    "FROM exhibits\n"
    "ORDER BY sort_order, id\n"
    "LIMIT ?1";
// background_preview_from_row reads these four columns by position, in this order.
constexpr std::string_view kBackgroundPreviewSql =
    "SELECT id, name, item_type, sort_order\n"
    "FROM backgrounds\n"
    "ORDER BY sort_order, id\n"
    "LIMIT ?1";

// A failed query and an unreadable column both carry the caller's prefix, so the text tells which
// count went wrong.
std::expected<std::int64_t, std::string> count_rows(db::Connection& c, std::string_view sql, std::string_view prefix) {
  auto row = c.query_row(sql);
  if (!row) return std::unexpected(fmt::format("{}{}", prefix, row.error().message));
  auto n = row->i64(0);
  if (!n) return std::unexpected(fmt::format("{}{}", prefix, n.error().message));
  return *n;
}

// Passes kPreviewLimit for the statement's ?1. The previews therefore hold at most 24 rows, while
// the totals from count_rows cover the whole table.
template <class T, class F>
std::expected<std::vector<T>, std::string> preview_rows(db::Connection& c, std::string_view sql,
                                                        std::string_view prefix, F from_row) {
  auto rows = db::read_rows<T>(c, sql, from_row, static_cast<std::int64_t>(kPreviewLimit));
  if (!rows) return std::unexpected(fmt::format("{}{}", prefix, rows.error().message));
  return std::move(*rows);
}

// Copies the value, because a later change of the environment may invalidate getenv's pointer.
// Invalid UTF-8 counts as unset, since the name ends up in JSON and dump() throws on such bytes. A
// variable set to nothing still comes back as an empty string.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

// Concurrent first callers wait here until the one global set-up has finished.
void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_loopback_host(std::string host) {
  host = ascii_lower(host);
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// libcurl objects must be released by libcurl's own functions. These deleters let unique_ptr do
// that on every early return.
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The loopback flag travels with the URL so that post_device_report can switch proxies off without
// parsing the address again.
struct Target {
  std::string url;
  bool loopback = false;
};

// The report address from the base: https anywhere, plain http only on this machine.
std::expected<Target, std::string> report_target(const std::optional<std::string>& base_url) {
  // A missing base and one of nothing but whitespace both end up empty and give the same "not
  // configured" error.
  std::string base = base_url ? std::string(trim_ws(*base_url)) : std::string();
  if (base.empty()) return std::unexpected(init_error("未配置设备上报地址"));
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::unexpected(init_error("curl_url failed"));
  // With flags 0 libcurl does not guess a scheme, so a base without one is refused here.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(init_error(fmt::format("设备上报地址无效 ({}): {}", curl_url_strerror(rc), base)));
  // curl_url_get allocates the string it returns, so it is copied and then freed with curl_free. A
  // part that is absent reads as empty text.
  auto part = [&](CURLUPart which) -> std::string {
    char* p = nullptr;
    if (curl_url_get(u.get(), which, &p, 0) != CURLUE_OK || !p) return {};
    std::string s(p);
    curl_free(p);
    return s;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  std::string host = part(CURLUPART_HOST);
  Target t;
  t.loopback = is_loopback_host(host);
  if (scheme != "https" && !(scheme == "http" && t.loopback))
    return std::unexpected(init_error("设备上报地址必须使用 https://（http:// 仅限本机回环地址）"));
  // Trailing slashes go first because kReportPath starts with one: "/base//" becomes "/base" and
  // then "/base/api/device/report". A bare host's "/" becomes empty and then just the report path.
  // Only the path is replaced, so a port or query in the base stays.
  std::string path = part(CURLUPART_PATH);
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += kReportPath;
  if (auto rc = curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(init_error(curl_url_strerror(rc)));
  t.url = part(CURLUPART_URL);
  if (t.url.empty()) return std::unexpected(init_error("curl_url_get failed"));
  return t;
}

// The flag records why collect_body stopped the transfer, since curl itself reports only a write
// error. data never grows past kReportReplyLimit.
struct ReplyBody {
  std::string data;
  bool too_large = false;
};

// Stops the transfer once the body would pass the limit, so a huge reply never sits in memory.
std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<ReplyBody*>(user);
  std::size_t len = size * n;
  // Subtracting from the limit cannot wrap, as data.size() never exceeds it. With 1048000 bytes
  // held, a chunk of 576 still fits exactly and one of 577 is refused.
  if (len > kReportReplyLimit - body->data.size()) {
    body->too_large = true;
    // Returning fewer bytes than were offered makes curl abort the transfer.
    return 0;
  }
  body->data.append(data, len);
  return len;
}

std::string too_large_error() { return fmt::format("{}: 响应超过 {} 字节上限", kSendFailed, kReportReplyLimit); }

}  // namespace

// Absent optional values are written as null, so the set of keys is the same for every exhibit.
OJson to_json(const ExhibitPreview& p) {
  OJson o = OJson::object();
  o["id"] = p.id;
  o["project_name"] = p.project_name;
  o["display_name"] = p.display_name ? OJson(*p.display_name) : OJson(nullptr);
  o["item_type"] = p.item_type;
  o["is_default"] = p.is_default;
  o["is_enabled"] = p.is_enabled;
  o["updated_at"] = p.updated_at ? OJson(*p.updated_at) : OJson(nullptr);
  return o;
}

OJson to_json(const BackgroundPreview& p) {
  OJson o = OJson::object();
  o["id"] = p.id;
  o["name"] = p.name;
  o["item_type"] = p.item_type;
  o["sort_order"] = p.sort_order;
  return o;
}

// The two counts are table totals and may be larger than the arrays beside them, which hold only
// the previews.
OJson to_json(const DeviceStatusReport& r) {
  OJson o = OJson::object();
  o["device_name"] = r.device_name;
  o["app_version"] = r.app_version;
  o["reported_at"] = r.reported_at;
  o["exhibit_count"] = r.exhibit_count;
  o["background_count"] = r.background_count;
  OJson ex = OJson::array();
  for (const auto& e : r.exhibits) ex.push_back(to_json(e));
  o["exhibits"] = std::move(ex);
  OJson bg = OJson::array();
  for (const auto& b : r.backgrounds) bg.push_back(to_json(b));
  o["backgrounds"] = std::move(bg);
  o["logs"] = to_json(r.logs);
  return o;
}

std::string report_device_name() {
  if (auto v = env_text("COMPUTERNAME")) return *v;
  if (auto v = env_text("HOSTNAME")) return *v;
  return "unknown-device";
}

// The column numbers follow kExhibitPreviewSql. The first column that cannot be read ends the row
// with its error, before any field is filled.
db::Result<ExhibitPreview> exhibit_preview_from_row(const db::Statement& row) {
  ExhibitPreview p;
  auto id = row.i64(0);
  if (!id) return std::unexpected(id.error());
  auto name = row.text(1);
  if (!name) return std::unexpected(name.error());
  auto display = row.opt_text(2);
  if (!display) return std::unexpected(display.error());
  auto type = row.text(3);
  if (!type) return std::unexpected(type.error());
  auto is_default = row.opt_i32(4);
  if (!is_default) return std::unexpected(is_default.error());
  auto is_enabled = row.opt_i32(5);
  if (!is_enabled) return std::unexpected(is_enabled.error());
  auto updated = row.opt_text(6);
  if (!updated) return std::unexpected(updated.error());
  p.id = *id;
  p.project_name = std::move(*name);
  p.display_name = std::move(*display);
  p.item_type = std::move(*type);
  // NULL compares unequal to 1, so an exhibit without a value is not the default.
  p.is_default = *is_default == 1;
  // NULL means enabled here, the opposite of is_default. A stored value enables the exhibit only
  // when it is 1, so 0 and 2 both give false.
  p.is_enabled = !*is_enabled || **is_enabled == 1;
  p.updated_at = std::move(*updated);
  return p;
}

// The column numbers follow kBackgroundPreviewSql. None of the four is read as optional.
db::Result<BackgroundPreview> background_preview_from_row(const db::Statement& row) {
  BackgroundPreview p;
  auto id = row.i64(0);
  if (!id) return std::unexpected(id.error());
  auto name = row.text(1);
  if (!name) return std::unexpected(name.error());
  auto type = row.text(2);
  if (!type) return std::unexpected(type.error());
  auto order = row.i32(3);
  if (!order) return std::unexpected(order.error());
  p.id = *id;
  p.name = std::move(*name);
  p.item_type = std::move(*type);
  p.sort_order = *order;
  return p;
}

// The limits count characters and not bytes, so 2000 Chinese characters of three bytes each may
// still take 6000 bytes. An absent source stays absent.
std::vector<LogEntry> truncate_report_logs(std::vector<LogEntry> logs) {
  for (auto& e : logs) {
    e.message = truncate_chars(e.message, kReportMessageChars);
    if (e.source) e.source = truncate_chars(*e.source, kReportSourceChars);
  }
  return logs;
}

// The caller passes reported_at in, so it can return the very time that was sent.
std::expected<DeviceStatusReport, std::string> collect_device_report(const AppPaths& paths, db::Connection& conn,
                                                                     std::string reported_at) {
  DeviceStatusReport r;
  r.reported_at = std::move(reported_at);
  r.device_name = report_device_name();
  r.app_version = embedded_config_version();
  auto exhibits = count_rows(conn, "SELECT COUNT(*) FROM exhibits", "读取展品数量失败: ");
  if (!exhibits) return std::unexpected(exhibits.error());
  r.exhibit_count = *exhibits;
  auto backgrounds = count_rows(conn, "SELECT COUNT(*) FROM backgrounds", "读取背景数量失败: ");
  if (!backgrounds) return std::unexpected(backgrounds.error());
  r.background_count = *backgrounds;
  auto ex = preview_rows<ExhibitPreview>(conn, kExhibitPreviewSql, "读取展品预览失败: ", exhibit_preview_from_row);
  if (!ex) return std::unexpected(ex.error());
  r.exhibits = std::move(*ex);
  auto bg =
      preview_rows<BackgroundPreview>(conn, kBackgroundPreviewSql, "读取背景预览失败: ", background_preview_from_row);
  if (!bg) return std::unexpected(bg.error());
  r.backgrounds = std::move(*bg);
  // The limit is applied before the shortening, so only the latest 300 entries are shortened.
  auto logs = read_log_entries(paths, kReportLogLines);
  if (!logs) return std::unexpected(logs.error());
  r.logs = truncate_report_logs(std::move(*logs));
  return r;
}

std::expected<Json, std::string> post_device_report(const DeviceStatusReport& report,
                                                    const std::optional<std::string>& base_url,
                                                    const std::optional<std::filesystem::path>& extra_ca_file) {
  // Must come before report_target, whose URL calls already use libcurl.
  ensure_curl_global();
  auto target = report_target(base_url);
  if (!target) return std::unexpected(target.error());

  std::string body;
  try {
    // dump() throws when a string is not valid UTF-8, and the catch turns that into an error text
    // like the others. The body must outlive the transfer, because CURLOPT_POSTFIELDS keeps only
    // the pointer.
    body = to_json(report).dump();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{}: {}", kSendFailed, e.what()));
  }

  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) return std::unexpected(init_error("curl_easy_init failed"));
  // "Expect:" only keeps the client from adding its own 100-continue wait.
  curl_slist* list = nullptr;
  for (const char* line : {"Content-Type: application/json", "Expect:"}) {
    curl_slist* next = curl_slist_append(list, line);
    // A failed append returns null and leaves the old list intact, so that list is freed by hand.
    // The unique_ptr takes it over only after the loop.
    if (!next) {
      curl_slist_free_all(list);
      return std::unexpected(init_error("curl_slist_append failed"));
    }
    list = next;
  }
  // The handle does not copy the list, so its owner has to live until the transfer is over.
  std::unique_ptr<curl_slist, SlistDeleter> headers(list);
  ReplyBody reply;
  // Starts empty, so a first byte of zero after the transfer means curl wrote no detail and
  // curl_easy_strerror is used instead.
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  CURLcode rc = CURLE_OK;
  // The first failure sticks in rc and skips the remaining options, so one check after the last
  // call is enough. curl_easy_setopt is variadic and converts nothing, so each value must already
  // have the exact type: long for numbers and flags, curl_off_t for the _LARGE options.
  auto set = [&](auto opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, target->url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kReportConnectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, kReportTotalTimeoutMs);
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, body.c_str());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_FAILONERROR, 1L);  // an error status ends the exchange before its body is read
  set(CURLOPT_WRITEFUNCTION, collect_body);
  set(CURLOPT_WRITEDATA, &reply);
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kReportReplyLimit));  // an announced length
  if (target->loopback) set(CURLOPT_NOPROXY, "*");  // a proxy never serves this machine's own addresses
  if (extra_ca_file) set(CURLOPT_CAINFO, extra_ca_file->c_str());
  if (rc != CURLE_OK) return std::unexpected(init_error(curl_easy_strerror(rc)));

  rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Tested before the general failure, because a stop by collect_body would otherwise show as a
  // plain write error. Both ways of passing the limit, by announced length or by bytes received,
  // give the same text.
  if (reply.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large_error());
  // An error status is let through to the next check, which names it: a 503 ends as "(HTTP 503)".
  if (rc != CURLE_OK && !(rc == CURLE_HTTP_RETURNED_ERROR && status != 0))
    return std::unexpected(fmt::format("{}: {}", kSendFailed, errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  // CURLOPT_FAILONERROR acts only from 400 up. Redirects are not followed, so a 302 arrives with
  // rc OK and is refused here.
  if (status < 200 || status > 299) return std::unexpected(fmt::format("{} (HTTP {})", kSendFailed, status));
  return decode_report_reply(reply.data);
}

std::expected<Json, std::string> decode_report_reply(std::string_view body) {
  // Measured on the raw text, so a reply nested too deeply is turned away before a value is built
  // from it.
  if (json_text_depth(body) > kMaxJsonDepth)
    return std::unexpected(fmt::format("{}: 响应嵌套超过 {} 层", kSendFailed, kMaxJsonDepth));
  Json value;
  try {
    value = Json::parse(body);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("解析设备上报响应失败: {}", e.what()));
  }
  if (value.is_object()) {
    auto ok = value.find("success");
    // Only a boolean false means failure. A reply without "success", with the string "false"
    // there, or that is not an object at all is returned as it is.
    if (ok != value.end() && ok->is_boolean() && !ok->get<bool>()) {
      auto msg = value.find("message");
      // The service's own message goes out without the kSendFailed prefix.
      if (msg != value.end() && msg->is_string()) return std::unexpected(msg->get<std::string>());
      return std::unexpected(std::string(kSendFailed));
    }
  }
  return value;
}

// server_data is null when the reply is not an object or has no "data". success is constant,
// because report_device_status gets here only after the post succeeded.
OJson report_result(const std::string& reported_at, const Json& reply) {
  Json data = nullptr;
  if (reply.is_object()) {
    auto it = reply.find("data");
    if (it != reply.end()) data = *it;
  }
  OJson result = OJson::object();
  result["reported_at"] = reported_at;
  result["server_data"] = to_ordered(data);
  result["success"] = true;
  return result;
}

Answer report_device_status(const AppPaths& paths, const ReportOptions& options) {
  auto file = paths.database();
  if (!file) return std::unexpected(file.error());
  auto conn = db::Connection::open(*file);
  if (!conn) return std::unexpected(conn.error().message);
  // Taken once, so the report, the log line and the result all carry the same time.
  std::string reported_at = rfc3339(std::chrono::system_clock::now());
  auto report = collect_device_report(paths, *conn, reported_at);
  if (!report) return std::unexpected(report.error());

  std::optional<std::string> base = options.base_url;
  // The setting is read only when the caller gave no base. An empty string counts as given and
  // later fails as not configured.
  if (!base) base = load_setting(*conn, kReportUrlSetting);
  auto reply = post_device_report(*report, base, options.extra_ca_file);
  // Both log lines are written after the entries were collected, so neither can appear in the
  // report just posted.
  if (!reply) {
    log::warn(fmt::format("[report_device_telemetry] 设备状态上报失败: {}", reply.error()));
    return std::unexpected(reply.error());
  }
  log::info(fmt::format("[report_device_telemetry] 设备状态上报成功, reported_at={}", reported_at));
  return report_result(reported_at, *reply);
}

}  // namespace pvq::diagnostics
