#pragma once
#include <gio/gio.h>

#include <cstdint>

namespace pvq::shell {

// An input stream that ends after `limit` bytes of `base` (a Range reply of a local file).
// WebKit reads a scheme reply until end of stream, so the range has to end there. A base that
// ends sooner (the file was cut meanwhile) makes the read fail instead.
GInputStream* bounded_stream_new(GInputStream* base, std::uint64_t limit);

}  // namespace pvq::shell
