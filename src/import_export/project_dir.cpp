/*
 * Answers the commands that read and set the project directory and read env.json inside it. Each
 * starts with open_project_connection, and the two readers then let resolve_project_dir turn the
 * stored setting into a folder. Setting runs in a fixed order: try the value in a transaction that
 * is rolled back, create the folder if nothing is there, then store the value for good. env.json
 * is parsed with a depth limit, and a refusal for depth is placed by a second scan of the text.
 */
#include "import_export/project_dir.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/db_rows.hpp"
#include "core/text.hpp"
#include "core/io.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "import_export/files.hpp"
#include "import_export/path_compare.hpp"
#include "import_export/walk.hpp"

namespace pvq::import_export {

namespace fs = std::filesystem;

std::expected<ProjectConnection, std::string> open_project_connection(const AppPaths& paths) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  auto conn = db::Connection::open(*data / "pvq.db");
  if (!conn) return std::unexpected(conn.error().message);
  return ProjectConnection{*data, std::move(*conn)};
}

fs::path place_of(std::string_view dir, const fs::path& data_dir) {
  fs::path p{std::string(dir)};
  if (!dir.empty() && dir.front() == '/') return p;
  return data_dir / p;
}

db::Result<void> store_project_dir(db::Connection& c, std::string_view value) {
  // REPLACE writes a whole new row, so columns not named here fall back to their defaults.
  auto r = c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('project_dir', ?1)", value);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> check_setting_resolves(ProjectConnection& pc, std::string_view value,
                                                        const fs::path& place) {
  auto tx = db::Transaction::begin(pc.conn);
  if (!tx) return db::fail(tx.error());
  if (auto r = store_project_dir(pc.conn, value); !r) return db::fail(r.error());
  // The resolver has to read through the same connection, since the row just written is
  // uncommitted and no other connection would see it.
  fs::path resolved = resolve_project_dir(pc.conn, pc.data_dir);
  // `tx` rolls back here: the check never stores anything.
  if (!same_place(resolved, place)) return std::unexpected(std::string(kRefusedProjectDir));
  return {};
}

Answer get_project_directory(const AppPaths& paths) {
  auto pc = open_project_connection(paths);
  if (!pc) return std::unexpected(pc.error());
  std::string text = path_text(resolve_project_dir(pc->conn, pc->data_dir));
  std::replace(text.begin(), text.end(), '\\', '/');
  return OJson(text);
}

Answer set_project_directory(const AppPaths& paths, std::string_view dir) {
  auto pc = open_project_connection(paths);
  if (!pc) return std::unexpected(pc.error());
  fs::path place = place_of(dir, pc->data_dir);
  if (!usable_path(dir)) return std::unexpected("创建目录失败: " + os_error_text(EINVAL));
  // Comes before the folder is made, so a refused value leaves no new folder behind; storing comes
  // last, so a failed creation keeps the old setting.
  if (auto ok = check_setting_resolves(*pc, dir, place); !ok) return std::unexpected(ok.error());
  if (!metadata_readable(place)) {
    std::error_code ec;
    fs::create_directories(place, ec);
    if (ec) return std::unexpected("创建目录失败: " + os_error_text(ec.value()));
  }
  if (auto r = store_project_dir(pc->conn, dir); !r) return db::fail(r.error());
  return OJson(nullptr);
}

namespace {

// Line and column (1-based) of the first opening bracket nested deeper than the limit; the parser
// has already refused the text, this only places the refusal.
std::pair<std::size_t, std::size_t> too_deep_position(std::string_view text) {
  std::size_t line = 1, column = 0, depth = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over: a three-byte character
    // moves the column by one.
    if ((c & 0xC0) != 0x80) ++column;  // columns count characters, not bytes
    if (c == '\n') {
      ++line;
      column = 0;
      continue;
    }
    if (in_string) {
      // The flag keeps an escaped quote from ending the string, so brackets after it still count
      // as text and not as nesting.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > static_cast<std::size_t>(kEnvJsonMaxDepth)) return {line, column};
    } else if (c == ']' || c == '}') {
      if (depth) --depth;
    }
  }
  return {line, column};
}

// Thrown from the parse callback because returning false there would only drop the value and parse
// on. It does not derive from Json::exception, so it needs its own catch.
struct TooDeep {};

}  // namespace

std::expected<Json, std::string> parse_env_json(std::string_view text) {
  if (!is_valid_utf8(text))
    return std::unexpected(std::string("读取 env.json 失败: stream did not contain valid UTF-8"));
  // The reader would skip a byte-order mark; the document's grammar has none.
  if (text.starts_with("\xEF\xBB\xBF"))
    return std::unexpected(
        std::string("解析 env.json 失败: parse error at line 1, column 1: unexpected byte-order mark"));
  try {
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      // The callback sees depth 0 at the outermost bracket, so the 128th nested one arrives with
      // 127 and is refused. too_deep_position counts from 1, which is why its test is > and this
      // one >=.
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= kEnvJsonMaxDepth)
        throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    auto [line, column] = too_deep_position(text);
    return std::unexpected(
        fmt::format("解析 env.json 失败: parse error at line {}, column {}: nesting deeper than {} levels", line,
                    column, kEnvJsonMaxDepth));
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("解析 env.json 失败: ") + e.what());
  }
}

Answer read_env_json(const AppPaths& paths) {
  auto pc = open_project_connection(paths);
  if (!pc) return std::unexpected(pc.error());
  fs::path file = resolve_project_dir(pc->conn, pc->data_dir) / kEnvJsonName;
  // When nothing is found at the path the answer is null; a file that is there but cannot be read
  // or parsed is an error.
  if (!metadata_readable(file)) return OJson(nullptr);
  auto text = read_regular_file(file);
  if (!text) return std::unexpected("读取 env.json 失败: " + os_error_text(text.error().value()));
  auto doc = parse_env_json(*text);
  if (!doc) return std::unexpected(doc.error());
  return to_ordered(*doc);
}

}  // namespace pvq::import_export
