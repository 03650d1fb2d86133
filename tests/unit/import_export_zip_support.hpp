#pragma once
// Hand-assembled ZIP files and Deflate64 streams for the package reader tests.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import_export/zip_bytes.hpp"

namespace pvq::test {

struct RawEntry {
  std::string name;
  std::string data;  // as stored in the archive
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint32_t attributes = 0;
  int shares = -1;  // index of an earlier entry whose local header and data this one points at
};

// An entry whose data is stored and whose CRC and size match it.
inline RawEntry stored(std::string name, std::string data, std::uint32_t attributes = 0) {
  RawEntry e{std::move(name), std::move(data)};
  e.crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
  e.size = e.data.size();
  e.attributes = attributes;
  return e;
}

inline std::uint32_t crc_of(std::string_view s) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A whole archive: local headers with data, central directory, end record.
inline std::string raw_zip(const std::vector<RawEntry>& entries) {
  using namespace import_export::zipfmt;
  std::string out, dir;
  std::vector<std::uint32_t> offsets;
  for (const auto& e : entries) {
    std::uint32_t offset =
        e.shares >= 0 ? offsets.at(static_cast<std::size_t>(e.shares)) : static_cast<std::uint32_t>(out.size());
    offsets.push_back(offset);
    for (std::string* s : {&out, &dir}) {
      bool central = s == &dir;
      if (!central && e.shares >= 0) continue;
      put32(*s, central ? kCentralSig : kLocalSig);
      if (central) put16(*s, 0x031E);
      put16(*s, 20);
      put16(*s, e.flags);
      put16(*s, e.method);
      put16(*s, 0);
      put16(*s, 0x21);
      put32(*s, e.crc);
      put32(*s, static_cast<std::uint32_t>(e.data.size()));
      put32(*s, static_cast<std::uint32_t>(e.size));
      put16(*s, static_cast<std::uint16_t>(e.name.size()));
      put16(*s, 0);
      if (central) {
        put16(*s, 0);
        put16(*s, 0);
        put16(*s, 0);
        put32(*s, e.attributes);
        put32(*s, offset);
      }
      *s += e.name;
      if (!central) *s += e.data;
    }
  }
  std::uint32_t cd = static_cast<std::uint32_t>(out.size());
  out += dir;
  put32(out, kEndSig);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(dir.size()));
  put32(out, cd);
  put16(out, 0);
  return out;
}

// LSB-first bit writer for deflate streams; Huffman codes go in most significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) push((v >> i) & 1);
  }
  void code(std::uint32_t c, int n) {
    for (int i = n - 1; i >= 0; --i) push((c >> i) & 1);
  }
  // A symbol of the fixed literal/length code.
  void fixed_symbol(int s) {
    if (s < 144)
      code(0x30 + s, 8);
    else if (s < 256)
      code(0x190 + s - 144, 9);
    else if (s < 280)
      code(s - 256, 7);
    else
      code(0xC0 + s - 280, 8);
  }
  std::string done() {
    if (n_) out_.push_back(static_cast<char>(cur_));
    return out_;
  }

 private:
  void push(std::uint32_t b) {
    cur_ |= b << n_;
    if (++n_ == 8) {
      out_.push_back(static_cast<char>(cur_));
      cur_ = 0;
      n_ = 0;
    }
  }
  std::string out_;
  std::uint32_t cur_ = 0;
  int n_ = 0;
};

}  // namespace pvq::test
