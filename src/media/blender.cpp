/*
 * Finds a Blender program, asks it for its version and decides whether it is recent enough.
 * get_blender_status picks the path, from the manual setting or else from PATH, and probe_blender
 * runs it and fills in a status. Problems met on the way become a message in that status, and
 * require_blender_path turns an unusable status into an error. The tool limits are shared by the
 * whole process behind one mutex.
 */
#include "media/blender.hpp"

#include <sys/stat.h>

#include <charconv>
#include <mutex>

#include "core/settings.hpp"
#include "core/text.hpp"
#include "media/child_process.hpp"

namespace pvq::media {

namespace {

std::mutex g_limits_mu;
ExternalToolLimits g_limits;

constexpr std::string_view kMissingPath = "PATH 环境变量中的 blender";

BlenderStatus missing_status() {
  BlenderStatus s;
  s.path = kMissingPath;
  s.source = "missing";
  s.message = "未检测到 PATH 环境变量中的 blender 命令";
  return s;
}

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // The whole part must be a number that fits 32 bits; "3a" or an overflowing value gives nothing.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return v;
}

}  // namespace

ExternalToolLimits tool_limits() {
  std::lock_guard lock(g_limits_mu);
  // The caller gets a copy, so a later set_tool_limits does not affect a run that has already
  // taken its limits.
  return g_limits;
}

void set_tool_limits(const ExternalToolLimits& limits) {
  std::lock_guard lock(g_limits_mu);
  g_limits = limits;
}

OJson to_json(const BlenderStatus& s) {
  OJson j = OJson::object();
  j["exists"] = s.exists;
  j["path"] = s.path;
  j["source"] = s.source;
  j["version"] = s.version;
  j["minimum_version"] = s.minimum_version;
  j["meets_requirement"] = s.meets_requirement;
  j["message"] = s.message;
  return j;
}

std::string extract_version_token(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  return std::string(text.substr(0, n));
}

std::optional<BlenderVersion> parse_blender_version(std::string_view text) {
  std::string token = extract_version_token(text);
  if (token.empty() || token.find('.') == std::string::npos) return std::nullopt;
  std::string_view parts[3] = {{}, "0", "0"};
  std::string_view rest = token;
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    parts[i] = rest.substr(0, dot);
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  auto major = parse_part(parts[0]);
  auto minor = parse_part(parts[1]);
  auto patch = parse_part(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  return BlenderVersion{*major, *minor, *patch};
}

BlenderStatus probe_blender(const std::string& path, std::string_view source) {
  BlenderStatus s;
  s.path = path;
  s.source = source;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    s.message = "未找到 blender";
    return s;
  }
  s.exists = true;
  auto limits = tool_limits();
  auto run = run_child({path, "-v"}, ChildLimits{limits.blender_version, limits.kill_grace});
  if (!run) {
    s.message = "已找到 blender，但无法启动: " + run.error().text;
    return s;
  }
  std::string combined = output_text(run->out) + "\n" + output_text(run->err);
  // The first token that parses wins: in "Blender 4.2.1" the word gives an empty version token and
  // is skipped, then "4.2.1" matches. Whether the run succeeded matters only when no token parses.
  for (std::string_view token : split_ws(combined)) {
    auto v = parse_blender_version(token);
    if (!v) continue;
    s.version = extract_version_token(token);
    s.meets_requirement = *v >= kBlenderMinimum;
    s.message = s.meets_requirement
                    ? "已检测到 Blender " + s.version + "，满足 >= " + std::string(kBlenderMinimumVersion) + " 的要求"
                    : "已检测到 Blender " + s.version + "，但低于最低要求 " + std::string(kBlenderMinimumVersion);
    return s;
  }
  // A run cut off by the limit counts as a failed run.
  s.message = run->succeeded() ? "已检测到 blender 命令，但未能解析版本信息" : "blender 命令执行失败，未能获取版本信息";
  return s;
}

BlenderStatus get_blender_status(const std::optional<std::string>& manual_path) {
  if (manual_path) {
    std::string_view trimmed = trim_ws(*manual_path);
    // A manual path that is not blank settles the choice: if it fails, PATH is not tried.
    if (!trimmed.empty()) return probe_blender(std::string(trimmed), "manual");
  }
  auto found = find_in_path("blender");
  if (!found) return missing_status();
  return probe_blender(found->string(), "env_path");
}

std::expected<BlenderStatus, std::string> require_blender_path(const BlenderStatus& s) {
  if (!s.exists) return std::unexpected(s.message);
  if (s.meets_requirement) {
    if (is_blank(s.path)) return std::unexpected(std::string("未能解析 Blender 路径"));
    return s;
  }
  // An empty version means that Blender could not be started or its version not read, and the
  // message already says which.
  if (s.version.empty()) return std::unexpected(s.message);
  return std::unexpected("检测到 Blender " + s.version + "，但版本低于最低要求 " + s.minimum_version);
}

std::expected<std::optional<std::string>, std::string> read_blender_manual_path(DbState& db) {
  // The lock covers only this read; prepare_blend_asset_upload starts Blender after it has been
  // released.
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  return load_setting(lock->conn(), kBlenderManualPathKey);
}

}  // namespace pvq::media
