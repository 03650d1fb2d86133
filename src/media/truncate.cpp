#include "media/truncate.hpp"

#include <iterator>

#include <utf8cpp/utf8.h>

namespace pvq::media {

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  // Short texts are common: a byte count within the limit cannot hold more characters than that.
  if (text.size() <= max_chars) {
    if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  }
  std::string valid;
  if (!utf8::is_valid(text.begin(), text.end())) {
    utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid));
    text = valid;
  }
  auto it = text.begin();
  std::size_t n = 0;
  while (it != text.end() && n < max_chars) {
    utf8::unchecked::next(it);
    ++n;
  }
  if (it == text.end()) return std::string(text);
  std::string out(text.begin(), it);
  out += "...";
  return out;
}

}  // namespace pvq::media
