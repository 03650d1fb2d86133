#pragma once
// The records exchanged with the page: exhibits, backgrounds and list-order updates.
// Readers accept the object form and the array form and give the record reader's exact texts;
// writers put the fields in declaration order.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_writer.hpp"

namespace pvq::catalogue {

struct ExhibitItem {
  std::optional<std::int64_t> id;
  std::string project_name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> preview_path;
  std::optional<std::string> model_path;
  std::optional<std::string> video_path;
  std::string item_type;
  std::optional<std::string> audio_path;
  std::optional<std::string> config_json;
  std::int32_t sort_order = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::int32_t is_default = 0;
  std::int32_t is_enabled = 1;
  std::int32_t include_in_loop = 1;
  std::optional<std::string> folder_name;

  bool operator==(const ExhibitItem&) const = default;
};

// One exhibit row written as it is read: its texts borrowed from the statement or the path
// resolver and already checked as UTF-8, so a listing of thousands copies none of them.
struct ExhibitRowView {
  std::optional<std::int64_t> id;
  Utf8Text project_name;
  std::optional<Utf8Text> display_name;
  std::optional<Utf8Text> description;
  std::optional<Utf8Text> preview_path;
  std::optional<Utf8Text> model_path;
  std::optional<Utf8Text> video_path;
  Utf8Text item_type;
  std::optional<Utf8Text> audio_path;
  std::optional<Utf8Text> config_json;
  std::int32_t sort_order = 0;
  std::optional<Utf8Text> created_at;
  std::optional<Utf8Text> updated_at;
  std::int32_t is_default = 0;
  std::int32_t is_enabled = 1;
  std::int32_t include_in_loop = 1;
  std::optional<Utf8Text> folder_name;
};

struct BackgroundItem {
  std::optional<std::int64_t> id;
  std::string name;
  std::optional<std::string> preview_path;
  std::string src_path;
  std::string item_type;
  std::optional<std::string> reflection_hdri_path;
  std::int32_t sort_order = 0;

  bool operator==(const BackgroundItem&) const = default;
};

struct ExhibitSortUpdate {
  std::int64_t id = 0;
  std::int32_t sort_order = 0;

  bool operator==(const ExhibitSortUpdate&) const = default;
};

template <class T>
using ReadResult = std::expected<T, std::string>;

// The reason texts carry no command prefix; ArgReader::record adds it.
ReadResult<ExhibitItem> read_exhibit_item(const Json& v);
ReadResult<BackgroundItem> read_background_item(const Json& v);
ReadResult<ExhibitSortUpdate> read_exhibit_sort_update(const Json& v);

OJson to_json(const ExhibitItem& item);
OJson to_json(const BackgroundItem& item);
// The same fields straight to an answer's text.
void write_json(JsonWriter& w, const ExhibitItem& item);
void write_json(JsonWriter& w, const ExhibitRowView& item);
void write_json(JsonWriter& w, const BackgroundItem& item);

}  // namespace pvq::catalogue
