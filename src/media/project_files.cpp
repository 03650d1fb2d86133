#include "media/project_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/io.hpp"
#include "core/text.hpp"
#include "media/environment_files.hpp"
#include "media/media_paths.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

namespace {

// Whether every component of `base` begins `p` (the folder itself included).
bool starts_with_components(const fs::path& p, const fs::path& base) {
  auto pi = p.begin();
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> delete_project_file(const AppPaths& paths, std::string_view path_text) {
  // NUL would cut the path short inside every system call: such a text names no file of ours.
  if (path_text.find("sitepack") == std::string_view::npos || path_text.find('\0') != std::string_view::npos)
    return std::unexpected("无效的文件路径");
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  std::error_code ec;
  const fs::path file = fs::canonical(resolve_project_file_path(*data, path_text), ec);
  if (ec) return std::unexpected("文件不存在");
  const fs::path sitepack = fs::canonical(*data / "sitepack", ec);
  if (ec) return std::unexpected("sitepack目录不存在");
  if (!starts_with_components(file, sitepack)) return std::unexpected("非法文件路径");
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};  // gone meanwhile: nothing left to remove
  // unlink, never rmdir: a folder answers its error instead of being removed.
  if (::unlink(file.c_str()) != 0) return std::unexpected(fmt::format("删除文件失败: {}", os_error_text(errno)));
  return {};
}

Answer get_project_file_info(const AppPaths& paths, const ReadCheck& may_read, const std::string& file_path) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  const fs::path resolved = resolve_project_file_path(*data, file_path);
  Json info = Json::object();
  info["path"] = file_path;
  struct stat st {};
  if (file_path.find('\0') != std::string::npos) {
    info["exists"] = false;
    return to_ordered(info);
  }
  // Before any look at the file: a path out of reach tells nothing, not even whether it exists.
  auto readable = may_read(resolved);
  if (!readable) return std::unexpected(readable.error());
  if (::stat(readable->c_str(), &st) != 0) {
    info["exists"] = false;
    return to_ordered(info);
  }
  if (::stat(readable->c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  const std::string name = last_path_component(resolved.string());
  auto ext = split_file_name(name).extension;
  info["exists"] = true;
  info["file_name"] = name;
  info["extension"] = ext ? lower_unicode(*ext) : std::string();
  info["size"] = static_cast<std::uint64_t>(st.st_size);
  info["size_mb"] = fmt::format("{:.2f}", static_cast<double>(st.st_size) / 1024.0 / 1024.0);
  info["modified"] = st.st_mtim.tv_sec >= 0 ? Json(static_cast<std::int64_t>(st.st_mtim.tv_sec)) : Json(nullptr);
  return to_ordered(info);
}

Answer remove_project_file(const AppPaths& paths, const std::string& file_path) {
  if (auto r = delete_project_file(paths, file_path); !r) return std::unexpected(r.error());
  return OJson(nullptr);
}

void register_project_file_commands(CommandTable& t) {
  t.add("get_project_file_info", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(path, a.text("filePath"));
    return get_project_file_info(ctx.paths(), ctx.page_reads(), path);
  });
  t.add("remove_project_file", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(path, a.text("filePath"));
    return remove_project_file(ctx.paths(), path);
  });
}

}  // namespace pvq::media
