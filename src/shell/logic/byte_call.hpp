#pragma once
// A command call whose byte arguments come as one request body: the body is read into the places
// its layout names, and a body that does not match the layout refuses the call.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/args.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {

// Fills `into` with up to `n` bytes of the body; fewer only at its end.
using BodyReader = std::function<std::expected<std::size_t, std::string>(std::uint8_t* into, std::size_t n)>;

// The call's arguments: `args_text` (JSON, null where each byte argument goes) with the layout's
// byte arguments read from `read` in body order and put at their JSON pointers ("/fileData",
// "/item/data/0"). A body shorter or longer than the layout, or a pointer to no null of the text,
// is refused with a text that says so.
std::expected<InvokeArgs, std::string> read_byte_call(std::string args_text, ByteLayout layout, const BodyReader& read);

}  // namespace pvq::shell
