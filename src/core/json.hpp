#pragma once
// JSON types shared by every module.
//   Json  – free-form documents; keys kept sorted (the display configuration, app.log lines).
//   OJson – records; keys kept in insertion (declaration) order.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace pvq {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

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
