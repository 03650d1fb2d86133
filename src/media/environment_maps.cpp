/*
 * Combines a fixed set of built-in environment maps with imported ones, which exist as files in a
 * data folder and as rows in environment_maps. Listing builds the built-in entries in memory and
 * appends the rows; the plain path list is cut from the same JSON. An upload checks the source,
 * copies it under a generated name and only then locks the database to insert the row. A delete
 * resolves the stored path, removes the row, then the file. The folder on disk and the web path
 * prefix must change together, because a row keeps only the web form.
 */
#include "media/environment_maps.hpp"

#include "catalogue/media_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "media/environment_files.hpp"
#include "media/file_upload.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

// Absent optionals become null instead of being left out, so the object has the same keys for
// built-in and imported maps. A built-in entry has null for id, created_at, file_size and
// original_name.
OJson to_json(const EnvironmentMap& m) {
  OJson o = OJson::object();
  o["id"] = m.id ? OJson(*m.id) : OJson(nullptr);
  o["name"] = m.name;
  // get_hdri_list reads this key back from the finished object, so renaming it here breaks that
  // command too.
  o["file_path"] = m.file_path;
  o["source"] = m.source;
  o["format"] = m.format;
  o["sort_order"] = m.sort_order;
  o["built_in"] = m.built_in;
  o["created_at"] = m.created_at ? OJson(*m.created_at) : OJson(nullptr);
  o["file_size"] = m.file_size ? OJson(*m.file_size) : OJson(nullptr);
  o["original_name"] = m.original_name ? OJson(*m.original_name) : OJson(nullptr);
  return o;
}

// Numbers start at 1 and are padded to three digits, while sort_order starts at 0: n = 7 gives
// "Metal 007" with sort_order 6. There is no range check; the listing loop supplies valid numbers.
EnvironmentMap builtin_environment_map(int n) {
  EnvironmentMap m;
  m.name = fmt::format("Metal {:03}", n);
  m.file_path = fmt::format("HDRIs/GSG_PRO_STUDIOS_METAL_{:03}.jpg", n);
  m.source = "builtin";
  m.format = "jpg";
  m.sort_order = n - 1;
  m.built_in = true;
  return m;
}

namespace {

// Our own folder of imported maps below the data directory.
fs::path maps_folder(const fs::path& data) { return data / "sitepack" / ".environment_maps"; }

}  // namespace

// "/a/Sky.EXR" gives "exr". ".hdr" has no extension by split_file_name's rule and "a." has an
// empty one, so both end in the fallback.
std::string environment_map_format(std::string_view path) {
  auto ext = split_file_name(last_path_component(path)).extension;
  if (!ext || ext->empty() || !is_valid_utf8(*ext)) return "hdr";
  return ascii_lower(*ext);
}

// Expects the extension without its dot: "HDR" passes, ".hdr" does not.
bool is_supported_environment_format(std::string_view ext) {
  auto e = ascii_lower(ext);
  return e == "hdr" || e == "exr" || e == "jpg" || e == "jpeg" || e == "png";
}

// An existing folder is no error for create_directories, so calling this before each upload is
// fine. The delete uses maps_folder directly and so never creates the folder.
std::expected<fs::path, std::string> environment_maps_dir(const AppPaths& paths) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  fs::path dir = maps_folder(*data);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("创建环境光目录失败: " + ec.message());
  return dir;
}

// Only the extension of the source name survives: "Sky.HDR" at millisecond 1700000000000 with
// random number 513 becomes "env_1700000000000_513.hdr". Unlike environment_map_format, a missing
// extension is an error here, with no fallback.
std::expected<std::string, std::string> environment_map_file_name(std::string_view source_file_name) {
  auto ext = split_file_name(source_file_name).extension;
  if (!ext || !is_valid_utf8(*ext)) return std::unexpected("环境光贴图缺少扩展名");
  return fmt::format("env_{}_{}.{}", unix_millis(), random_u16(), ascii_lower(*ext));
}

// A name that is blank after trimming counts as not given. Then the trimmed stem is used, so
// "Studio .hdr" gives "Studio", and the fixed text comes last.
std::string environment_map_display_name(const std::optional<std::string>& name, std::string_view source_file_name) {
  if (name) {
    auto t = trim_ws(*name);
    if (!t.empty()) return std::string(t);
  }
  auto stem = trim_ws(split_file_name(source_file_name).stem);
  if (!stem.empty()) return std::string(stem);
  return "环境光贴图";
}

// Builds the text stored in file_path and handed to the page: "env_1_2.hdr" becomes
// "/sitepack/.environment_maps/env_1_2.hdr".
std::string environment_map_web_path(std::string_view stored_file_name) {
  std::string p = "/sitepack/.environment_maps/" + std::string(stored_file_name);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// Local time, not UTC. The text takes 19 characters plus the terminator, well within the buffer,
// and localtime_r fills our own tm where localtime would use a shared one.
std::string now_timestamp_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// MAX over an empty table is NULL, which COALESCE turns into -1, so the first import gets 0; with
// a highest value of 7 the next gets 8. The caller must hold the database lock until its insert,
// or two uploads could take the same number.
std::expected<std::int32_t, std::string> next_environment_map_sort_order(db::Connection& c) {
  auto row = c.query_row("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM environment_maps");
  if (!row) return std::unexpected(row.error().message);
  auto v = row->i32(0);
  if (!v) return std::unexpected(v.error().message);
  return *v;
}

std::expected<std::vector<EnvironmentMap>, std::string> list_environment_maps(db::Connection& c) {
  std::vector<EnvironmentMap> out;
  out.reserve(kBuiltinEnvironmentMapCount);
  // Built-in maps come first whatever the imported rows' sort_order, which counts from 0 on its
  // own; the two groups are not merged by that value.
  for (int n = 1; n <= kBuiltinEnvironmentMapCount; ++n) out.push_back(builtin_environment_map(n));
  auto st = c.prepare(
      "SELECT id, name, original_name, file_path, file_size, sort_order, created_at FROM environment_maps "
      "ORDER BY sort_order, id");
  if (!st) return std::unexpected(st.error().message);
  while (true) {
    auto has = st->step();
    if (!has) return std::unexpected(has.error().message);
    if (!*has) break;
    EnvironmentMap m;
    // The columns are read by position, so these indexes must follow the order of the SELECT list
    // above.
    auto id = st->i64(0);
    auto name = st->text(1);
    auto original = st->opt_text(2);
    auto path = st->text(3);
    auto size = st->opt_i64(4);
    auto order = st->opt_i32(5);
    auto created = st->opt_text(6);
    for (const db::Error* e :
         {id ? nullptr : &id.error(), name ? nullptr : &name.error(), original ? nullptr : &original.error(),
          path ? nullptr : &path.error(), size ? nullptr : &size.error(), order ? nullptr : &order.error(),
          created ? nullptr : &created.error()})
      if (e) return std::unexpected(e->message);
    m.id = *id;
    m.name = *name;
    m.file_path = *path;
    m.source = "custom";
    m.format = environment_map_format(m.file_path);
    // A NULL sort_order is accepted and shown as 0, while a column of the wrong kind has already
    // ended the listing with its error.
    m.sort_order = order->value_or(0);
    m.built_in = false;
    m.created_at = *created;
    m.file_size = *size;
    m.original_name = *original;
    out.push_back(std::move(m));
  }
  return out;
}

Answer get_environment_maps(DbState& db) {
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto list = list_environment_maps(lock->conn());
  if (!list) return std::unexpected(list.error());
  OJson out = OJson::array();
  for (const auto& m : *list) out.push_back(to_json(m));
  return out;
}

// Keeps the order of get_environment_maps, built-in paths first, and passes its error on
// unchanged.
Answer get_hdri_list(DbState& db) {
  auto maps = get_environment_maps(db);
  if (!maps) return maps;
  OJson out = OJson::array();
  for (const auto& m : maps->json()) out.push_back(m["file_path"]);
  return out;
}

std::expected<EnvironmentMap, std::string> upload_environment_map_from_path(DbState& db, const AppPaths& paths,
                                                                            const ReadCheck& may_read,
                                                                            const std::string& source_path,
                                                                            const std::optional<std::string>& name) {
  // Checked first, so that a refused path tells nothing about whether it exists.
  auto readable = may_read(source_path);
  // The check's answer is also the path that is copied below, so the copy must use it and not
  // source_path.
  if (!readable) return std::unexpected("复制环境光文件失败: " + readable.error());
  struct stat st {};
  if (::stat(source_path.c_str(), &st) != 0) return std::unexpected("源文件不存在: " + source_path);

  // A name that is empty or not UTF-8 cannot be stored as text, so a neutral one stands in. The
  // format and the stored extension are then "hdr" as well.
  std::string source_name = last_path_component(source_path);
  if (source_name.empty() || !is_valid_utf8(source_name)) source_name = "environment.hdr";

  std::string format = environment_map_format(source_name);
  if (!is_supported_environment_format(format))
    return std::unexpected("仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图");

  std::error_code ec;
  auto size = fs::file_size(source_path, ec);
  if (ec) return std::unexpected("读取环境光文件失败: " + ec.message());
  // Exactly 134217728 bytes is still accepted; one more is refused. The test comes before the
  // folder is created or anything is copied.
  if (size > kEnvironmentMapMaxBytes) return std::unexpected("环境光文件过大，当前限制 128 MB");

  auto dir = environment_maps_dir(paths);
  if (!dir) return std::unexpected(dir.error());
  // Made before the copy so that a missing extension gets its own message. A file called ".hdr"
  // passes the format check through the fallback and is stopped here.
  auto first_name = environment_map_file_name(source_name);
  if (!first_name) return std::unexpected(first_name.error());

  // The name already made serves the first attempt; copy_into_new_file calls the lambda again only
  // when that name is taken.
  bool first = true;
  auto copied = copy_into_new_file(*readable, *dir, [&]() -> std::string {
    if (first) {
      first = false;
      return *first_name;
    }
    // Dereferenced without a check: failure depends only on source_name, which has not changed
    // since the first call succeeded.
    return *environment_map_file_name(source_name);
  });
  if (!copied) return std::unexpected("复制环境光文件失败: " + copied.error().message());

  EnvironmentMap m;
  m.name = environment_map_display_name(name, source_name);
  m.file_path = environment_map_web_path(*copied);
  m.source = "custom";
  m.format = format;
  m.built_in = false;
  m.created_at = now_timestamp_text();
  m.file_size = static_cast<std::int64_t>(size);
  m.original_name = source_name;

  // Locked only now, so a long copy does not keep other commands from the database. The lock then
  // stays held through the sort order, the insert and the row id.
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto& c = lock->conn();
  auto order = next_environment_map_sort_order(c);
  if (!order) return std::unexpected(order.error());
  m.sort_order = *order;
  auto ins = c.execute(
      "INSERT INTO environment_maps (name, original_name, file_path, file_size, sort_order, created_at) VALUES "
      "(?1, ?2, ?3, ?4, ?5, ?6)",
      m.name, m.original_name, m.file_path, *m.file_size, static_cast<std::int64_t>(m.sort_order), m.created_at);
  if (!ins) return std::unexpected("保存环境光记录失败: " + ins.error().message);
  // Must be read under the same lock, or another insert on this connection could change it.
  m.id = c.last_insert_rowid();
  return m;
}

Answer delete_environment_map(DbState& db, const AppPaths& paths, std::int64_t id) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  auto lock = db.lock();
  if (!lock) return std::unexpected(lock.error());
  auto& c = lock->conn();
  auto row = c.query_row("SELECT file_path FROM environment_maps WHERE id = ?1", id);
  if (!row) {
    if (db::is_no_rows(row.error())) return std::unexpected("环境光记录不存在");
    return std::unexpected(row.error().message);
  }
  auto stored = row->text(0);
  if (!stored) return std::unexpected(stored.error().message);
  // Resolved while the row still exists, on the connection already locked. Without a result, only
  // the row is deleted.
  auto resolved = catalogue::resolve_media_path(c, *data, *stored);
  std::optional<fs::path> local;
  if (resolved) local = fs::path(*resolved);
  row = db::Result<db::Statement>();  // finish the read before writing

  if (auto r = c.execute("DELETE FROM environment_maps WHERE id = ?1", id); !r)
    return std::unexpected(r.error().message);

  if (local) {
    std::error_code ec;
    // symlink_status does not follow a link, so the type tested below is that of the entry itself.
    // A link inside the folder is refused as not regular, and its target stays untouched.
    auto status = fs::symlink_status(*local, ec);
    if (!ec && fs::exists(status)) {
      // A stored path from an imported database may point anywhere: only our own folder's files go.
      if (!lies_inside(*local, maps_folder(*data))) {
        // Still answers success: the record is gone as asked, and the foreign file is merely
        // logged.
        log::warn(fmt::format("[delete_environment_map] 文件不在环境光目录中，未删除: {}", log::quoted(*local)));
        return OJson(nullptr);
      }
      // Only a map's file goes: a folder (or any other kind of entry) the row names stays.
      if (status.type() == fs::file_type::directory)
        ec = std::make_error_code(std::errc::is_a_directory);
      else if (status.type() != fs::file_type::regular)
        ec = std::make_error_code(std::errc::operation_not_permitted);
      else
        fs::remove(*local, ec);
      // A file that vanished in the meantime counts as deleted. Other errors are reported, though
      // the row has already been removed by then.
      if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected("删除环境光文件失败: " + ec.message());
    }
  }
  return OJson(nullptr);
}

// Binds command names and argument keys to the functions above. The upload, which may copy a large
// file, is registered as a Task, the other commands as Sync.
void register_environment_map_commands(CommandTable& t) {
  t.add_db("get_environment_maps", CommandKind::Sync,
           [](CommandContext&, DbState& db, const ArgReader&) -> Answer { return get_environment_maps(db); });
  t.add_db("get_hdri_list", CommandKind::Sync,
           [](CommandContext&, DbState& db, const ArgReader&) -> Answer { return get_hdri_list(db); });
  t.add_db("upload_environment_map_from_path", CommandKind::Task,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
             PVQ_TAKE(source, a.text("sourcePath"));
             PVQ_TAKE(name, a.opt_text("name"));
             PVQ_TAKE(m, upload_environment_map_from_path(db, ctx.paths(), ctx.page_reads(), source, name));
             // The upload returns the map itself, so it is turned into JSON here; the other bodies
             // already return an Answer.
             return to_json(m);
           });
  t.add_db("delete_environment_map", CommandKind::Sync,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
             PVQ_TAKE(id, a.i64("id"));
             return delete_environment_map(db, ctx.paths(), id);
           });
}

}  // namespace pvq::media
