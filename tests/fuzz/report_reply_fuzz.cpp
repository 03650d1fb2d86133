// libFuzzer target over the device report's reply decoder: any reply body must give a value or
// one error text, never a crash, and a value must convert and serialise as the command answers it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "diagnostics/device_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto reply = pvq::diagnostics::decode_report_reply(body);
  if (reply) {
    auto result = pvq::diagnostics::report_result("2024-03-01T08:15:42+00:00", *reply);
    (void)pvq::dump_json(result);
  } else if (reply.error().empty()) {
    std::abort();  // a failure always has a text
  }
  return 0;
}
