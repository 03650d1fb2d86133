#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq {

// Appends `s` with a double quote, a backslash and control characters written as backslash
// escapes (\n, \r, \t, \0, \u{1b}); every other byte unchanged. Used for quoted paths in log
// records and for strings inside argument error texts.
void append_escaped(std::string& out, std::string_view s);

// The value of one hexadecimal digit, -1 for any other character.
int hex_digit(char c);

// `s` with its control characters (C0, DEL and the C1 range) written as escapes ("\n", "\r", "\t",
// the others "\u{1b}"), everything else unchanged: one log message always stays one line.
std::string escape_controls(std::string_view s);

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

// Unicode white space trimmed at both ends.
std::string_view trim_ws(std::string_view s);
bool is_blank(std::string_view s);
// The pieces of `s` between runs of Unicode white space (no empty pieces).
std::vector<std::string_view> split_ws(std::string_view s);

// A-Z lowered; every other byte, those of UTF-8 sequences included, unchanged (whatever the locale).
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);
// Equal when lowered by ascii_lower.
bool iequals_ascii(std::string_view a, std::string_view b);

// RFC 3339 at the given offset from UTC ("2024-03-01T06:30:00.120+05:30"); the fraction has 3, 6
// or 9 digits and only when not zero; an offset is written in whole minutes.
std::string rfc3339(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset = {});
// The same at the local zone's offset for that moment.
std::string rfc3339_local(std::chrono::system_clock::time_point t);

}  // namespace pvq
