/*
 * Prepares a package for restoring without touching the live data. prepare_package_import refuses
 * to start over an unrestored backup, empties the pending folder and runs stage, which judges the
 * central directory first, then unpacks entry by entry, opens the unpacked database as a trial and
 * writes the manifest last. That order matters: a manifest stands for a complete, flushed staging
 * tree, and any failure in stage removes the whole pending folder again. Entry names go through
 * checked_entry_path both when judged and when unpacked. parse_manifest is the reading side of
 * manifest_text and reports refusals with line and column.
 */
#include "import_export/package_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <iterator>
#include <set>
#include <fmt/format.h>

#include "catalogue/catalogue.hpp"
#include "core/args.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "core/text.hpp"
#include "import_export/files.hpp"
#include "import_export/path_compare.hpp"
#include "import_export/zip_reader.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

namespace {

// The default argument is evaluated at the call, so in "return os_fail()" errno is read before the
// destructors of local descriptors run and could change it.
std::unexpected<std::string> os_fail(int e = errno) { return std::unexpected(os_error_text(e)); }

// Sole owner of a descriptor, with -1 for none; it can be moved but not copied, so no descriptor
// is closed twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  // Swapping hands the old descriptor to the moved-from object, which closes it when it goes out
  // of scope.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<std::uint64_t> statvfs_free(const fs::path& p) {
  struct statvfs s {};
  if (::statvfs(p.c_str(), &s) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

// Opens (creating as needed) the folders of `parts` below `root`, never through a link.
std::expected<Fd, std::string> open_folders(int root, const std::vector<std::string>& parts, std::size_t n) {
  // Working on a duplicate leaves the caller's root open, and with n == 0 the result is still a
  // descriptor that the caller may close.
  Fd dir(::dup(root));
  if (dir.fd < 0) return os_fail();
  for (std::size_t i = 0; i < n; ++i) {
    // EEXIST also comes back when a file or link has the name; the openat below then fails on it
    // because of O_DIRECTORY and O_NOFOLLOW.
    if (::mkdirat(dir.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) return os_fail();
    Fd next(::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return os_fail();
    // The folder just left is now held by `next` and closed at the end of this round, so a deep
    // path doesn't pile up open descriptors.
    dir = std::move(next);
  }
  return dir;
}

// At most one progress record a second while the entries are unpacked.
class Progress {
 public:
  Progress(std::size_t entries, std::uint64_t bytes) : entries_(entries), bytes_(bytes) {}
  void tick(std::size_t n, std::uint64_t b) {
    auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::seconds(1)) return;
    last_ = now;
    log::info(fmt::format("[import_full_package_cmd] 进度: entries={}/{}, bytes={}/{}", n, entries_, b, bytes_),
              "app_lib::import_export");
  }

 private:
  std::size_t entries_;
  std::uint64_t bytes_;
  // Starts at construction, so an unpacking that takes less than a second logs no progress.
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

bool is_folder_entry(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// Everything that can be judged from the central directory, before anything is written: names,
// duplicates, ratios, the two items every package holds, and the room the whole takes.
std::expected<std::uint64_t, std::string> check_entries(const ZipReader& zip, const fs::path& data_dir,
                                                        const ImportLimits& limits) {
  std::uint64_t total = 0;
  std::set<std::vector<std::string>> files;
  bool has_site = false, has_db = false;
  for (const auto& e : zip.entries()) {
    auto parts = checked_entry_path(e.name);
    if (!parts) return std::unexpected(parts.error());
    bool folder = is_folder_entry(e.name);
    if (!folder) {
      if (parts->empty()) return std::unexpected("非法压缩包路径: " + e.name);
      // The last one would silently win over content the package also carries.
      if (!files.insert(*parts).second) return std::unexpected("压缩包中有重复的文件: " + e.name);
    }
    // A plain file named "sitepack" doesn't count: it takes a folder entry such as "sitepack/" or
    // something below it such as "sitepack/a.png".
    if (!parts->empty() && (*parts)[0] == "sitepack" && (folder || parts->size() > 1)) has_site = true;
    if (!folder && *parts == std::vector<std::string>{"pvq.db"}) has_db = true;
    // The sum sticks at UINT64_MAX instead of wrapping, since a wrapped total would look small and
    // pass the room check.
    total = e.size > UINT64_MAX - total ? UINT64_MAX : total + e.size;
    // Dividing the size avoids overflow in a product. With a ratio of 2000, an entry of 4,000,000
    // bytes gives 2000, so 1999 compressed bytes are refused and 2000 are accepted.
    if (e.size > limits.ratio_floor && e.size / limits.max_ratio > e.compressed_size)
      return std::unexpected("压缩包条目压缩比异常: " + e.name);
  }
  if (!has_site) return std::unexpected("导入包缺少 sitepack 目录");
  if (!has_db) return std::unexpected("导入包缺少 pvq.db 文件");
  // When the free space can't be determined, the room check is skipped and the import goes on.
  auto free_bytes = limits.free_bytes ? limits.free_bytes(data_dir) : statvfs_free(data_dir);
  // The first comparison guards the subtraction against unsigned wrap. With the default reserve of
  // 1 GiB, a total of 3 GiB needs at least 4 GiB free.
  if (free_bytes && (total > *free_bytes || *free_bytes - total < limits.reserve_bytes))
    return std::unexpected(fmt::format("导入包解压后需要 {} 字节，磁盘空间不足", total));
  return total;
}

// `bytes` runs on across entries, because the progress record compares it with the total of the
// whole package; `index` counts from 1.
std::expected<void, std::string> unpack_entry(const ZipReader& zip, const ZipEntry& e, int staging,
                                              std::uint64_t& bytes, Progress& progress, std::size_t index) {
  auto parts = checked_entry_path(e.name);
  if (!parts) return std::unexpected(parts.error());
  if (is_folder_entry(e.name)) {
    auto made = open_folders(staging, *parts, parts->size());
    if (!made) return std::unexpected(made.error());
    return {};
  }
  if (parts->empty()) return std::unexpected("非法压缩包路径: " + e.name);
  auto parent = open_folders(staging, *parts, parts->size() - 1);
  if (!parent) return std::unexpected(parent.error());
  // Whatever the entry's mode says (a link included), only a regular file is made.
  Fd out(::openat(parent->fd, parts->back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.fd < 0) return os_fail();
  return zip.extract(e, [&](std::string_view data) -> std::expected<void, std::string> {
    if (!write_all(out.fd, data)) return os_fail();
    bytes += data.size();
    progress.tick(index, bytes);
    return {};
  });
}

// Written under a temporary name, synced and then renamed, so a reader finds either no manifest or
// a whole one. The folder is synced last to make the rename itself durable.
std::expected<void, std::string> write_manifest(const fs::path& pending, const PendingImportManifest& m) {
  fs::path target = pending / kManifestName;
  fs::path temp = pending / temp_name(target);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.fd < 0) return os_fail();
  if (!write_all(fd.fd, manifest_text(m)) || ::fsync(fd.fd) != 0) return os_fail();
  if (::rename(temp.c_str(), target.c_str()) != 0) return os_fail();
  if (auto r = sync_directory(pending); !r) return os_fail(r.error().value());
  return {};
}

// The caller must have created `pending`, and cleans it up when this fails part way. Returns the
// preparation time that was written to the manifest.
std::expected<std::string, std::string> stage(const fs::path& package, const fs::path& data_dir,
                                              const fs::path& pending, const fs::path& staging,
                                              const ImportLimits& limits) {
  Fd pkg(::open(package.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (pkg.fd < 0) return os_fail();
  auto zip = ZipReader::open(pkg.fd);
  if (!zip) return std::unexpected(zip.error());
  auto total = check_entries(*zip, data_dir, limits);
  if (!total) return std::unexpected(total.error());
  // Comes after the checks, so a package refused from its directory alone leaves nothing unpacked.
  if (auto r = remove_path_if_exists(staging); !r) return os_fail(r.error().value());
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return os_fail(ec.value());

  Fd root(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) return os_fail();
  Progress progress(zip->entries().size(), *total);
  std::uint64_t bytes = 0;
  std::size_t index = 0;
  for (const auto& e : zip->entries())
    if (auto r = unpack_entry(*zip, e, root.fd, bytes, progress, ++index); !r) return std::unexpected(r.error());

  if (auto r = validate_package_dir(staging); !r) return std::unexpected(r.error());
  // The next start opens this database as the live one: a package that it cannot open is refused now.
  if (auto c = init_database(staging / "pvq.db", catalogue::data_migrations()); !c)
    return std::unexpected("导入包中的 pvq.db 无法使用: " + c.error().message);
  // Flushed before the manifest is written; otherwise a power cut could leave a manifest that
  // names files whose content never reached the disk.
  if (auto r = sync_file_system(staging); !r) return os_fail(r.error().value());
  std::string prepared_at = rfc3339_local(std::chrono::system_clock::now());
  PendingImportManifest m{path_text(package), path_text(staging), prepared_at};
  if (auto r = write_manifest(pending, m); !r) return std::unexpected(r.error());
  return prepared_at;
}

}  // namespace

bool folder_has_entries(const fs::path& dir) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a link to a folder gives false here.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return false;
  fs::directory_iterator it(dir, ec);
  return ec || it != fs::directory_iterator();  // an unreadable backup counts as holding data
}

std::expected<void, std::string> validate_package_dir(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir / "sitepack", ec)) return std::unexpected("导入包缺少 sitepack 目录");
  if (!fs::is_regular_file(dir / "pvq.db", ec)) return std::unexpected("导入包缺少 pvq.db 文件");
  return {};
}

std::expected<void, std::error_code> remove_path_if_exists(const fs::path& p) {
  if (!usable_path(p.native())) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  std::error_code ec;
  // stat follows a link, but remove_all doesn't: for a link to a folder, the link goes and the
  // folder it points to stays.
  if (S_ISDIR(st.st_mode))
    fs::remove_all(p, ec);
  else
    fs::remove(p, ec);
  if (ec) return std::unexpected(ec);
  return {};
}

// Both slashes separate components. "a/./b/../c" gives {a, c}, while "a/../../x" is refused
// because the second ".." finds nothing left to pop. An empty name or "a/.." gives no components,
// which callers must refuse for a file.
std::expected<std::vector<std::string>, std::string> checked_entry_path(std::string_view name) {
  auto refuse = [&] { return std::unexpected("非法压缩包路径: " + std::string(name)); };
  if (name.find('\0') != std::string_view::npos) return refuse();
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return refuse();
  // Refuses names that begin with a drive letter, such as "C:x".
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return refuse();
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last component is taken without a trailing separator.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    std::string_view part = name.substr(start, i - start);
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return refuse();
      parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }
  return parts;
}

// Put together by hand to fix key order and spacing; dump_lenient is left with the quoting of each
// value.
std::string manifest_text(const PendingImportManifest& m) {
  return "{\n  \"package_path\": " + dump_lenient(Json(m.package_path)) +
         ",\n  \"staging_dir\": " + dump_lenient(Json(m.staging_dir)) +
         ",\n  \"prepared_at\": " + dump_lenient(Json(m.prepared_at)) + "\n}";
}

namespace {

// Walks the manifest text and counts the bytes the parser has taken, so that a refusal found
// once the text is parsed can still say where it is.
struct CountingChars {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;
  const char* at = nullptr;
  // Shared by all copies of the iterator, so bytes taken by the parser's own copy show up in the
  // caller's counter.
  std::size_t* taken = nullptr;
  reference operator*() const { return *at; }
  CountingChars& operator++() {
    ++at;
    ++*taken;
    return *this;
  }
  CountingChars operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingChars& o) const { return at == o.at; }
};

// "<what> at line L column C", C counting the bytes of line L up to and including the offset's last.
std::string at_position(std::string_view what, std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < end; ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return fmt::format("{} at line {} column {}", what, line, end - line_start);
}

}  // namespace

std::expected<PendingImportManifest, std::string> parse_manifest(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kKeys = {"package_path", "staging_dir", "prepared_at"};
  std::size_t taken = 0;
  // A key given twice is refused (the parser alone would keep the last one).
  std::string duplicate;
  std::size_t duplicate_at = 0;
  // One key list for each object still open, so the same key in two different objects is no
  // duplicate.
  std::vector<std::vector<std::string>> seen;
  // Where the top-level value ends, and where each top-level member's value does (first one only).
  std::size_t top_end = 0;
  std::string member;
  std::vector<std::pair<std::string, std::size_t>> member_ends;
  auto value_end = [&](const Json& parsed) {
    // A number is only known to end once the byte after it has been taken.
    bool number_tail = parsed.is_number() && taken > 0 && taken <= text.size() &&
                       std::string_view("0123456789+-.eE").find(text[taken - 1]) == std::string_view::npos;
    // In `{"a":1,"b":2}` the parser has taken 7 bytes when it reports the 1, comma included, so
    // the value ends at 6. A number that ends the text has no such extra byte.
    return number_tail ? taken - 1 : taken;
  };
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    if (event == E::object_start) seen.emplace_back();
    if (event == E::object_end) seen.pop_back();
    if (event == E::key && !seen.empty()) {
      auto key = parsed.get<std::string>();
      auto& keys = seen.back();
      if (duplicate.empty() && std::find(keys.begin(), keys.end(), key) != keys.end()) {
        duplicate = key;
        // The offset just behind the closing quote of the repeated key.
        duplicate_at = taken;
      }
      if (depth == 1) member = key;
      keys.push_back(std::move(key));
    }
    bool ended = event == E::value || event == E::object_end || event == E::array_end;
    if (ended && depth == 0) top_end = value_end(parsed);
    // Values nested deeper have a greater depth and leave `member` alone. In a top-level array the
    // name stays empty, and the ends are found by index instead.
    if (ended && depth == 1) member_ends.emplace_back(std::exchange(member, std::string()), value_end(parsed));
    return true;
  };
  // The parser would skip a byte-order mark; the manifest never has one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  Json v;
  try {
    CountingChars first{text.data(), &taken}, last{text.data() + text.size(), &taken};
    // The callback returns true throughout, so nothing is dropped from the result. The last two
    // arguments turn exceptions on and leave comments in the text a syntax error.
    v = Json::parse(first, last, watch, true, false);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));  // the parser's text names line and column
  }
  auto fail = [&](std::string_view what, std::size_t end) { return std::unexpected(at_position(what, text, end)); };
  // Reached only by text that parses, so a syntax error takes precedence over a duplicate key.
  if (!duplicate.empty()) return fail(fmt::format("duplicate field `{}`", duplicate), duplicate_at);
  std::array<std::string, 3> values;
  if (v.is_object()) {
    // All keys are looked for before any value is read, so a missing field is reported ahead of a
    // value of the wrong type.
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (!v.contains(std::string(kKeys[i]))) return fail(fmt::format("missing field `{}`", kKeys[i]), top_end);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto s = read_string(v.at(std::string(kKeys[i])));
      if (!s) {
        auto at =
            std::find_if(member_ends.begin(), member_ends.end(), [&](const auto& m) { return m.first == kKeys[i]; });
        return fail(s.error(), at == member_ends.end() ? top_end : at->second);
      }
      values[i] = std::move(*s);
    }
  } else if (v.is_array()) {
    if (v.size() != 3)
      return fail(fmt::format("invalid length {}, expected struct PendingImportManifest with 3 elements", v.size()),
                  top_end);
    for (std::size_t i = 0; i < 3; ++i) {
      auto s = read_string(v[i]);
      if (!s) return fail(s.error(), i < member_ends.size() ? member_ends[i].second : top_end);
      values[i] = std::move(*s);
    }
  } else {
    return fail(invalid_type(v, "struct PendingImportManifest"), top_end);
  }
  return PendingImportManifest{values[0], values[1], values[2]};
}

std::expected<PreparedImport, std::string> prepare_package_import(const fs::path& package, const fs::path& data_dir,
                                                                  const ImportLimits& limits) {
  fs::path pending = data_dir / kPendingDir;
  fs::path backup = pending / kBackupDir;
  // A backup left by a failed undo holds the only copy of earlier data.
  if (folder_has_entries(backup)) return std::unexpected("存在未恢复的导入备份: " + path_text(backup));
  // Clears what an earlier preparation left, its manifest included, so a new import replaces one
  // still waiting for a restart.
  if (auto r = remove_path_if_exists(pending); !r) return os_fail(r.error().value());
  std::error_code ec;
  fs::create_directories(pending, ec);
  if (ec) return os_fail(ec.value());
  auto staged = stage(package, data_dir, pending, pending / kStagingDir, limits);
  // Without this removal, a half-unpacked tree would stay on the disk. The removal's own error is
  // dropped in favour of the one that stopped the import.
  if (!staged) {
    (void)remove_path_if_exists(pending);
    return std::unexpected(staged.error());
  }
  return PreparedImport{std::string(kImportReady), *staged};
}

Answer import_full_package_cmd(const AppPaths& paths, const std::string& package_path) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  auto r = prepare_package_import(fs::path(package_path), *data);
  if (!r) return std::unexpected(r.error());
  log::info("[import_full_package_cmd] 完整包已准备完成: " + package_path);
  Json out = {
      {"message", r->message}, {"package_path", package_path}, {"prepared_at", r->prepared_at}, {"success", true}};
  return to_ordered(out);
}

}  // namespace pvq::import_export
