/*
 * Checks window labels against glob patterns and words the refusal of an ungranted operation.
 * label_granted stops at the first pattern that matches, so an empty list grants nothing.
 */
#include "shell/logic/labels.hpp"

#include <fmt/format.h>

#include <cctype>

namespace pvq::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for labels, no recursion.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and matching restarts behind it. For `a*bc` on
      // `abbc`, the second `b` fails against `c`, so mark goes from 1 to 2 and `bc` then matches.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool label_granted(std::string_view label, const std::vector<std::string>& patterns) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

bool valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (unsigned char c : label)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

std::string not_granted_text(std::string_view operation, std::string_view label) {
  return fmt::format("{} not allowed: window `{}` matches no window of capability `default`", operation, label);
}

}  // namespace pvq::shell
