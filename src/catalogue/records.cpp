/*
 * Reads the page's records from JSON and writes them back as a document or as text. For reading,
 * each record has a table of Field entries that read_record walks, matching by key for an object
 * and by position for an array. For writing, each_field hands key and value pairs to document_of
 * or write_record. The two lists are separate, so a new field must be added to both, and its place
 * in the table changes what an array position means.
 */
#include "catalogue/records.hpp"

#include <fmt/format.h>

#include <concepts>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/args.hpp"

namespace pvq::catalogue {

namespace {

// One field of a record: how its value is read, and what a missing value means in each form.
template <class T>
struct Field {
  // A view is enough because the tables pass string literals, which live as long as the program.
  std::string_view key;
  std::function<std::optional<std::string>(T&, const Json&)> assign;  // the mismatch text, or nothing
  bool required_in_map;                                               // missing key -> "missing field"
  bool defaulted_in_seq;                                              // short array takes the default
};

// A field whose value the reader `read` (read_string, read_i32, read_i64) must accept.
template <class T, class V, class R>
Field<T> field(std::string_view key, V T::*member, R read, bool required_in_map = true, bool defaulted_in_seq = false) {
  // The member pointer and reader are captured by value because the closure stays in a static
  // table long after this call has returned.
  return {key,
          [member, read](T& r, const Json& v) -> std::optional<std::string> {
            auto x = read(v);
            if (!x) return x.error();
            r.*member = std::move(*x);
            return std::nullopt;
          },
          required_in_map, defaulted_in_seq};
}

// An optional field: null (or, in the object form, a missing key) leaves it absent.
template <class T, class V, class R>
Field<T> opt_field(std::string_view key, std::optional<V> T::*member, R read, bool defaulted_in_seq = false) {
  return {key,
          [member, read](T& r, const Json& v) -> std::optional<std::string> {
            // Null is caught before `read` sees it, since a reader such as read_string would
            // refuse it as a type mismatch.
            if (v.is_null()) {
              r.*member = std::nullopt;
              return std::nullopt;
            }
            auto x = read(v);
            if (!x) return x.error();
            r.*member = std::move(*x);
            return std::nullopt;
          },
          false, defaulted_in_seq};
}

// Stops at the first error and gives up the partly filled record. `name` appears only in error
// texts.
template <class T>
ReadResult<T> read_record(const Json& v, std::string_view name, std::span<const Field<T>> fields) {
  T out{};
  if (v.is_object()) {
    // Members come in the document's key order, which is byte order: a bad value under an earlier
    // key wins over one under a later key, whatever the order in the call's text.
    std::vector<bool> seen(fields.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // A key that matches no field falls through the loop and is ignored, so additional members
        // do not fail the call.
        if (fields[i].key != it.key()) continue;
        if (auto err = fields[i].assign(out, it.value())) return std::unexpected(*err);
        seen[i] = true;
        break;
      }
    }
    // Missing fields are looked for after all present values are read, so a bad value is reported
    // first: {"sort_order":"x"} read as an ExhibitSortUpdate complains about the string, not about
    // the absent id.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].required_in_map)
        return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
    return out;
  }
  if (v.is_array()) {
    // `i` is the length reported for a short array, being the first position without a value. [5]
    // read as an ExhibitSortUpdate fills id, then fails at i = 1 with "invalid length 1, expected
    // struct ExhibitSortUpdate with 2 elements".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size()) {
        // Skipping one field does not excuse those after it: an exhibit array of 15 elements takes
        // the default for include_in_loop at index 15 but is refused at folder_name, index 16.
        if (fields[i].defaulted_in_seq) continue;
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} elements", i, name, fields.size()));
      }
      if (auto err = fields[i].assign(out, v[i])) return std::unexpected(*err);
    }
    // Unlike unknown object keys, surplus array elements are an error, reported only once every
    // known position has been read.
    if (v.size() > fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    return out;
  }
  return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
}

// The table is built on the first call and shared afterwards; initialisation of a local static is
// thread-safe in C++.
const std::vector<Field<ExhibitItem>>& exhibit_fields() {
  using E = ExhibitItem;
  // The order of the entries is the order of the array form, so moving a line changes how existing
  // arrays are read.
  static const std::vector<Field<E>> f = {
      opt_field<E>("id", &E::id, read_i64),
      field<E>("project_name", &E::project_name, read_string),
      opt_field<E>("display_name", &E::display_name, read_string),
      opt_field<E>("description", &E::description, read_string),
      opt_field<E>("preview_path", &E::preview_path, read_string),
      opt_field<E>("model_path", &E::model_path, read_string),
      opt_field<E>("video_path", &E::video_path, read_string),
      field<E>("item_type", &E::item_type, read_string),
      opt_field<E>("audio_path", &E::audio_path, read_string),
      opt_field<E>("config_json", &E::config_json, read_string),
      field<E>("sort_order", &E::sort_order, read_i32),
      opt_field<E>("created_at", &E::created_at, read_string),
      opt_field<E>("updated_at", &E::updated_at, read_string),
      field<E>("is_default", &E::is_default, read_i32),
      field<E>("is_enabled", &E::is_enabled, read_i32),
      // Older pages do not send it: missing means "in the loop"; null is still refused.
      field<E>("include_in_loop", &E::include_in_loop, read_i32, false, true),
      opt_field<E>("folder_name", &E::folder_name, read_string),
  };
  return f;
}

const std::vector<Field<BackgroundItem>>& background_fields() {
  using B = BackgroundItem;
  // reflection_hdri_path may be left out of a short array, but sort_order follows it and is
  // required, so an array of five elements is still refused.
  static const std::vector<Field<B>> f = {
      opt_field<B>("id", &B::id, read_i64),
      field<B>("name", &B::name, read_string),
      opt_field<B>("preview_path", &B::preview_path, read_string),
      field<B>("src_path", &B::src_path, read_string),
      field<B>("item_type", &B::item_type, read_string),
      opt_field<B>("reflection_hdri_path", &B::reflection_hdri_path, read_string, true),
      field<B>("sort_order", &B::sort_order, read_i32),
  };
  return f;
}

const std::vector<Field<ExhibitSortUpdate>>& sort_update_fields() {
  using S = ExhibitSortUpdate;
  static const std::vector<Field<S>> f = {
      field<S>("id", &S::id, read_i64),
      field<S>("sort_order", &S::sort_order, read_i32),
  };
  return f;
}

// Every field of a record in declaration order, handed to `f(key, value)`.
// The exhibit's fields in declaration order, for the record and for a row written as it is read.
template <class E, class F>
requires std::same_as<E, ExhibitItem> || std::same_as<E, ExhibitRowView>
void each_field(const E& e, F&& f) {
  // These calls fix the order in which keys are handed to the writers. Both exhibit types must
  // have a member of each name used here.
  f("id", e.id);
  f("project_name", e.project_name);
  f("display_name", e.display_name);
  f("description", e.description);
  f("preview_path", e.preview_path);
  f("model_path", e.model_path);
  f("video_path", e.video_path);
  f("item_type", e.item_type);
  f("audio_path", e.audio_path);
  f("config_json", e.config_json);
  f("sort_order", e.sort_order);
  f("created_at", e.created_at);
  f("updated_at", e.updated_at);
  f("is_default", e.is_default);
  f("is_enabled", e.is_enabled);
  f("include_in_loop", e.include_in_loop);
  f("folder_name", e.folder_name);
}

template <class F>
void each_field(const BackgroundItem& b, F&& f) {
  f("id", b.id);
  f("name", b.name);
  f("preview_path", b.preview_path);
  f("src_path", b.src_path);
  f("item_type", b.item_type);
  f("reflection_hdri_path", b.reflection_hdri_path);
  f("sort_order", b.sort_order);
}

// Overload resolution prefers this more specialised form for optionals. An absent value becomes
// null, so its key still appears in the document.
template <class T>
OJson value_of(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}
template <class T>
OJson value_of(const T& v) {
  return OJson(v);
}

template <class R>
OJson document_of(const R& record) {
  OJson o = OJson::object();
  // The lambda is generic because the fields differ in type; value_of picks the conversion for
  // each.
  each_field(record, [&](std::string_view key, const auto& v) { o[std::string(key)] = value_of(v); });
  return o;
}

// Writes straight into the answer's text, without the intermediate document that document_of
// builds.
template <class R>
void write_record(JsonWriter& w, const R& record) {
  w.begin_object();
  each_field(record, [&](std::string_view key, const auto& v) { w.plain_key(key).value(v); });
  w.end_object();
}

}  // namespace

ReadResult<ExhibitItem> read_exhibit_item(const Json& v) {
  return read_record<ExhibitItem>(v, "ExhibitItem", exhibit_fields());
}

ReadResult<BackgroundItem> read_background_item(const Json& v) {
  return read_record<BackgroundItem>(v, "BackgroundItem", background_fields());
}

ReadResult<ExhibitSortUpdate> read_exhibit_sort_update(const Json& v) {
  return read_record<ExhibitSortUpdate>(v, "ExhibitSortUpdate", sort_update_fields());
}

// These overloads all go through each_field, so the document form and the text form of a record
// have the same keys.
OJson to_json(const ExhibitItem& e) { return document_of(e); }
OJson to_json(const BackgroundItem& b) { return document_of(b); }
void write_json(JsonWriter& w, const ExhibitItem& e) { write_record(w, e); }
// The view only borrows its texts, so the statement row and path buffers behind it must stay
// unchanged until this returns.
void write_json(JsonWriter& w, const ExhibitRowView& e) { write_record(w, e); }
void write_json(JsonWriter& w, const BackgroundItem& b) { write_record(w, b); }

}  // namespace pvq::catalogue
