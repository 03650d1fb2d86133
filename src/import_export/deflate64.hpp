#pragma once
// A Deflate64 ("enhanced deflate", ZIP method 9) decoder. Written here because no Debian library
// decodes it: deflate with a 64 KiB window, length code 285 meaning 3 plus 16 extra bits, and
// distance codes 30 and 31 (32,769 and 49,153 plus 14 extra bits). Table-driven and streaming.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace pvq::import_export {

// `input` hands out the next piece of compressed data (empty at its end); `output` takes decoded
// bytes and may stop the decoding with an error.
using InflateInput = std::function<std::expected<std::string_view, std::string>()>;
using InflateOutput = std::function<std::expected<void, std::string>(std::string_view)>;

std::expected<void, std::string> inflate64(const InflateInput& input, const InflateOutput& output);

}  // namespace pvq::import_export
