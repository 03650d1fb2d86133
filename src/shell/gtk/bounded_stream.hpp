#pragma once
#include <gio/gio.h>

#include <cstdint>

namespace pvq::shell {

// An input stream that ends after `limit` bytes of `base` (a Range reply of a local file).
// WebKit reads a scheme reply until end of stream, so the range has to end there.
GInputStream* bounded_stream_new(GInputStream* base, std::uint64_t limit);

}  // namespace pvq::shell
