#pragma once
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

}  // namespace pvq
