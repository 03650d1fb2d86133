#pragma once
// The per-exhibit display configuration document: read back from the exhibit row, its four child
// tables and `config_json`, and stored into them again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/db.hpp"
#include "core/json.hpp"

namespace pvq::catalogue {

inline constexpr std::string_view kDefaultHdrMap = "GSG_PRO_STUDIOS_METAL_039.jpg";
inline constexpr std::string_view kPointNotStored = "标注点尚未入库，请先保存完整配置";

// Real configurations nest a handful of levels. Deeper documents would only exhaust the stack of the
// recursive JSON copy and writer: they are refused when saved and count as no document when read.
inline constexpr std::size_t kMaxDocumentDepth = 128;
inline constexpr std::string_view kDocumentTooDeep = "配置文档嵌套层级过深: 最多 128 层";

// ---- Converters of single document values -------------------------------------------------

// A CSS length from a document value (nullptr: the key is missing): numbers get "px", non-blank
// texts are trimmed, anything else is "0px".
std::string css_length_text(const Json* v);
// "video" for the extensions mp4, mov and webm (any case), "image" otherwise.
std::string media_kind_from_path(std::string_view path);

struct ImageRow {
  std::string file_name;
  std::string kind;
  std::string offset_x;
  std::string offset_y;
};
// One element of a gallery list `im`; nothing when the element is skipped.
std::optional<ImageRow> parse_exhibit_image(const Json& element);

Json plus_button_value(const std::optional<std::string>& video, const std::optional<std::string>& mode,
                       const std::optional<std::string>& offset_y);
Json exhibit_image_value(const std::string& file_name, const std::optional<std::string>& kind,
                         const std::optional<std::string>& offset_x, const std::optional<std::string>& offset_y);
std::pair<std::string, Json> plus_button_from_config(const std::string& label, const Json& entry);

// A stored configuration text as a document; nothing when it is not JSON or nests deeper than
// kMaxDocumentDepth.
std::optional<Json> parse_document(std::string_view text);
// Levels of arrays and objects: 0 for a scalar, 1 for {} (counting stops past the limit).
std::size_t document_depth(const Json& doc);

// ---- Table values read from a document (missing or wrong-typed keys give the defaults) -------

struct ExhibitColumns {
  std::string display_name;
  bool title_name = false;
  bool plus_mode = false;
  std::string hdr_map;
  bool sao_enabled = true;
  bool bloom_enabled = true;
  std::string anim_mode;
  std::string intro_text;
  std::string intro_audio;
  std::string intro_mode;
};
ExhibitColumns exhibit_columns_from(const Json& doc, std::string_view hdr_default);

struct AnimRow {
  std::int32_t fps = 30;
  std::int64_t spite_start = 1, spite_end = 50, assemble_start = 51, assemble_end = 100;
  std::int64_t idle_start = 101, idle_end = 200;
};
std::optional<AnimRow> anim_row_from(const Json& doc);

struct PointRow {
  std::string point_key;
  std::string name;
  std::int64_t label_font_size = 13;
  std::string info;
  double screen_pos_x = 0.5;
  double screen_pos_y = 0.5;
  double damping = 0.3;
  double focus_scale = 2.0;
  std::string video;
  std::string video_pos_y;
  std::string audio;
  std::string audio_mode;
  std::string text;
};
// One row per entry of `plus_tpoints`, in key order.
std::vector<PointRow> point_rows_from(const Json& doc);
// labelFontSize: nearest integer (halves away from zero), limited to 6..48.
std::int64_t label_font_size_from(double n);

struct ButtonRow {
  std::string label;
  std::string video;
  std::string mode;
  std::string video_pos_y;
};
std::vector<ButtonRow> button_rows_from(const Json& doc);

// Gallery rows with their position in `im` (skipped elements leave gaps).
std::vector<std::pair<std::int64_t, ImageRow>> image_rows_from(const Json& doc);

// ---- Writing table values (shared by the store and the start-up migration) --------------------

// Store: plain INSERTs with sort_order, after the old rows were deleted. Migrate: INSERT OR REPLACE
// beside existing rows, points and buttons without sort_order.
enum class RowWrite { Store, Migrate };

// With a configuration text the row's config_json and updated_at are written too (store); without,
// only the configuration columns (migration).
db::Result<void> write_exhibit_columns(db::Connection& c, std::int64_t exhibit_id, const ExhibitColumns& cols,
                                       const std::optional<std::string>& config_text);
db::Result<void> write_anim_row(db::Connection& c, std::int64_t exhibit_id, const AnimRow& row);
db::Result<void> write_point_rows(db::Connection& c, std::int64_t exhibit_id, const std::vector<PointRow>& rows,
                                  RowWrite how);
db::Result<void> write_button_rows(db::Connection& c, std::int64_t exhibit_id, const std::vector<ButtonRow>& rows,
                                   RowWrite how);
db::Result<void> write_image_rows(db::Connection& c, std::int64_t exhibit_id,
                                  const std::vector<std::pair<std::int64_t, ImageRow>>& rows, RowWrite how);

// ---- Commands ----------------------------------------------------------------------------------

Answer get_exhibit_config(DbState& db, const AppPaths& paths, std::int64_t exhibit_id);
// Writes the row, config_json and the child rows inside the caller's transaction (no COMMIT).
db::Result<void> store_exhibit_config(db::Connection& c, std::int64_t exhibit_id, const Json& config);
Answer save_exhibit_config(DbState& db, std::int64_t exhibit_id, const Json& config);
Answer save_tpoint_screen_pos(DbState& db, std::int64_t exhibit_id, const std::string& point_key, double x, double y);

}  // namespace pvq::catalogue
