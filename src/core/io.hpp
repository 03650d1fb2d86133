#pragma once
// Descriptor writes and operating-system error texts shared by the file writers.
#include <cstddef>
#include <string>
#include <string_view>

namespace pvq {

// An operating-system error as the commands answer it: "<message> (os error <n>)".
std::string os_error_text(int err);

// Writes all of `data`, retrying interrupted writes; false with errno set when the file refuses
// it. `written` counts what went out.
bool write_all(int fd, std::string_view data, std::size_t* written = nullptr);

}  // namespace pvq
