#pragma once
// JSON types shared by every module.
//   Json  – free-form documents; keys kept sorted (the display configuration, app.log lines).
//   OJson – records; keys kept in insertion (declaration) order.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pvq {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted in a JSON text from outside the program: the
// library's copies and writer recurse, so deeper texts are refused before a document is built.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The deepest nesting of arrays and objects in a JSON text, found without parsing it (brackets
// inside strings do not count).
std::size_t json_text_depth(std::string_view text);

// A command's value or its one error text.
using Answer = std::expected<OJson, std::string>;

// Converts a sorted document into the answer type; keys stay in sorted order.
OJson to_ordered(const Json& doc);
// Converts a record value to a sorted document (for callers that need lookups by key).
Json to_sorted(const OJson& value);

// Serialises an answer value; strict UTF-8, so a text the writer cannot write becomes an error.
std::expected<std::string, std::string> dump_json(const OJson& value);
// Compact JSON that never throws: a text that is not UTF-8 is written with U+FFFD in place of
// each invalid sequence instead of being refused.
std::string dump_lenient(const Json& value);
std::string dump_lenient(const OJson& value);

}  // namespace pvq
