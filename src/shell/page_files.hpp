#pragma once
// The compiled-in table of page files (generated at build time), sorted by path.
#include <span>

#include "shell/logic/http.hpp"

namespace pvq::shell {
std::span<const PageFile> page_files();
}
