#pragma once
// The package ZIP reader: any tool's archive (ZIP64, data descriptors, code page 437 names) with
// methods stored, deflate, Deflate64, bzip2, LZMA and Zstandard. Every field from the file is
// checked against the file's size before use; memory stays bounded by the central directory.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pvq::import_export {

struct ZipEntry {
  std::string name;  // UTF-8
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_offset = 0;
  std::uint64_t data_offset = 0;  // past the local header
};

using ZipSink = std::function<std::expected<void, std::string>(std::string_view)>;

class ZipReader {
 public:
  // Reads the central directory and every local header; the descriptor stays the caller's and
  // must outlive the reader. Entries whose bytes overlap are refused: shared data would let a
  // small file unpack into many times the ratio any one entry is allowed.
  static std::expected<ZipReader, std::string> open(int fd);

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Decodes one entry into `sink`: never more than its declared size; a short output or a CRC
  // mismatch is an error.
  std::expected<void, std::string> extract(const ZipEntry& entry, const ZipSink& sink) const;

 private:
  std::expected<void, std::string> locate_data();

  int fd_ = -1;
  std::uint64_t file_size_ = 0;
  std::uint64_t directory_start_ = 0;
  std::vector<ZipEntry> entries_;
};

// Code page 437 bytes as UTF-8.
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace pvq::import_export
