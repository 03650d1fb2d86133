#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pvq {

// Appends `s` with a double quote, a backslash and control characters written as backslash
// escapes (\n, \r, \t, \0, \u{1b}); every other byte unchanged. Used for quoted paths in log
// records and for strings inside argument error texts.
void append_escaped(std::string& out, std::string_view s);

// The value of one hexadecimal digit, -1 for any other character.
int hex_digit(char c);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);

// Nothing for valid UTF-8; otherwise the decoder's description of the first fault
// ("invalid utf-8 sequence of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5").
std::optional<std::string> utf8_error(std::string_view s);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);

// The first `max_chars` characters (Unicode scalar values) of a UTF-8 text, followed by "..." when
// anything was cut; a text of `max_chars` characters or fewer comes back unchanged. Invalid UTF-8
// sequences count as one U+FFFD each.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// The full Unicode lower-case mapping of a UTF-8 text ("ÄBC" -> "äbc"); text that is not UTF-8
// comes back unchanged.
std::string lower_unicode(std::string_view s);

}  // namespace pvq
