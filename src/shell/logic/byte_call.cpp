/*
 * Rebuilds a call from its JSON text and one run of bytes, cut up in layout order and placed at
 * each pointer.
 */
#include "shell/logic/byte_call.hpp"

#include <fmt/format.h>

namespace pvq::shell {

std::expected<InvokeArgs, std::string> read_byte_call(std::string args_text, ByteLayout layout,
                                                      const BodyReader& read) {
  InvokeArgs call(std::move(args_text));
  for (auto& [pointer, length] : layout) {
    // The layout's lengths are within the call's cap (parse_byte_layout), so this allocation is bounded.
    std::vector<std::uint8_t> bytes(length);
    if (length > 0) {
      auto got = read(bytes.data(), length);
      if (!got) return std::unexpected(std::move(got.error()));
      // A short count means the body ended: 60 of 100 bytes fails the whole call.
      if (*got != length)
        return std::unexpected(
            fmt::format("the call's bytes ended early ({} of {} bytes of `{}`)", *got, length, pointer));
    }
    if (auto placed = call.place_bytes(pointer, std::move(bytes)); !placed) return std::unexpected(placed.error());
  }
  // One more read must return 0. Otherwise body and layout disagree, and the arguments may have
  // been cut at the wrong places.
  std::uint8_t extra = 0;
  auto more = read(&extra, 1);
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more != 0) return std::unexpected(std::string("the call sent more bytes than its layout lists"));
  return call;
}

}  // namespace pvq::shell
