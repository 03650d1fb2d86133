#pragma once
// The device status report: the inventory and the latest log entries, posted to the report service.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "diagnostics/log_reader.hpp"

namespace pvq::diagnostics {

struct ExhibitPreview {
  std::int64_t id = 0;
  std::string project_name;
  std::optional<std::string> display_name;
  std::string item_type;
  bool is_default = false;
  bool is_enabled = true;
  std::optional<std::string> updated_at;
};

struct BackgroundPreview {
  std::int64_t id = 0;
  std::string name;
  std::string item_type;
  std::int32_t sort_order = 0;
};

struct DeviceStatusReport {
  std::string device_name;
  std::string app_version;
  std::string reported_at;
  std::int64_t exhibit_count = 0;
  std::int64_t background_count = 0;
  std::vector<ExhibitPreview> exhibits;
  std::vector<BackgroundPreview> backgrounds;
  std::vector<LogEntry> logs;
};

// The settings key holding the report service's base address; the report posts to
// <base>/api/device/report.
inline constexpr std::string_view kReportUrlSetting = "device_report_url";
inline constexpr std::string_view kReportPath = "/api/device/report";
inline constexpr long kReportConnectTimeoutMs = 3000;
inline constexpr long kReportTotalTimeoutMs = 4000;
inline constexpr std::size_t kPreviewLimit = 24;
inline constexpr std::uint64_t kReportLogLines = 300;
inline constexpr std::size_t kReportMessageChars = 2000;
inline constexpr std::size_t kReportSourceChars = 80;
// The largest reply body read; a longer reply is cut off while it arrives.
inline constexpr std::size_t kReportReplyLimit = 1024 * 1024;

struct ReportOptions {
  // The service's base address; when none, the setting device_report_url is read.
  std::optional<std::string> base_url;
  // A CA file trusted besides the system's store (tests trust their own certificate with it).
  std::optional<std::filesystem::path> extra_ca_file;
};

OJson to_json(const ExhibitPreview& p);
OJson to_json(const BackgroundPreview& p);
OJson to_json(const DeviceStatusReport& r);

// COMPUTERNAME, else HOSTNAME (set and valid UTF-8, used as read), else "unknown-device".
std::string report_device_name();

db::Result<ExhibitPreview> exhibit_preview_from_row(const db::Statement& row);
db::Result<BackgroundPreview> background_preview_from_row(const db::Statement& row);

// Shortens every message to 2000 and every source to 80 characters.
std::vector<LogEntry> truncate_report_logs(std::vector<LogEntry> logs);

// Collects everything but the address and the send: counts, previews, logs (already shortened).
std::expected<DeviceStatusReport, std::string> collect_device_report(const AppPaths& paths, db::Connection& conn,
                                                                     std::string reported_at);

// A 2xx reply body as the report reads it: the value, or the failure text ("设备状态上报失败: ..."
// for a reply nested deeper than kMaxJsonDepth, "解析设备上报响应失败: ..." for one that is not
// JSON, the reply's own message when it says success false).
std::expected<Json, std::string> decode_report_reply(std::string_view body);

// The DeviceReportResult of a sent report: reported_at, the reply's "data" and success true.
OJson report_result(const std::string& reported_at, const Json& reply);

// One POST of the body; the reply as a JSON value or the error text.
std::expected<Json, std::string> post_device_report(const DeviceStatusReport& report,
                                                    const std::optional<std::string>& base_url,
                                                    const std::optional<std::filesystem::path>& extra_ca_file);

// The whole report (blocking): collect, send once, log the outcome; the DeviceReportResult.
Answer report_device_status(const AppPaths& paths, const ReportOptions& options = {});

}  // namespace pvq::diagnostics
