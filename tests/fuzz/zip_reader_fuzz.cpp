// libFuzzer target: any bytes as a package archive; every entry decoded into a counting sink.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import_export/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = ::memfd_create("zip", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
    auto zip = pvq::import_export::ZipReader::open(fd);
    if (zip) {
      for (const auto& e : zip->entries()) {
        if (e.size > (16u << 20)) continue;  // the import's caps refuse such entries before decoding
        std::size_t total = 0;
        (void)zip->extract(e, [&](std::string_view d) -> std::expected<void, std::string> {
          total += d.size();
          return {};
        });
      }
    }
  }
  ::close(fd);
  return 0;
}
