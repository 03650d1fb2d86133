#pragma once
// Window labels and the capability that grants the shell's own operations by label.
#include <string>
#include <string_view>
#include <vector>

namespace pvq::shell {

// '*' matches any run of characters (the empty one too); everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);
// Whether a window label matches one of the capability's window patterns.
bool label_granted(std::string_view label, const std::vector<std::string>& patterns);
// Labels are non-empty and made of ASCII letters, digits and "-/:_".
bool valid_window_label(std::string_view label);
// The refusal of a shell operation ("plugin:fs|read") to a window the capability does not cover.
std::string not_granted_text(std::string_view operation, std::string_view label);

}  // namespace pvq::shell
