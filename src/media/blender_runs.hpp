#pragma once
// Background Blender runs on the embedded scripts: each run writes its script into a fresh
// temporary folder, runs Blender without a window within the background limit and checks the file
// the script must leave behind.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace pvq::media {

// A folder "<TMPDIR or /tmp>/<prefix>XXXXXX" that is removed, with its content, when released.
class TempScriptDir {
 public:
  // The folder, or the errno of the failure.
  static std::expected<TempScriptDir, int> create(std::string_view prefix);
  TempScriptDir(TempScriptDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  TempScriptDir& operator=(TempScriptDir&& o) noexcept;
  TempScriptDir(const TempScriptDir&) = delete;
  TempScriptDir& operator=(const TempScriptDir&) = delete;
  ~TempScriptDir() { release(); }
  void release();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempScriptDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

// One kind of background run: its script and every text of its failures.
struct BlenderRunKind {
  std::string_view (*script)();
  std::string_view file_name;
  std::string_view dir_prefix;
  std::string_view dir_failed;    // + error text
  std::string_view write_failed;  // + error text
  std::string_view start_failed;  // + error text
  std::string_view run_failed;    // + log text (or the timed-out text)
  std::string_view run_no_log;
  std::string_view no_output;
};
extern const BlenderRunKind kBlenderImportRun;
extern const BlenderRunKind kBlenderExportRun;

struct WrittenScript {
  TempScriptDir dir;
  std::filesystem::path script;
};

// Writes the kind's script into a new temporary folder (removed again when writing fails).
std::expected<WrittenScript, std::string> write_blender_script(const BlenderRunKind& kind);
std::expected<WrittenScript, std::string> write_blender_import_script();

// One background run: `blender --background --factory-startup --python-exit-code 1 --python
// <script> -- <first> <second>`; success needs exit code 0 and the file `output`.
std::expected<void, std::string> run_blender_background(const BlenderRunKind& kind, const std::string& blender,
                                                        const std::filesystem::path& script,
                                                        const std::filesystem::path& first,
                                                        const std::filesystem::path& second,
                                                        const std::filesystem::path& output);
// The import run: GLB -> .blend.
std::expected<void, std::string> run_blender_import_helper(const std::string& blender,
                                                           const std::filesystem::path& script,
                                                           const std::filesystem::path& glb,
                                                           const std::filesystem::path& blend);

}  // namespace pvq::media
