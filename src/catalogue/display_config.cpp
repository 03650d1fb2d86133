/*
 * Converts an exhibit's display settings between one JSON document, kept as text in
 * exhibits.config_json, and the columns and child tables that hold the same values for animation,
 * points, buttons and images. Reading starts from the stored document and lays the row's columns
 * and the table rows over it, so the tables win and the document supplies the rest. Saving runs
 * the other way: rows are derived from the document and then written. The commands take the state
 * lock before they touch the database, and the two that write make their changes in one
 * transaction.
 */
#include "catalogue/display_config.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <cmath>

#include "catalogue/exhibits.hpp"
#include "catalogue/media_paths.hpp"
#include "core/args.hpp"
#include "core/db_rows.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace pvq::catalogue {

namespace {

// Accepts null and non-objects and answers null for them, so lookups can be chained, as in
// member(member(p, "videoPos"), "y"), without a check at each level. The result points into the
// document and lasts only as long as that member does.
const Json* member(const Json* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

std::string text_or(const Json* v, std::string_view key, std::string_view def) {
  const Json* m = member(v, key);
  return m && m->is_string() ? m->get<std::string>() : std::string(def);
}

bool flag_or(const Json* v, std::string_view key, bool def) {
  const Json* m = member(v, key);
  return m && m->is_boolean() ? m->get<bool>() : def;
}

// Whole numbers written as floats do not count: 30 gives 30, but 30.0 gives nothing and the
// caller's default applies. Unsigned values above INT64_MAX also give nothing, since the cast
// would turn them negative.
std::optional<std::int64_t> integer_of(const Json* m) {
  if (!m) return std::nullopt;
  if (m->is_number_integer() && !m->is_number_unsigned()) return m->get<std::int64_t>();
  if (m->is_number_unsigned() && m->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(m->get<std::uint64_t>());
  return std::nullopt;
}

double number_or(const Json* v, std::string_view key, double def) {
  const Json* m = member(v, key);
  return m && m->is_number() ? m->get<double>() : def;
}

std::string trimmed(std::string_view s) { return std::string(trim_ws(s)); }

std::optional<std::string> known_kind(const std::optional<std::string>& kind) {
  if (!kind) return std::nullopt;
  std::string k = ascii_lower(trimmed(*kind));
  if (k == "image" || k == "video") return k;
  return std::nullopt;
}

Json opt_value(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

// ---- Converters ---------------------------------------------------------------------------------

std::string css_length_text(const Json* v) {
  if (!v) return "0px";
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // reading one above INT64_MAX as int64 would make it negative.
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>()) + "px";
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>()) + "px";
  if (v->is_number_float()) return float_text(v->get<double>()) + "px";
  // A string is kept as written apart from outer blanks, with or without a unit: the number 12
  // gives 12px, but the string "12" stays 12. Null, blank strings and other types end as 0px.
  if (v->is_string()) {
    std::string t = trimmed(v->get_ref<const std::string&>());
    if (!t.empty()) return t;
  }
  return "0px";
}

std::string media_kind_from_path(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  if (name == "..") return "image";
  auto dot = name.rfind('.');
  // A leading dot belongs to the name and starts no extension, so .mp4 counts as an image while
  // a/clip.MP4 counts as a video.
  if (dot == std::string_view::npos || dot == 0) return "image";
  std::string ext = ascii_lower(name.substr(dot + 1));
  return (ext == "mp4" || ext == "mov" || ext == "webm") ? "video" : "image";
}

std::optional<ImageRow> parse_exhibit_image(const Json& e) {
  if (e.is_string()) {
    std::string file = trimmed(e.get_ref<const std::string&>());
    if (file.empty()) return std::nullopt;
    std::string kind = media_kind_from_path(file);
    return ImageRow{std::move(file), std::move(kind), "0px", "0px"};
  }
  if (!e.is_object()) return std::nullopt;
  const Json* p = member(&e, "path");
  // file_name is looked up only when path is absent. A path that is there but is not a string
  // rejects the entry, even if file_name holds a string.
  if (!p) p = member(&e, "file_name");
  if (!p || !p->is_string()) return std::nullopt;
  std::string file = trimmed(p->get_ref<const std::string&>());
  if (file.empty()) return std::nullopt;
  const Json* type = member(&e, "type");
  // An absent or unknown type, such as "audio", falls back to the extension of the file, so an
  // accepted entry ends up as image or video.
  std::optional<std::string> kind = type && type->is_string() ? known_kind(type->get<std::string>()) : std::nullopt;
  std::string k = kind ? *kind : media_kind_from_path(file);
  const Json* viewer = member(&e, "viewerPos");
  std::string y = css_length_text(viewer && viewer->is_object() ? member(viewer, "y") : nullptr);
  return ImageRow{std::move(file), std::move(k), "0px", std::move(y)};
}

namespace {

// A button's or a gallery item's values after the trimming and default rules; the document form
// and the answer's text are both written from these.
struct ButtonFields {
  std::optional<std::string> video;
  std::string mode;
  std::string y;
};

// Blank and missing are treated alike for mode and offset: a mode of two spaces gives once. video
// is passed through untouched, so no video stays distinct from an empty one.
ButtonFields button_fields(const std::optional<std::string>& video, const std::optional<std::string>& mode,
                           const std::optional<std::string>& offset_y) {
  std::string m = mode ? trimmed(*mode) : std::string();
  std::string y = offset_y ? trimmed(*offset_y) : std::string();
  return {video, m.empty() ? std::string("once") : std::move(m), y.empty() ? std::string("0px") : std::move(y)};
}

struct ImageFields {
  std::string path;
  std::string type;
  std::string y;
};

ImageFields image_fields(const std::string& file_name, const std::optional<std::string>& kind,
                         const std::optional<std::string>& offset_y) {
  auto k = known_kind(kind);
  std::string y = offset_y ? trimmed(*offset_y) : std::string();
  return {file_name, k ? *k : media_kind_from_path(file_name), y.empty() ? std::string("0px") : std::move(y)};
}

// Keys in byte order, as the document's objects list them.
void write_button(JsonWriter& w, const ButtonFields& b) {
  w.begin_object().field("mode", b.mode).field("video", b.video);
  w.key("videoPos").begin_object().field("y", b.y).end_object();
  w.end_object();
}

void write_image(JsonWriter& w, const ImageFields& i) {
  w.begin_object().field("path", i.path).field("type", i.type);
  w.key("viewerPos").begin_object().field("y", i.y).end_object();
  w.end_object();
}

}  // namespace

// Builds the same object as write_button, but as a Json value. Both forms take their values from
// button_fields, so a default changed there reaches both.
Json plus_button_value(const std::optional<std::string>& video, const std::optional<std::string>& mode,
                       const std::optional<std::string>& offset_y) {
  ButtonFields f = button_fields(video, mode, offset_y);
  Json b = Json::object();
  b["video"] = opt_value(f.video);
  b["mode"] = std::move(f.mode);
  b["videoPos"] = Json{{"y", std::move(f.y)}};
  return b;
}

Json exhibit_image_value(const std::string& file_name, const std::optional<std::string>& kind,
                         const std::optional<std::string>&, const std::optional<std::string>& offset_y) {
  ImageFields f = image_fields(file_name, kind, offset_y);
  Json img = Json::object();
  img["path"] = std::move(f.path);
  img["type"] = std::move(f.type);
  img["viewerPos"] = Json{{"y", std::move(f.y)}};
  return img;
}

std::pair<std::string, Json> plus_button_from_config(const std::string& label, const Json& entry) {
  const Json* video = member(&entry, "video");
  const Json* mode = member(&entry, "mode");
  const Json* pos = member(&entry, "videoPos");
  std::optional<std::string> offset;
  if (pos && pos->is_object()) offset = css_length_text(member(pos, "y"));
  return {label, plus_button_value(
                     video && video->is_string() ? std::optional(video->get<std::string>()) : std::nullopt,
                     mode && mode->is_string() ? std::optional(mode->get<std::string>()) : std::nullopt, offset)};
}

std::size_t document_depth(const Json& doc) {
  // Iterative: the point is to measure documents too deep for the recursive copy and writer.
  std::size_t max_depth = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&doc, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    max_depth = std::max(max_depth, depth + 1);
    // Stops at the first level past the limit, so a result above kMaxDocumentDepth means too deep
    // and need not be the full depth. Up to the limit the count is exact: a scalar gives 0 and
    // {"a":[1]} gives 2.
    if (max_depth > kMaxDocumentDepth) return max_depth;
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return max_depth;
}

std::optional<Json> parse_document(std::string_view text) {
  // The depth is checked on the raw text, before the parser builds a value that later code would
  // walk recursively. Malformed text gives the same empty result as text that is too deep, with no
  // exception.
  if (json_text_depth(text) > kMaxDocumentDepth) return std::nullopt;
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// ---- Document -> table values --------------------------------------------------------------------

ExhibitColumns exhibit_columns_from(const Json& doc, std::string_view hdr_default) {
  // A member that is missing or has the wrong type takes its default, so no document is rejected
  // here. Without a sao object, for instance, member answers null and flag_or gives true.
  ExhibitColumns c;
  c.display_name = text_or(&doc, "name", "");
  c.title_name = flag_or(&doc, "title_name", false);
  c.plus_mode = flag_or(&doc, "plus", false);
  c.hdr_map = text_or(&doc, "hdrmap", hdr_default);
  c.sao_enabled = flag_or(member(&doc, "sao"), "stu", true);
  c.bloom_enabled = flag_or(member(&doc, "bloom"), "stu", true);
  c.anim_mode = text_or(member(&doc, "anim"), "mode", "loop");
  const Json* intro = member(&doc, "intro");
  c.intro_text = text_or(intro, "text", "");
  c.intro_audio = text_or(intro, "audio", "");
  c.intro_mode = text_or(intro, "mode", "once");
  return c;
}

std::optional<AnimRow> anim_row_from(const Json& doc) {
  const Json* anim = member(&doc, "plus_anim");
  const Json* spite = member(anim, "spite");
  const Json* idel = member(anim, "idel");
  // Both arrays must be present and long enough before their elements are indexed below; otherwise
  // there is no animation row at all. Extra elements are ignored.
  if (!spite || !spite->is_array() || spite->size() < 4 || !idel || !idel->is_array() || idel->size() < 2)
    return std::nullopt;
  AnimRow r;
  // The value is cut to its low 32 bits, so 4294967326 gives 30. Without an integer fps, the value
  // AnimRow starts with stands.
  if (auto fps = integer_of(member(anim, "fps")))
    r.fps = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*fps)));
  // An element that is no integer takes the default for its own position, so a spite of [1, "x",
  // 51, 100] gives spite_end 50 and keeps the other three.
  auto at = [](const Json* arr, std::size_t i, std::int64_t def) { return integer_of(&(*arr)[i]).value_or(def); };
  r.spite_start = at(spite, 0, 1);
  r.spite_end = at(spite, 1, 50);
  r.assemble_start = at(spite, 2, 51);
  r.assemble_end = at(spite, 3, 100);
  r.idle_start = at(idel, 0, 101);
  r.idle_end = at(idel, 1, 200);
  return r;
}

// Rounding comes before the clamp, and halves go away from zero: 13.5 gives 14, 3 gives 6 and 100
// gives 48.
std::int64_t label_font_size_from(double n) { return static_cast<std::int64_t>(std::clamp(std::round(n), 6.0, 48.0)); }

std::vector<PointRow> point_rows_from(const Json& doc) {
  std::vector<PointRow> rows;
  const Json* points = member(&doc, "plus_tpoints");
  if (!points || !points->is_object()) return rows;
  rows.reserve(points->size());
  for (auto it = points->begin(); it != points->end(); ++it) {
    // An entry that is not an object still gives a row: the lookups below find nothing in it, so
    // the key is kept and the other fields take their defaults.
    const Json* p = &it.value();
    PointRow r;
    r.point_key = it.key();
    r.name = text_or(p, "name", "");
    if (const Json* size = member(p, "labelFontSize"); size && size->is_number())
      r.label_font_size = label_font_size_from(size->get<double>());
    r.info = text_or(p, "info", "");
    const Json* screen = member(p, "screenPos");
    r.screen_pos_x = number_or(screen, "x", 0.5);
    r.screen_pos_y = number_or(screen, "y", 0.5);
    r.damping = number_or(p, "damping", 0.3);
    r.focus_scale = number_or(p, "focusScale", 2.0);
    r.video = text_or(p, "video", "");
    r.video_pos_y = css_length_text(member(member(p, "videoPos"), "y"));
    r.audio = text_or(p, "audio", "");
    r.audio_mode = text_or(p, "audioMode", "once");
    r.text = text_or(p, "text", "");
    rows.push_back(std::move(r));
  }
  return rows;
}

std::vector<ButtonRow> button_rows_from(const Json& doc) {
  std::vector<ButtonRow> rows;
  const Json* buttons = member(&doc, "buttons");
  if (!buttons || !buttons->is_object()) return rows;
  for (auto it = buttons->begin(); it != buttons->end(); ++it) {
    const Json* b = &it.value();
    rows.push_back({it.key(), text_or(b, "video", ""), text_or(b, "mode", "once"),
                    css_length_text(member(member(b, "videoPos"), "y"))});
  }
  return rows;
}

std::vector<std::pair<std::int64_t, ImageRow>> image_rows_from(const Json& doc) {
  std::vector<std::pair<std::int64_t, ImageRow>> rows;
  const Json* im = member(&doc, "im");
  if (!im || !im->is_array()) return rows;
  std::int64_t i = 0;
  for (const auto& e : *im) {
    if (auto row = parse_exhibit_image(e)) rows.emplace_back(i, std::move(*row));
    // The position counts skipped entries too, so it stays the index in the document: ["a.png", 5,
    // "b.mp4"] gives rows at 0 and 2.
    ++i;
  }
  return rows;
}

// ---- get_exhibit_config ----------------------------------------------------------------------------

namespace {

struct ExhibitRow {
  std::int64_t id = 0;
  std::string project_name;
  std::optional<std::string> description, display_name, hdr_map, intro_text, intro_audio;
  std::int32_t title_name = 0, plus_mode = 0, sao_enabled = 0, bloom_enabled = 0;
  std::string anim_mode, intro_mode, item_type;
  std::optional<std::string> model_path;
  std::optional<std::string> config_json;
};

// The column numbers follow the SELECT in get_exhibit_config; a column added or moved there has to
// be changed here too.
db::Result<ExhibitRow> exhibit_config_from_row(const db::Statement& st) {
  db::RowReader r(st);
  ExhibitRow out;
  // The two optional texts first, then every column in order: the first bad column is reported.
  out.model_path = r.opt_text(14);
  out.config_json = r.opt_text(15);
  out.id = r.i64(0);
  out.project_name = r.text(1);
  out.description = r.opt_text(2);
  out.display_name = r.opt_text(3);
  out.title_name = r.i32(4);
  out.plus_mode = r.i32(5);
  out.hdr_map = r.opt_text(6);
  out.sao_enabled = r.i32(7);
  out.bloom_enabled = r.i32(8);
  out.anim_mode = r.text(9);
  out.intro_text = r.opt_text(10);
  out.intro_audio = r.opt_text(11);
  out.intro_mode = r.text(12);
  out.item_type = r.text(13);
  return r.finish(std::move(out));
}

// The stored document (an empty object when it is missing, malformed, too deep or no object) with
// the row's columns laid over it. Top-level members named in `dropped` are left out while parsing:
// the caller replaces them, so they are never built.
Json base_document(const ExhibitRow& row, const std::vector<std::string_view>& dropped, bool& is_object) {
  Json doc = Json::object();
  // Tells the caller whether a stored document was really read. The returned value is an object in
  // both cases, so it can be filled without further checks.
  is_object = false;
  if (row.config_json) {
    if (auto parsed = parse_object_without(*row.config_json, dropped, kMaxDocumentDepth)) {
      doc = std::move(*parsed);
      is_object = true;
    }
  }
  doc["id"] = row.id;
  doc["project_name"] = row.project_name;
  doc["description"] = opt_value(row.description);
  doc["name"] = opt_value(row.display_name);
  // Flags are stored as numbers and only 1 counts as true; 0 or 2 gives false.
  doc["title_name"] = row.title_name == 1;
  doc["plus"] = row.plus_mode == 1;
  doc["hdrmap"] = opt_value(row.hdr_map);
  // operator[] adds a missing member as null, which is then replaced by an object, as is any other
  // value that could not hold the settings below. An existing object is kept, so its other members
  // survive.
  for (const char* key : {"sao", "bloom", "anim", "intro"})
    if (!doc[key].is_object()) doc[key] = Json::object();
  doc["sao"]["stu"] = row.sao_enabled == 1;
  doc["bloom"]["stu"] = row.bloom_enabled == 1;
  doc["anim"]["mode"] = row.anim_mode;
  doc["intro"]["text"] = opt_value(row.intro_text);
  doc["intro"]["audio"] = opt_value(row.intro_audio);
  doc["intro"]["mode"] = row.intro_mode;
  doc["item_type"] = row.item_type;
  return doc;
}

// No row, a failed query and an unreadable column all give nothing, and get_exhibit_config then
// leaves the stored document's plus_anim as it is. A NULL column is different: it takes its
// default, so a row of NULLs gives 30, 1, 50, 51, 100, 101, 200.
std::optional<std::array<std::int32_t, 7>> plus_anim_from_table(db::Connection& c, std::int64_t id) {
  auto st = c.query_row(
      "SELECT fps, spite_start, spite_end, assemble_start, assemble_end, idle_start, idle_end FROM exhibit_plus_anim "
      "WHERE exhibit_id = ?1",
      id);
  if (!st) return std::nullopt;
  std::array<std::int32_t, 7> v{};
  const std::int32_t defaults[7] = {30, 1, 50, 51, 100, 101, 200};
  for (int i = 0; i < 7; ++i) {
    auto x = st->opt_i32(i);
    if (!x) return std::nullopt;
    v[i] = x->value_or(defaults[i]);
  }
  return v;
}

void write_plus_anim(JsonWriter& w, const std::array<std::int32_t, 7>& v) {
  w.begin_object().field("fps", v[0]);
  // v follows the SELECT order, so the idle range is v[5] and v[6], while spite joins the pairs
  // v[1], v[2] and v[3], v[4]. idel comes before spite to keep the keys in byte order.
  w.key("idel").begin_array().value(v[5]).value(v[6]).end_array();
  w.key("spite").begin_array().value(v[1]).value(v[2]).value(v[3]).value(v[4]).end_array();
  w.end_object();
}

// A point row written as its document entry (keys in byte order).
db::Result<std::pair<std::string, std::string>> plus_tpoint_from_row(const db::Statement& st) {
  // The texts stay in the statement: they are written before the next step.
  db::RowReader r(st);
  std::string key = r.text(0);
  auto name = r.opt_text_view(1);
  std::int32_t font = r.opt_i32(2).value_or(13);
  auto info = r.opt_text_view(3);
  double x = r.f64(4), y = r.f64(5), damping = r.f64(6), focus = r.f64(7);
  auto video = r.opt_text_view(8);
  auto video_y = r.opt_text_view(10);  // video_pos_x (9) is not part of the document
  auto audio = r.opt_text_view(11);
  std::string_view audio_mode = r.text_view(12);
  auto text = r.opt_text_view(13);
  std::string out;
  JsonWriter w(out);
  // The order of these calls is the order in the answer: the text is later inserted raw, and
  // nothing sorts its keys again.
  w.begin_object().field("audio", audio).field("audioMode", audio_mode).field("damping", damping);
  w.field("focusScale", focus).field("info", info).field("labelFontSize", font).field("name", name);
  w.key("screenPos").begin_object().field("x", x).field("y", y).end_object();
  w.field("text", text).field("video", video);
  w.key("videoPos").begin_object().field("y", video_y).end_object();
  w.end_object();
  return r.finish(std::pair{std::move(key), std::move(out)});
}

db::Result<std::pair<std::string, std::string>> plus_button_from_row(const db::Statement& st) {
  db::RowReader r(st);
  std::string label = r.text(0);
  auto video = r.opt_text(1);
  std::optional<std::string> mode = r.text(2);
  auto y = r.opt_text(3);
  std::string out;
  JsonWriter w(out);
  // Uses the same defaults as buttons taken from the document, so a row with a blank mode is
  // answered as once.
  write_button(w, button_fields(video, mode, y));
  return r.finish(std::pair{std::move(label), std::move(out)});
}

db::Result<ImageFields> exhibit_image_from_row(const db::Statement& st) {
  db::RowReader r(st);
  std::string file = r.text(0);
  auto kind = r.opt_text(1);
  r.opt_text(2);  // viewer_pos_x is read (and checked) but not part of the document
  auto y = r.opt_text(3);
  return r.finish(image_fields(file, kind, y));
}

// Entries keyed by point key or label: a later row with the same key replaces an earlier one, and
// the map keeps them in the document's byte order.
using KeyedTexts = std::map<std::string, std::string>;

void write_keyed(JsonWriter& w, const KeyedTexts& entries) {
  w.begin_object();
  // The entries are finished JSON, so raw inserts them as they are; whatever is put in the map
  // must be a complete JSON value.
  for (const auto& [k, text] : entries) w.key(k).raw(text);
  w.end_object();
}

}  // namespace

Answer get_exhibit_config(DbState& state, const AppPaths& paths, std::int64_t exhibit_id) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();

  ExhibitRow row;
  {
    auto st = c.query_row(
        "SELECT id, project_name, description, display_name, title_name, plus_mode, hdr_map, sao_enabled, "
        "bloom_enabled, anim_mode, intro_text, intro_audio, intro_mode, item_type, model_path, config_json FROM "
        "exhibits WHERE id = ?1",
        exhibit_id);
    if (!st) return fail(st.error());
    auto r = exhibit_config_from_row(*st);
    if (!r) return fail(r.error());
    row = std::move(*r);
  }
  auto model_path = resolve_media_path(c, *data, row.model_path);
  auto anim = plus_anim_from_table(c, exhibit_id);

  // Turns a function that makes a key and its text into a row callback that fills the map. Rows
  // arrive by sort_order, so of two with the same key the one with the higher sort_order wins.
  auto keyed = [](auto from_row, KeyedTexts& into) {
    return [&into, from_row](const db::Statement& st) -> db::Result<void> {
      auto kv = from_row(st);
      if (!kv) return std::unexpected(kv.error());
      into.insert_or_assign(std::move(kv->first), std::move(kv->second));
      return {};
    };
  };
  KeyedTexts points;
  auto pr = db::for_each_row(c,
                             "SELECT point_key, name, label_font_size, info, screen_pos_x, screen_pos_y, damping, "
                             "focus_scale, video, video_pos_x, video_pos_y, audio, audio_mode, text FROM "
                             "exhibit_plus_tpoints WHERE exhibit_id = ?1 ORDER BY sort_order",
                             keyed(plus_tpoint_from_row, points), exhibit_id);
  if (!pr) return fail(pr.error());

  KeyedTexts buttons;
  auto br = db::for_each_row(
      c, "SELECT label, video, mode, video_pos_y FROM exhibit_plus_buttons WHERE exhibit_id = ?1 ORDER BY sort_order",
      keyed(plus_button_from_row, buttons), exhibit_id);
  if (!br) return fail(br.error());

  auto images = db::read_rows<ImageFields>(
      c,
      "SELECT file_name, item_type, viewer_pos_x, viewer_pos_y FROM exhibit_images WHERE exhibit_id = ?1 ORDER BY "
      "sort_order",
      exhibit_image_from_row, exhibit_id);
  if (!images) return fail(images.error());

  // What the tables replace is never built from the stored document.
  std::vector<std::string_view> dropped = {"id",   "project_name", "description", "name",      "title_name",
                                           "plus", "hdrmap",       "item_type",   "model_path"};
  // These members are dropped only when their table gave something. With no point rows, for
  // example, plus_tpoints stays in the parsed document and is answered as stored.
  if (anim) dropped.push_back("plus_anim");
  if (!points.empty()) dropped.push_back("plus_tpoints");
  if (!buttons.empty()) dropped.push_back("buttons");
  if (!images->empty()) dropped.push_back("im");
  bool config_is_object = false;
  Json doc = base_document(row, dropped, config_is_object);
  doc["model_path"] = opt_value(model_path);

  // Without button rows the document's own buttons are used, passed through the same defaults, so
  // both sources give the same shape. This has to run before lay, which writes buttons from the
  // map and erases the document's member.
  if (buttons.empty() && config_is_object) {
    if (auto it = doc.find("buttons"); it != doc.end() && it->is_object()) {
      for (auto e = it->begin(); e != it->end(); ++e) {
        auto [label, value] = plus_button_from_config(e.key(), e.value());
        buttons[label] = value.dump();
      }
    }
  }
  if (images->empty() && config_is_object) {
    // Entries that parse_exhibit_image rejects are left out. If none is accepted, images stays
    // empty, nothing is laid over the document and the stored im is answered unchanged.
    if (auto it = doc.find("im"); it != doc.end() && it->is_array())
      for (const auto& e : *it)
        if (auto r = parse_exhibit_image(e)) images->push_back(image_fields(r->file_name, r->kind, r->offset_y));
  }

  // The table values, written in place of the document's members of the same name.
  std::map<std::string_view, std::string> laid;
  // laid holds string_view keys, so lay must be given names that outlive the map, such as the
  // literals below. Erasing the document's member keeps the merge from writing the same name
  // twice.
  auto lay = [&](std::string_view key, auto&& write) {
    std::string text;
    JsonWriter w(text);
    write(w);
    laid.emplace(key, std::move(text));
    doc.erase(std::string(key));
  };
  if (anim) lay("plus_anim", [&](JsonWriter& w) { write_plus_anim(w, *anim); });
  if (!points.empty()) lay("plus_tpoints", [&](JsonWriter& w) { write_keyed(w, points); });
  if (!buttons.empty()) lay("buttons", [&](JsonWriter& w) { write_keyed(w, buttons); });
  if (!images->empty())
    lay("im", [&](JsonWriter& w) {
      w.begin_array();
      for (const auto& i : *images) write_image(w, i);
      w.end_array();
    });

  // Merges two sorted sequences into one object: before each document key, the laid entries that
  // sort lower are written. im, for instance, comes after id and before intro. Both sides must be
  // in byte order for this to hold.
  return write_answer([&](JsonWriter& w) {
    w.begin_object();
    auto next = laid.begin();
    auto flush_until = [&](const std::string* key) {
      for (; next != laid.end() && (!key || next->first < *key); ++next) w.key(next->first).raw(next->second);
    };
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      flush_until(&it.key());
      w.key(it.key()).value(it.value());
    }
    // A null key sets no upper limit, so whatever is left in laid is written.
    flush_until(nullptr);
    w.end_object();
  });
}

// ---- Writing table values ---------------------------------------------------------------------------

db::Result<void> write_exhibit_columns(db::Connection& c, std::int64_t id, const ExhibitColumns& cols,
                                       const std::optional<std::string>& config_text) {
  auto flag = [](bool b) { return static_cast<std::int64_t>(b ? 1 : 0); };
  db::Result<std::int64_t> r;
  // With a text, config_json is replaced and updated_at is set; without one, both are left alone
  // and only the derived columns change. An id with no row is not reported as an error, so a
  // caller that needs the exhibit to exist has to check first.
  if (config_text) {
    r = c.execute(
        "UPDATE exhibits SET display_name = ?1, title_name = ?2, plus_mode = ?3, hdr_map = ?4, sao_enabled = ?5, "
        "bloom_enabled = ?6, anim_mode = ?7, intro_text = ?8, intro_audio = ?9, intro_mode = ?10, config_json = ?11, "
        "updated_at = CURRENT_TIMESTAMP WHERE id = ?12",
        cols.display_name, flag(cols.title_name), flag(cols.plus_mode), cols.hdr_map, flag(cols.sao_enabled),
        flag(cols.bloom_enabled), cols.anim_mode, cols.intro_text, cols.intro_audio, cols.intro_mode, *config_text, id);
  } else {
    r = c.execute(
        "UPDATE exhibits SET display_name = ?1, title_name = ?2, plus_mode = ?3, hdr_map = ?4, sao_enabled = ?5, "
        "bloom_enabled = ?6, anim_mode = ?7, intro_text = ?8, intro_audio = ?9, intro_mode = ?10 WHERE id = ?11",
        cols.display_name, flag(cols.title_name), flag(cols.plus_mode), cols.hdr_map, flag(cols.sao_enabled),
        flag(cols.bloom_enabled), cols.anim_mode, cols.intro_text, cols.intro_audio, cols.intro_mode, id);
  }
  if (!r) return std::unexpected(r.error());
  return {};
}

db::Result<void> write_anim_row(db::Connection& c, std::int64_t id, const AnimRow& a) {
  auto w = c.execute(
      "INSERT OR REPLACE INTO exhibit_plus_anim (exhibit_id, fps, spite_start, spite_end, assemble_start, "
      "assemble_end, idle_start, idle_end) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
      id, a.fps, a.spite_start, a.spite_end, a.assemble_start, a.assemble_end, a.idle_start, a.idle_end);
  if (!w) return std::unexpected(w.error());
  return {};
}

db::Result<void> write_point_rows(db::Connection& c, std::int64_t id, const std::vector<PointRow>& rows, RowWrite how) {
  // Store uses a plain INSERT, so a unique conflict is an error, and numbers the rows 0, 1, 2 in
  // vector order. The other mode replaces a conflicting row and names no sort_order, which leaves
  // that column at its default and does not carry over the old row's value.
  const bool store = how == RowWrite::Store;
  std::int64_t i = 0;
  return db::run_each(
      c,
      store ? "INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key, name, label_font_size, info, screen_pos_x, "
              "screen_pos_y, damping, focus_scale, video, video_pos_x, video_pos_y, audio, audio_mode, text, "
              "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)"
            : "INSERT OR REPLACE INTO exhibit_plus_tpoints (exhibit_id, point_key, name, label_font_size, info, "
              "screen_pos_x, screen_pos_y, damping, focus_scale, video, video_pos_x, video_pos_y, audio, audio_mode, "
              "text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      rows, [&](db::Statement& st, const PointRow& p) -> db::Result<void> {
        // bind_all fills parameters 1 to 15 in the order of the column list, with a fixed 0px for
        // video_pos_x. The sixteenth, sort_order, exists only in the Store statement and is bound
        // separately below.
        if (auto b =
                st.bind_all(id, p.point_key, p.name, p.label_font_size, p.info, p.screen_pos_x, p.screen_pos_y,
                            p.damping, p.focus_scale, p.video, "0px", p.video_pos_y, p.audio, p.audio_mode, p.text);
            !b)
          return b;
        if (store) return st.bind(16, i++);
        return {};
      });
}

db::Result<void> write_button_rows(db::Connection& c, std::int64_t id, const std::vector<ButtonRow>& rows,
                                   RowWrite how) {
  // The two modes differ as in write_point_rows; here sort_order is parameter 6.
  const bool store = how == RowWrite::Store;
  std::int64_t i = 0;
  return db::run_each(
      c,
      store ? "INSERT INTO exhibit_plus_buttons (exhibit_id, label, video, mode, video_pos_y, sort_order) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
            : "INSERT OR REPLACE INTO exhibit_plus_buttons (exhibit_id, label, video, mode, video_pos_y) "
              "VALUES (?1, ?2, ?3, ?4, ?5)",
      rows, [&](db::Statement& st, const ButtonRow& b) -> db::Result<void> {
        if (auto x = st.bind_all(id, b.label, b.video, b.mode, b.video_pos_y); !x) return x;
        if (store) return st.bind(6, i++);
        return {};
      });
}

db::Result<void> write_image_rows(db::Connection& c, std::int64_t id,
                                  const std::vector<std::pair<std::int64_t, ImageRow>>& rows, RowWrite how) {
  // Both modes write sort_order, taken from the position paired with each row and not from a
  // counter, so the gaps that image_rows_from leaves for skipped entries are kept.
  return db::run_each(c,
                      how == RowWrite::Store
                          ? "INSERT INTO exhibit_images (exhibit_id, file_name, item_type, viewer_pos_x, viewer_pos_y, "
                            "sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
                          : "INSERT OR REPLACE INTO exhibit_images (exhibit_id, file_name, item_type, viewer_pos_x, "
                            "viewer_pos_y, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                      rows, [&](db::Statement& st, const std::pair<std::int64_t, ImageRow>& row) {
                        const auto& [pos, img] = row;
                        return st.bind_all(id, img.file_name, img.kind, img.offset_x, img.offset_y, pos);
                      });
}

// ---- save_exhibit_config ---------------------------------------------------------------------------

db::Result<void> store_exhibit_config(db::Connection& c, std::int64_t id, const Json& config) {
  // Opens no transaction of its own. The caller must hold one, as save_exhibit_config does,
  // because a failure after the deletes would otherwise leave the old rows gone and the new ones
  // incomplete.
  std::string text;
  if (config.is_object()) {
    Json copy = config;
    // These four stay out of the stored text. id, project_name and description come from the row
    // when the document is read, and a changed project_name or description in config is not saved
    // here.
    for (const char* key : {"config_json", "id", "project_name", "description"}) copy.erase(key);
    text = dump_lenient(copy);
  } else {
    // A document that is no object is stored as it stands; the columns then get their defaults and
    // the child tables end up empty.
    text = dump_lenient(config);
  }
  if (auto r = write_exhibit_columns(c, id, exhibit_columns_from(config, kDefaultHdrMap), text); !r) return r;
  // The old rows go first because the Store writes are plain inserts, and so that points, buttons
  // or images no longer in the document disappear.
  for (std::string_view sql :
       {"DELETE FROM exhibit_plus_anim WHERE exhibit_id = ?1", "DELETE FROM exhibit_plus_tpoints WHERE exhibit_id = ?1",
        "DELETE FROM exhibit_plus_buttons WHERE exhibit_id = ?1", "DELETE FROM exhibit_images WHERE exhibit_id = ?1"})
    if (auto d = c.execute(sql, id); !d) return std::unexpected(d.error());
  if (auto a = anim_row_from(config))
    if (auto r = write_anim_row(c, id, *a); !r) return r;
  if (auto r = write_point_rows(c, id, point_rows_from(config), RowWrite::Store); !r) return r;
  if (auto r = write_button_rows(c, id, button_rows_from(config), RowWrite::Store); !r) return r;
  return write_image_rows(c, id, image_rows_from(config), RowWrite::Store);
}

Answer save_exhibit_config(DbState& state, std::int64_t exhibit_id, const Json& config) {
  // Copying and writing a document recurse once per level; refuse before anything is touched.
  if (document_depth(config) > kMaxDocumentDepth) return std::unexpected(std::string(kDocumentTooDeep));
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  // tx is declared after lock, so it is destroyed while the lock is still held.
  auto tx = db::Transaction::begin(c);
  if (!tx) return fail(tx.error());
  // Storing for an unknown id would change nothing and still answer success.
  auto exists = exhibit_exists(c, exhibit_id);
  if (!exists) return fail(exists.error());
  if (!*exists) return std::unexpected(std::string(kExhibitMissing));
  if (auto r = store_exhibit_config(c, exhibit_id, config); !r) return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return OJson(nullptr);
}

// ---- save_tpoint_screen_pos ------------------------------------------------------------------------

Answer save_tpoint_screen_pos(DbState& state, std::int64_t exhibit_id, const std::string& point_key, double x,
                              double y) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  db::Connection& c = lock->conn();
  // The position is kept twice, in the point's row and in the stored document. One transaction
  // covers both, so a failure in the second write returns before either is committed.
  auto tx = db::Transaction::begin(c);
  if (!tx) return fail(tx.error());
  auto n = c.execute(
      "UPDATE exhibit_plus_tpoints SET screen_pos_x = ?1, screen_pos_y = ?2 WHERE exhibit_id = ?3 AND point_key = ?4",
      x, y, exhibit_id, point_key);
  if (!n) return fail(n.error());
  // Only a point that has a row can be moved. With no matching row the call ends here, before the
  // document is read or changed.
  if (*n == 0) return std::unexpected(std::string(kPointNotStored));

  Json doc = Json::object();
  {
    auto st = c.query_row("SELECT config_json FROM exhibits WHERE id = ?1", exhibit_id);
    if (st) {
      auto text = st->text(0);
      if (!text) return fail(text.error());
      // Text that is malformed, too deep or no object counts as an empty document, so the text
      // written back then holds just this point.
      if (auto parsed = parse_document(*text); parsed && parsed->is_object()) doc = std::move(*parsed);
    } else if (!db::is_no_rows(st.error())) {
      return fail(st.error());
    }
  }
  Json& points = doc["plus_tpoints"];
  if (!points.is_object()) points = Json::object();
  // Both lookups create what is missing, so a point known just to the table gets an entry in the
  // document. screenPos is replaced as a whole, and the point's other members stay.
  Json& point = points[point_key];
  if (!point.is_object()) point = Json::object();
  point["screenPos"] = Json{{"x", x}, {"y", y}};
  auto w = c.execute("UPDATE exhibits SET config_json = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                     dump_lenient(doc), exhibit_id);
  if (!w) return fail(w.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return OJson(nullptr);
}

}  // namespace pvq::catalogue
