#pragma once
#include <string>
#include <string_view>

namespace pvq {

// Appends `s` with a double quote, a backslash and control characters written as backslash
// escapes (\n, \r, \t, \0, \u{1b}); every other byte unchanged. Used for quoted paths in log
// records and for strings inside argument error texts.
void append_escaped(std::string& out, std::string_view s);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// The full Unicode lower-case mapping of a UTF-8 text ("ÄBC" -> "äbc"); text that is not UTF-8
// comes back unchanged.
std::string lower_unicode(std::string_view s);

}  // namespace pvq
