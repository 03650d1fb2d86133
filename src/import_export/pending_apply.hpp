#pragma once
// Full-package import, second phase: at start-up, before pvq.db is opened, the staged `sitepack`
// and `pvq.db` replace the live ones; this device's own settings are carried over.
// Crash-safe: a marker is written before the first rename, and a start that finds it completes
// the swap from wherever each item lies.
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pvq::import_export {

// Settings that belong to this device, never to a package: the zoom of the display page, the
// folder opened to the web view, the program the app runs, where this machine's logs go.
inline constexpr std::array<std::string_view, 4> preserved_setting_keys = {"page_scale", "project_dir",
                                                                           "blender_manual_path", "device_report_url"};
inline constexpr std::string_view kApplyMarker = "apply_started";
inline constexpr std::string_view kDiscardName = ".pending_import.discard";

// Nothing staged, the applied message, or the failure text.
std::expected<std::optional<std::string>, std::string> apply_pending_import(const std::filesystem::path& data_dir);

// Test and tooling hooks: the rename used by the apply, and a call after every step that changes
// the disk (each rename, deletion, marker write, the settings write).
struct ApplyHooks {
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
  std::function<void()> after_step;
};
void set_apply_hooks(ApplyHooks hooks);

}  // namespace pvq::import_export
