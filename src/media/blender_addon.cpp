/*
 * Installs the add-on script into the add-on folder of whichever Blender is detected. The DbState
 * overload reads the stored manual path and hands it, with the process environment, to the main
 * overload, which checks Blender, derives the folder from its version and replaces the script file
 * there. Environment access goes through an EnvLookup, so the folder choice depends only on its
 * arguments. Each step returns early with an error text, and nothing is written to disk until the
 * Blender check, the version parse and the folder choice have all succeeded.
 */
#include "media/blender_addon.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/io.hpp"
#include "core/text.hpp"
#include "media/blender_scripts.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

OJson to_json(const BlenderAddonInstallResult& r) {
  OJson j = OJson::object();
  j["blender_path"] = r.blender_path;
  j["blender_version"] = r.blender_version;
  j["addons_dir"] = r.addons_dir;
  j["installed_path"] = r.installed_path;
  j["source_path"] = r.source_path;
  return j;
}

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The string copy supplies the terminating NUL that getenv needs and a string_view doesn't
    // promise. A variable set to nothing comes back as an empty string, not nullopt, so callers
    // must test for both.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

std::expected<fs::path, std::string> blender_addons_dir(const BlenderVersion& v, const EnvLookup& env) {
  // The patch number is dropped: 4.5.3 gives "4.5", so patch releases share one folder.
  std::string version_dir = fmt::format("{}.{}", v.major, v.minor);
  // An empty or relative base would put the folder below the working directory of the moment.
  auto usable = [](const std::optional<std::string>& s) {
    return s && !s->empty() && s->front() == '/' && is_valid_utf8(*s);
  };
  // An unusable APPDATA is skipped rather than refused: a value such as "C:\Users" has no leading
  // slash and falls through to the lookups below.
  if (auto appdata = env("APPDATA"); usable(appdata))
    return fs::path(*appdata) / "Blender Foundation" / "Blender" / version_dir / "scripts" / "addons";
  // With HOME=/home/u, no usable XDG_CONFIG_HOME and version 4.5 the result is
  // /home/u/.config/blender/4.5/scripts/addons.
  fs::path config;
  if (auto xdg = env("XDG_CONFIG_HOME"); usable(xdg))
    config = *xdg;
  else if (auto home = env("HOME"); usable(home))
    config = fs::path(*home) / ".config";
  else
    return std::unexpected(std::string("未检测到 APPDATA 环境变量，无法确定 Blender 插件目录"));
  return config / "blender" / version_dir / "scripts" / "addons";
}

namespace {

// Writes `text` to a temporary name in the folder and renames it over `target`, so Blender never
// sees a half-written add-on. errno on failure (the temporary file is removed).
int replace_file(const fs::path& target, std::string_view text) {
  // The temporary file sits beside the target because rename can't cross file systems. mkostemp
  // overwrites the X's in place, so from then on tmp holds the real name that rename and unlink
  // need.
  std::string tmp = target.string() + ".tmp-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  // mkostemp creates 0600; an add-on file is as readable as any other the user installs.
  if (::fchmod(fd, 0644) != 0 || !write_all(fd, text) || ::fsync(fd) != 0) err = errno;
  // close runs whatever happened before, but its error counts only when no earlier one is
  // recorded, so the first cause is reported. The rename waits for a clean close; until it
  // succeeds an already installed add-on stays untouched.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

std::expected<BlenderAddonInstallResult, std::string> install_blender_addon(
    const std::optional<std::string>& manual_path, const EnvLookup& env) {
  auto blender = require_blender_path(get_blender_status(manual_path));
  if (!blender) return std::unexpected(blender.error());
  auto version = parse_blender_version(blender->version);
  if (!version) return std::unexpected(std::string("未能解析 Blender 版本，无法确定插件安装目录"));
  auto dir = blender_addons_dir(*version, env);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  // A folder that already exists isn't an error here, so installing again simply goes on to
  // replace the file.
  fs::create_directories(*dir, ec);
  if (ec) return std::unexpected("创建 Blender 插件目录失败: " + os_error_text(ec.value()));
  fs::path file = *dir / kBlenderAddonFileName;
  if (int err = replace_file(file, blender_addon_script()); err != 0)
    return std::unexpected("安装 Blender 插件失败: " + os_error_text(err));
  BlenderAddonInstallResult r;
  r.blender_path = blender->path;
  r.blender_version = blender->version;
  r.addons_dir = dir->string();
  r.installed_path = file.string();
  return r;
}

std::expected<BlenderAddonInstallResult, std::string> install_blender_addon(DbState& db) {
  // A failed read of the setting ends the command instead of being treated as "no manual path",
  // which would search PATH.
  auto manual = read_blender_manual_path(db);
  if (!manual) return std::unexpected(manual.error());
  return install_blender_addon(*manual, process_env());
}

}  // namespace pvq::media
