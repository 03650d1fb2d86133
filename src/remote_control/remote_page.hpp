#pragma once
#include <string_view>

namespace pvq::remote_control {

// The phone page, compiled in from the page build; it holds the bootstrap placeholder once.
std::string_view remote_page_html();

}  // namespace pvq::remote_control
