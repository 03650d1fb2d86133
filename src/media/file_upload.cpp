/*
 * Stores an incoming media file in its project's folder under sitepack, either from a ByteSource
 * or by copying a local file. Both ways first have prepare_upload_target choose folder, kind and
 * generated name, hold the size against the kind's limit, and end in generate_thumbnail, which
 * also assembles the result. The kTypes table decides which extensions are accepted and what limit
 * and name prefix they get. When a name is taken, redraw_upload_name changes the target in place,
 * so its path and millis may be relied on only once the file has been created.
 */
#include "media/file_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <random>

#include <fmt/format.h>

#include "catalogue/folders.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "media/environment_files.hpp"
#include "media/thumbnail.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

namespace {

// One kind of media. The nine extension slots fit the longest list, that of the models; shorter
// lists leave empty views at the end, which a lookup has to skip.
struct TypeRow {
  FileType type;
  std::string_view name, kind, prefix;
  std::uint64_t limit;
  std::array<std::string_view, 9> extensions;
};

constexpr std::uint64_t kMiB = 1024 * 1024;

// Rows stand in the order of the FileType enumerators, because row_of uses the enum value as the
// index: Audio is 3 and finds the fourth row. A new enumerator needs its row at the same position
// and a larger array size.
constexpr std::array<TypeRow, 4> kTypes = {{
    {FileType::Model,
     "Model",
     "model",
     "model",
     300 * kMiB,
     {"glb", "gltf", "obj", "fbx", "ply", "spz", "splat", "ksplat", "blend"}},
    {FileType::Image, "Image", "image", "preview", 20 * kMiB, {"jpg", "jpeg", "png", "webp"}},
    {FileType::Video, "Video", "video", "video", 500 * kMiB, {"mp4", "mov", "webm"}},
    {FileType::Audio, "Audio", "audio", "audio", 50 * kMiB, {"mp3", "wav"}},
}};

const TypeRow& row_of(FileType t) { return kTypes[static_cast<std::size_t>(t)]; }

void log_info(std::string_view m) { log::info(m, kUploadLogTarget); }
void log_error(std::string_view m) { log::error(m, kUploadLogTarget); }

std::string path_text(const fs::path& p) {
  std::string s = p.string();
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string upload_file_name(FileType kind, std::uint64_t millis, std::uint16_t draw, std::string_view ext) {
  return fmt::format("{}_{}_{}.{}", file_type_prefix(kind), millis, draw, ext);
}

std::string os_error(const std::error_code& ec) { return os_error_text(ec.value()); }

// Owns a descriptor until the end of the scope; -1 means there is nothing to close. Pass it by
// reference, since a copy would close the same descriptor a second time.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes all of `data` into the freshly created file and closes it: 0, or the errno after the
// partial file was removed (a file cut short must never stay behind looking like an upload).
int fill_new_file(Fd& out, const fs::path& path, const ByteSource& data) {
  // When writing fails, the descriptor stays in `out`: the file is unlinked first and the owner's
  // destructor closes the descriptor afterwards.
  int err = data.write_to(out.fd);
  bool ok = err == 0;
  // close can report a write error that came late, so its result decides success too. The exchange
  // empties `out` beforehand, which keeps the destructor from closing that number again.
  if (ok && ::close(std::exchange(out.fd, -1)) != 0) {
    ok = false;
    err = errno;
  }
  if (ok) return 0;
  std::error_code ignored;
  fs::remove(path, ignored);
  return err;
}

// Creates the file exclusively; a taken name is drawn again, so nothing is ever overwritten.
std::expected<int, int> create_new(UploadTarget& target, const UploadNaming& naming) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    // O_EXCL makes the test for a taken name and the creation one atomic step, so two uploads
    // cannot both get the same file. Only EEXIST leads to another draw; any other error would hit
    // the next name as well and is returned at once.
    int fd = ::open(target.full_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(errno);
    redraw_upload_name(target, naming);
  }
  return std::unexpected(EEXIST);
}

// "thumb_<ms>.jpg", else "thumb_<ms>_<n>.jpg": two images of one millisecond keep their own.
std::expected<std::string, std::string> write_thumbnail_file(const fs::path& folder, std::uint64_t millis,
                                                             std::string_view jpeg) {
  for (int n = 0; n < 1000; ++n) {
    // With millis 5000 the first image gets "thumb_5000.jpg", the second "thumb_5000_1.jpg". After
    // 1000 taken names the search gives up with EEXIST.
    std::string name = n == 0 ? fmt::format("thumb_{}.jpg", millis) : fmt::format("thumb_{}_{}.jpg", millis, n);
    Fd out;
    out.fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out.fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(fmt::format("保存缩略图失败: {}", os_error_text(errno)));
    }
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size());
    if (int err = fill_new_file(out, folder / name, ByteSource(bytes)); err != 0)
      return std::unexpected(fmt::format("保存缩略图失败: {}", os_error_text(err)));
    return name;
  }
  return std::unexpected(fmt::format("保存缩略图失败: {}", os_error_text(EEXIST)));
}

// An empty file is no media of any kind: it would be listed as an asset that never loads.
std::expected<void, std::string> check_not_empty(std::uint64_t size) {
  if (size != 0) return {};
  log_error("[save_uploaded_file] 文件为空");
  return std::unexpected("文件为空: 0 bytes");
}

}  // namespace

std::string_view file_type_name(FileType t) { return row_of(t).name; }
std::string_view file_type_kind(FileType t) { return row_of(t).kind; }
std::string_view file_type_prefix(FileType t) { return row_of(t).prefix; }
std::uint64_t file_size_limit(FileType t) { return row_of(t).limit; }

std::optional<FileType> file_type_from_extension(std::string_view ext) {
  // The empty test matters because upload_extension returns "" for a name ending in '.', which
  // would otherwise match the unused slots of the Image row. No extension stands in two rows, so
  // the row order does not affect the answer.
  for (const auto& row : kTypes)
    for (auto e : row.extensions)
      if (!e.empty() && e == ext) return row.type;
  return std::nullopt;
}

std::string sanitize_project_name(std::string_view name) {
  constexpr std::string_view kReplaced = " \"*/:<>?\\|";
  std::string out(name);
  // Working byte by byte is fine for UTF-8, whose multi-byte characters contain no ASCII bytes.
  // "a/b: c" becomes "a_b__c"; with both slashes replaced, the result is a single path component.
  // Different names can give the same folder.
  for (char& c : out)
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  return out;
}

std::string upload_extension(std::string_view original_name) {
  auto ext = split_file_name(last_path_component(original_name)).extension;
  // No kTypes row lists "bin", so a name without a usable extension is later refused as an
  // unsupported type.
  if (!ext || !is_valid_utf8(*ext)) return "bin";
  return lower_unicode(*ext);
}

std::uint64_t unix_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint16_t random_u16() {
  // Each thread seeds and keeps its own generator, so drawing needs no lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 65535)(rng));
}

OJson to_json(const UploadResult& r) {
  OJson o = OJson::object();
  o["file_name"] = r.file_name;
  o["original_name"] = r.original_name;
  o["relative_path"] = r.relative_path;
  o["absolute_path"] = r.absolute_path;
  o["file_type"] = r.file_type;
  o["file_size"] = r.file_size;
  // The key is present even without a thumbnail; its value is then null.
  o["thumbnail_path"] = r.thumbnail_path ? OJson(*r.thumbnail_path) : OJson(nullptr);
  return o;
}

std::expected<UploadTarget, std::string> prepare_upload_target(const AppPaths& paths, std::string_view project_name,
                                                               std::string_view original_name,
                                                               const UploadNaming& naming) {
  if (project_name.empty()) {
    log_error("[save_uploaded_file] 项目名称为空");
    return std::unexpected("项目名称不能为空");
  }
  UploadTarget t;
  t.folder_name = sanitize_project_name(project_name);
  // "." and ".." would name sitepack itself or the data directory; NUL would cut the path short.
  if (t.folder_name == "." || t.folder_name == ".." || t.folder_name.find('\0') != std::string::npos) {
    log_error(fmt::format("[save_uploaded_file] 无效的项目名称: {}", project_name));
    return std::unexpected(fmt::format("无效的项目名称: {}", project_name));
  }
  // The type is settled before any directory is created, so an unsupported file leaves no new
  // project folder behind. The extension arrives lower-cased, as the exact match in the table
  // requires.
  t.extension = upload_extension(original_name);
  auto kind = file_type_from_extension(t.extension);
  if (!kind) {
    log_error(fmt::format("[save_uploaded_file] 不支持的文件类型: {}", t.extension));
    return std::unexpected(fmt::format("不支持的文件类型: {}", t.extension));
  }
  t.kind = *kind;
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  // Joining with an absolute path would discard everything to the left, but a leading '/' has
  // already become '_'.
  t.folder = *data / "sitepack" / fs::path(t.folder_name);
  log_info(fmt::format("[save_uploaded_file] 项目目录: {}", t.folder.string()));
  std::error_code ec;
  // A folder that already exists is no error here, so later uploads to the project pass through
  // the same call.
  fs::create_directories(t.folder, ec);
  if (ec) {
    log_error(fmt::format("[save_uploaded_file] 创建目录失败: {}", os_error(ec)));
    return std::unexpected(fmt::format("创建项目目录失败: {}", os_error(ec)));
  }
  redraw_upload_name(t, naming);
  return t;
}

void redraw_upload_name(UploadTarget& t, const UploadNaming& naming) {
  // An image "a.PNG" at millis 5000 with draw 42 is stored as "preview_5000_42.png". The three
  // fields must change together: full_path is what gets opened, and millis later names the
  // thumbnail.
  t.millis = naming.millis();
  t.file_name = upload_file_name(t.kind, t.millis, naming.draw(), t.extension);
  t.full_path = t.folder / t.file_name;
}

std::expected<void, std::string> check_file_size_limit(FileType kind, std::uint64_t size) {
  const std::uint64_t limit = file_size_limit(kind);
  log_info(fmt::format("[save_uploaded_file] 文件大小: {} bytes, 限制: {} bytes", size, limit));
  // The limit itself is still allowed. An image of 26214400 bytes fails with "25MB > 20MB", both
  // numbers being whole multiples of kMiB.
  if (size <= limit) return {};
  log_error("[save_uploaded_file] 文件大小超过限制");
  return std::unexpected(fmt::format("文件大小超过限制: {}MB > {}MB", size / kMiB, limit / kMiB));
}

UploadResult generate_thumbnail(FileType kind, const fs::path& full_path, std::string file_name,
                                std::string original_name, const std::string& folder_name, std::uint64_t size,
                                std::uint64_t millis) {
  UploadResult r;
  if (kind == FileType::Image) {
    auto jpeg = encode_thumbnail(full_path, upload_extension(file_name));
    // An encoding error is carried into the same type as a writing error, so one branch logs both.
    // Either way the upload still succeeds, just without thumbnail_path. The thumbnail goes into
    // the same folder as the image.
    auto written = jpeg ? write_thumbnail_file(full_path.parent_path(), millis, *jpeg)
                        : std::expected<std::string, std::string>(std::unexpected(jpeg.error()));
    if (written)
      r.thumbnail_path = fmt::format("/sitepack/{}/{}", folder_name, *written);
    else
      log::warn(fmt::format("生成缩略图失败: {}", written.error()), kUploadLogTarget);
  }
  // Built before file_name is moved into the result, as the text would no longer be dependable
  // afterwards.
  r.relative_path = fmt::format("/sitepack/{}/{}", folder_name, file_name);
  std::replace(r.relative_path.begin(), r.relative_path.end(), '\\', '/');
  r.file_name = std::move(file_name);
  r.original_name = std::move(original_name);
  r.absolute_path = path_text(full_path);
  r.file_type = std::string(file_type_kind(kind));
  r.file_size = size;
  return r;
}

std::expected<UploadResult, std::string> save_uploaded_file(const AppPaths& paths, std::string_view project_name,
                                                            const ByteSource& bytes, std::string_view original_name,
                                                            const UploadNaming& naming) {
  log_info(fmt::format("[save_uploaded_file] 开始处理: project_name={}, original_name={}, file_size={} bytes",
                       project_name, original_name, bytes.size()));
  auto target = prepare_upload_target(paths, project_name, original_name, naming);
  if (!target) return std::unexpected(target.error());
  log_info(fmt::format("[save_uploaded_file] 文件类型: {}", file_type_name(target->kind)));
  // Both size checks come before the file is created, so a refusal here has no file to remove.
  if (auto ok = check_file_size_limit(target->kind, bytes.size()); !ok) return std::unexpected(ok.error());
  if (auto ok = check_not_empty(bytes.size()); !ok) return std::unexpected(ok.error());

  Fd out;
  // May redraw the name inside `target`, so full_path, file_name and millis are read only after
  // this call. The raw descriptor goes straight into `out`, which closes it on every later return.
  auto fd = create_new(*target, naming);
  if (!fd) return std::unexpected(fmt::format("创建文件失败: {}", os_error_text(fd.error())));
  out.fd = *fd;
  // The file is complete and closed from here on, before the thumbnail encoder is given its path.
  if (int err = fill_new_file(out, target->full_path, bytes); err != 0)
    return std::unexpected(fmt::format("写入文件失败: {}", os_error_text(err)));

  auto result = generate_thumbnail(target->kind, target->full_path, target->file_name, std::string(original_name),
                                   target->folder_name, bytes.size(), target->millis);
  log_info(fmt::format("[save_uploaded_file] 上传成功: file_name={}, relative_path={}", result.file_name,
                       result.relative_path));
  return result;
}

std::expected<UploadResult, std::string> save_uploaded_file_from_path(const AppPaths& paths,
                                                                      std::string_view project_name,
                                                                      std::string_view source_path,
                                                                      const ReadCheck& may_read,
                                                                      const UploadNaming& naming) {
  // A NUL would make every system call see a shorter, other path.
  if (source_path.find('\0') != std::string_view::npos)
    return std::unexpected(fmt::format("源文件不存在: {}", source_path));
  // Checked first, so that a refused path tells nothing about whether it exists. The copy reads
  // the checked canonical path; names come from the path as given.
  auto readable = may_read(fs::path(std::string(source_path)));
  if (!readable) return std::unexpected(fmt::format("复制文件失败: {}", readable.error()));
  const fs::path source = *readable;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(fmt::format("源文件不存在: {}", source_path));
  std::string original_name = last_path_component(source_path);
  // The substitute name carries the extension "bin", so such a source is then refused for its
  // type.
  if (original_name.empty() || !is_valid_utf8(original_name)) original_name = "upload.bin";
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(fmt::format("读取源文件失败: {}", os_error_text(errno)));
  const auto length = static_cast<std::uint64_t>(st.st_size);
  log_info(fmt::format(
      "[save_uploaded_file_from_path] 开始处理: project_name={}, source_path={}, original_name={}, file_size={} bytes",
      project_name, source_path, original_name, length));
  auto target = prepare_upload_target(paths, project_name, original_name, naming);
  if (!target) return std::unexpected(target.error());
  log_info(fmt::format("[save_uploaded_file_from_path] 文件类型: {}", file_type_name(target->kind)));
  // Refuses an oversized source before anything is copied. A length of 0 is let through for now,
  // because a FIFO or device can report 0 and should get the copy's own error.
  if (auto ok = check_file_size_limit(target->kind, length); !ok) return std::unexpected(ok.error());

  // The first call hands out the name prepare_upload_target already drew; each further call draws
  // a new one. `target` is captured by reference so that full_path and millis match the last name
  // handed out, which the steps below depend on.
  bool first = true;
  auto copied = copy_into_new_file(source, target->folder, [&]() -> std::string {
    if (!std::exchange(first, false)) redraw_upload_name(*target, naming);
    return target->file_name;
  });
  if (!copied) return std::unexpected(fmt::format("复制文件失败: {}", os_error(copied.error())));

  // The stored size is what was copied: a source that changed meanwhile never gives a size that
  // lies, and one that grew past the limit is not kept.
  std::error_code ec;
  const std::uint64_t stored = fs::file_size(target->full_path, ec);
  if (ec) {
    fs::remove(target->full_path, ec);
    return std::unexpected(fmt::format("复制文件失败: {}", os_error(ec)));
  }
  // Checked on what was copied: a FIFO or device keeps the copy's own refusal above.
  auto kept = stored != length ? check_file_size_limit(target->kind, stored) : std::expected<void, std::string>();
  // `length` has already passed the limit, so only a different size is tested again. An image that
  // grows from 19 to 21 MiB during the copy is refused here and its copy removed.
  if (kept) kept = check_not_empty(stored);
  if (!kept) {
    fs::remove(target->full_path, ec);
    return std::unexpected(kept.error());
  }

  // Takes the copied size rather than `length`, so the result describes the stored file.
  auto result = generate_thumbnail(target->kind, target->full_path, target->file_name, original_name,
                                   target->folder_name, stored, target->millis);
  log_info(fmt::format("[save_uploaded_file_from_path] 上传成功: file_name={}, relative_path={}", result.file_name,
                       result.relative_path));
  return result;
}

}  // namespace pvq::media
