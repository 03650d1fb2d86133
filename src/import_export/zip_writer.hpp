#pragma once
// The package ZIP writer. Our own code over zlib rather than a ZIP library: the package format
// fixes every header field (made-by, needed version, attributes, no data descriptor, CRC and sizes
// patched into the local header), which none of Debian's ZIP libraries lets a caller control.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::import_export {

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;
inline constexpr std::uint16_t kMadeBy = 0x032E;                      // Unix, format version 4.6
inline constexpr std::uint32_t kDirectoryAttributes = 0x41EDu << 16;  // 0o40755
inline constexpr std::uint32_t kFileAttributes = 0x81A4u << 16;       // 0o100644
inline constexpr std::uint64_t kZip32Limit = 0xFFFFFFFFu;
inline constexpr std::string_view kLargeEntryError = "i/o error: Large file option has not been set";

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;  // 1980-01-01
};
// UTC fields; a year outside 1980-2107 gives 1980-01-01 00:00:00; odd seconds round down.
DosTime dos_time(std::chrono::system_clock::time_point t);

// Writes to an open descriptor from its current start (offset 0) through a 4 MiB buffer; a piece
// of data as large as half the buffer goes out directly instead of being copied into it.
class ZipWriter {
 public:
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;

  std::expected<void, std::string> add_directory(std::string_view name, DosTime when);
  std::expected<void, std::string> begin_file(std::string_view name, std::uint16_t method, DosTime when);
  // Appends a piece of the open entry's data as it goes into the archive (already deflated for
  // method 8), with the CRC-32 and length of the file bytes it stands for.
  std::expected<void, std::string> write(std::string_view data, std::uint32_t crc, std::uint64_t raw_size);
  // Accounts for a piece of the open entry's data as write() does, but leaves its bytes to the
  // caller: they go at the offset answered (pwrite, any thread), before finish().
  std::expected<std::uint64_t, std::string> reserve(std::uint64_t size, std::uint32_t crc, std::uint64_t raw_size);
  int fd() const { return fd_; }
  // Central directory, end records, flush.
  std::expected<void, std::string> finish();

  // Entries reaching this size fail with kLargeEntryError (lowered by tests).
  void set_entry_limit(std::uint64_t limit) { entry_limit_ = limit; }

 private:
  struct Central {
    std::string name;
    std::uint16_t needed, flags, method;
    DosTime when;
    std::uint32_t crc;
    std::uint64_t csize, usize, offset;
    std::uint32_t attributes;
  };
  std::expected<void, std::string> close_entry();
  std::expected<void, std::string> begin(std::string_view name, std::uint16_t method, DosTime when,
                                         std::uint32_t attributes);
  std::expected<void, std::string> put(std::string_view bytes);
  std::expected<void, std::string> flush();
  std::expected<void, std::string> write_through(std::string_view bytes);
  std::expected<void, std::string> patch(std::uint64_t pos, std::string_view bytes);

  int fd_;
  std::vector<char> buf_;
  std::size_t used_ = 0;
  std::uint64_t flushed_ = 0;  // file offset of buf_[0]; everything before it is written or reserved
  std::vector<Central> entries_;
  bool open_entry_ = false;
  std::uint64_t data_start_ = 0;
  std::uint64_t writeback_from_ = 0;  // start of the written range not yet handed to writeback
  std::uint64_t entry_limit_ = std::uint64_t{1} << 32;
};

}  // namespace pvq::import_export
