#pragma once
// Blender: finding the executable, checking its version, and the limits of every external-tool run.
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace pvq::media {

// How long each kind of external-tool run may take before its process group is ended.
struct ExternalToolLimits {
  std::chrono::milliseconds blender_version{std::chrono::seconds(30)};
  std::chrono::milliseconds blender_background{std::chrono::minutes(30)};
  std::chrono::milliseconds ffmpeg{std::chrono::hours(3)};
  std::chrono::milliseconds kill_grace{std::chrono::seconds(5)};
};
ExternalToolLimits tool_limits();
// Replaces the limits in force (tests shorten them).
void set_tool_limits(const ExternalToolLimits& limits);

inline constexpr std::string_view kBlenderMinimumVersion = "4.5.0";
inline constexpr std::string_view kBlenderManualPathKey = "blender_manual_path";

struct BlenderVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const BlenderVersion&) const = default;
};
inline constexpr BlenderVersion kBlenderMinimum{4, 5, 0};

struct BlenderStatus {
  bool exists = false;
  std::string path;
  std::string source;  // "manual", "env_path" or "missing"
  std::string version;
  std::string minimum_version{kBlenderMinimumVersion};
  bool meets_requirement = false;
  std::string message;
};
OJson to_json(const BlenderStatus& s);

// The longest prefix of ASCII digits and '.'.
std::string extract_version_token(std::string_view text);
// (major, minor, patch) of the version token; nothing for a token without '.', an empty part or
// a part above 2^32-1.
std::optional<BlenderVersion> parse_blender_version(std::string_view text);

// Checks one candidate: its metadata, then a "-v" run within the version limit.
BlenderStatus probe_blender(const std::string& path, std::string_view source);
// The manual path (trimmed; blank counts as none), else the first `blender` on PATH, else the
// missing record. Never fails.
BlenderStatus get_blender_status(const std::optional<std::string>& manual_path);
// The status when Blender is usable, else the caller's error text.
std::expected<BlenderStatus, std::string> require_blender_path(const BlenderStatus& status);

}  // namespace pvq::media
