#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pvq::media {

// The first `max_chars` characters (Unicode scalar values) of a UTF-8 text, followed by "..." when
// anything was cut; a text of `max_chars` characters or fewer comes back unchanged. Invalid UTF-8
// sequences count as one U+FFFD each.
std::string truncate_chars(std::string_view text, std::size_t max_chars);

}  // namespace pvq::media
