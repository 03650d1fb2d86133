/*
 * Converts integers to and from bytes one at a time, lowest byte first, so the result does not
 * depend on the host's byte order; the put functions append to a string, and the get functions
 * read at an offset the caller has already checked against the length.
 */
#pragma once
// Little-endian fields and record signatures of the ZIP format, shared by the writer and reader.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pvq::import_export::zipfmt {

inline constexpr std::uint32_t kLocalSig = 0x04034b50;
inline constexpr std::uint32_t kCentralSig = 0x02014b50;
inline constexpr std::uint32_t kEndSig = 0x06054b50;
inline constexpr std::uint32_t kEnd64Sig = 0x06064b50;
inline constexpr std::uint32_t kLocator64Sig = 0x07064b50;
// Lengths of the fixed parts, signature included; names, extra fields and comments come on top.
inline constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kEnd64Size = 56, kLocator64Size = 20;
inline constexpr std::uint16_t kZip64Tag = 0x0001;

inline void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline std::uint16_t get16(std::string_view s, std::size_t at) {
  // The unsigned casts keep a byte of 0x80 or above from being sign-extended over the other half:
  // bytes 50 4B give 0x4B50.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
inline std::uint32_t get32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(get16(s, at)) | static_cast<std::uint32_t>(get16(s, at + 2)) << 16;
}
inline std::uint64_t get64(std::string_view s, std::size_t at) {
  return static_cast<std::uint64_t>(get32(s, at)) | static_cast<std::uint64_t>(get32(s, at + 4)) << 32;
}

}  // namespace pvq::import_export::zipfmt
