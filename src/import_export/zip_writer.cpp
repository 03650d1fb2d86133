/*
 * Builds a ZIP archive front to back on one descriptor. Starting an entry first closes the
 * previous one, which patches its CRC and sizes into the local header already put out; finish()
 * closes the last entry and appends the directory collected in entries_. Output goes through one
 * buffer, and flushed_ + used_ is the archive's current end, from which offsets and sizes are
 * derived. write() and reserve() act on the newest entry, so they belong between begin_file() and
 * whatever starts the next entry or finishes the archive.
 */
#include "import_export/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <ctime>

#include "core/io.hpp"
#include "import_export/zip_bytes.hpp"

namespace pvq::import_export {

using namespace zipfmt;

namespace {
constexpr std::size_t kWriteBuffer = 4u << 20;
// Writeback is started each time at least 32 MiB have been added since the last start.
constexpr std::uint64_t kWritebackStep = 32u << 20;
constexpr std::uint16_t kUtf8Flag = 1u << 11;

std::unexpected<std::string> os_fail() { return std::unexpected(os_error_text(errno)); }

bool has_non_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}
}  // namespace

DosTime dos_time(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  if (!::gmtime_r(&secs, &tm)) return {};
  int year = tm.tm_year + 1900;
  // The year has 7 bits counted from 1980, so 2107 is the last that fits.
  if (year < 1980 || year > 2107) return {};
  // Time packs hour, minute and half seconds into 5, 6 and 5 bits, date packs year, month and day
  // into 7, 4 and 5. 13:45:30 gives 0x6DAF, and 2024-02-29 gives 0x585D.
  return DosTime{static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2),
                 static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday)};
}

ZipWriter::ZipWriter(int fd) : fd_(fd), buf_(kWriteBuffer) {}
ZipWriter::~ZipWriter() = default;

std::expected<void, std::string> ZipWriter::flush() {
  if (used_ == 0) return {};
  if (auto r = write_through(std::string_view(buf_.data(), used_)); !r) return r;
  // Reset only after success; write_through() has already moved flushed_ past these bytes.
  used_ = 0;
  return {};
}

// The archive ends with one fsync; starting writeback as it grows leaves that fsync little to do
// (the kernel would otherwise hold it all until then). A file system without it just waits.
std::expected<void, std::string> ZipWriter::write_through(std::string_view bytes) {
  if (!pwrite_all(fd_, bytes, static_cast<std::int64_t>(flushed_))) return os_fail();
  flushed_ += bytes.size();
  // The range counts from flushed_, so it also spans bytes that reserve() skipped.
  if (flushed_ - writeback_from_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(writeback_from_), static_cast<off_t>(flushed_ - writeback_from_),
                      SYNC_FILE_RANGE_WRITE);
    writeback_from_ = flushed_;
  }
  return {};
}

std::expected<void, std::string> ZipWriter::put(std::string_view bytes) {
  // Flush first: bytes already waiting in the buffer come earlier in the archive than this piece.
  if (bytes.size() >= buf_.size() / 2) {
    if (auto r = flush(); !r) return r;
    return write_through(bytes);
  }
  while (!bytes.empty()) {
    if (used_ == buf_.size())
      if (auto r = flush(); !r) return r;
    std::size_t n = std::min(bytes.size(), buf_.size() - used_);
    std::memcpy(buf_.data() + used_, bytes.data(), n);
    used_ += n;
    bytes.remove_prefix(n);
  }
  return {};
}

// Bytes already on disk go back with pwrite; the rest are still in the buffer.
std::expected<void, std::string> ZipWriter::patch(std::uint64_t pos, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint64_t at = pos + i;
    if (at >= flushed_) {
      buf_[at - flushed_] = bytes[i];
    } else {
      // A patch can straddle the boundary. If 5 of 12 bytes lie before flushed_, one pwrite covers
      // them, i moves to 4, the loop's increment makes it 5, and the other 7 go into the buffer.
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(flushed_ - at, bytes.size() - i));
      if (::pwrite(fd_, bytes.data() + i, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) return os_fail();
      i += n - 1;
    }
  }
  return {};
}

std::expected<void, std::string> ZipWriter::begin(std::string_view name, std::uint16_t method, DosTime when,
                                                  std::uint32_t attributes) {
  // Must come before the offset is taken and the header added, because the previous entry's
  // compressed size is measured up to the current end.
  if (auto r = close_entry(); !r) return r;
  std::uint64_t offset = flushed_ + used_;
  Central c{std::string(name),
            static_cast<std::uint16_t>(offset >= kZip32Limit ? 45 : 20),
            static_cast<std::uint16_t>(has_non_ascii(name) ? kUtf8Flag : 0),
            method,
            when,
            0,
            0,
            0,
            offset,
            attributes};
  std::string h;
  put32(h, kLocalSig);
  put16(h, c.needed);
  put16(h, c.flags);
  put16(h, c.method);
  put16(h, when.time);
  put16(h, when.date);
  put32(h, 0);  // CRC and sizes: patched when the entry closes
  put32(h, 0);
  put32(h, 0);
  put16(h, static_cast<std::uint16_t>(name.size()));
  put16(h, 0);
  h += name;
  entries_.push_back(std::move(c));
  return put(h);
}

std::expected<void, std::string> ZipWriter::add_directory(std::string_view name, DosTime when) {
  // The entry is not marked open, so close_entry() skips it and its CRC and sizes stay zero.
  return begin(name, kMethodStored, when, kDirectoryAttributes);
}

std::expected<void, std::string> ZipWriter::begin_file(std::string_view name, std::uint16_t method, DosTime when) {
  if (auto r = begin(name, method, when, kFileAttributes); !r) return r;
  open_entry_ = true;
  // Taken after the header is put, so that the compressed size counts data only.
  data_start_ = flushed_ + used_;
  return {};
}

std::expected<void, std::string> ZipWriter::write(std::string_view data, std::uint32_t crc, std::uint64_t raw_size) {
  auto& e = entries_.back();
  // Joins the piece's CRC to that of the bytes before it without seeing the raw data. The result
  // depends on order, so pieces must be added in file order; the length is the raw one, not the
  // deflated one.
  e.crc = static_cast<std::uint32_t>(crc32_combine64(e.crc, crc, static_cast<z_off64_t>(raw_size)));
  e.usize += raw_size;
  return put(data);
}

std::expected<std::uint64_t, std::string> ZipWriter::reserve(std::uint64_t size, std::uint32_t crc,
                                                             std::uint64_t raw_size) {
  // buf_[0] stands for file offset flushed_, so the buffer must be empty before flushed_ jumps
  // over the reserved gap; otherwise its bytes would land behind the gap.
  if (auto r = flush(); !r) return std::unexpected(r.error());
  auto& e = entries_.back();
  e.crc = static_cast<std::uint32_t>(crc32_combine64(e.crc, crc, static_cast<z_off64_t>(raw_size)));
  e.usize += raw_size;
  std::uint64_t at = flushed_;
  flushed_ += size;
  return at;
}

std::expected<void, std::string> ZipWriter::close_entry() {
  if (!open_entry_) return {};
  open_entry_ = false;
  auto& e = entries_.back();
  // Includes reserved ranges, since reserve() advances flushed_ as well.
  e.csize = flushed_ + used_ - data_start_;
  // Local headers carry no ZIP64 sizes, so neither size may reach 4 GiB.
  if (e.csize >= entry_limit_ || e.usize >= entry_limit_ || e.csize >= kZip32Limit || e.usize >= kZip32Limit)
    return std::unexpected(std::string(kLargeEntryError));
  std::string f;
  put32(f, e.crc);
  put32(f, static_cast<std::uint32_t>(e.csize));
  put32(f, static_cast<std::uint32_t>(e.usize));
  // CRC and sizes lie 14 bytes into the header, after the 4-byte signature and five 2-byte fields.
  return patch(e.offset + 14, f);
}

std::expected<void, std::string> ZipWriter::finish() {
  if (auto r = close_entry(); !r) return r;
  std::uint64_t cd_start = flushed_ + used_;
  for (const auto& e : entries_) {
    // Only the offset can need ZIP64 here, because close_entry() rejects entries with larger
    // sizes.
    bool big = e.offset >= kZip32Limit;
    std::string h;
    put32(h, kCentralSig);
    put16(h, kMadeBy);
    put16(h, e.needed);
    put16(h, e.flags);
    put16(h, e.method);
    put16(h, e.when.time);
    put16(h, e.when.date);
    put32(h, e.crc);
    put32(h, static_cast<std::uint32_t>(e.csize));
    put32(h, static_cast<std::uint32_t>(e.usize));
    put16(h, static_cast<std::uint16_t>(e.name.size()));
    // 12 bytes: tag, length and one 64-bit offset. The saturated offset field below tells a reader
    // to look there.
    put16(h, big ? 12 : 0);
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, e.attributes);
    put32(h, big ? 0xFFFFFFFFu : static_cast<std::uint32_t>(e.offset));
    h += e.name;
    if (big) {
      put16(h, kZip64Tag);
      put16(h, 8);
      put64(h, e.offset);
    }
    if (auto r = put(h); !r) return r;
  }
  std::uint64_t cd_end = flushed_ + used_;
  std::uint64_t count = entries_.size(), cd_size = cd_end - cd_start;
  // Equality counts too: a value equal to the saturated marker could not be told from the marker
  // itself.
  bool zip64 = count >= 0xFFFF || cd_size >= kZip32Limit || cd_start >= kZip32Limit;
  std::string t;
  if (zip64) {
    put32(t, kEnd64Sig);
    // This length leaves out the signature and the length field itself: 56 - 12 = 44.
    put64(t, kEnd64Size - 12);
    put16(t, kMadeBy);
    put16(t, 45);
    put32(t, 0);
    put32(t, 0);
    put64(t, count);
    put64(t, count);
    put64(t, cd_size);
    put64(t, cd_start);
    put32(t, kLocator64Sig);
    put32(t, 0);
    // The ZIP64 end record starts right where the directory ends, so cd_end is its offset.
    put64(t, cd_end);
    put32(t, 1);
  }
  put32(t, kEndSig);
  put16(t, 0);
  put16(t, 0);
  // Capped values send a reader to the ZIP64 record: 70000 entries are written here as 0xFFFF.
  std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
  put16(t, count16);
  put16(t, count16);
  put32(t, cd_size >= kZip32Limit ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_size));
  put32(t, cd_start >= kZip32Limit ? 0xFFFFFFFFu : static_cast<std::uint32_t>(cd_start));
  put16(t, 0);
  if (auto r = put(t); !r) return r;
  // Until this succeeds, the directory's tail may exist only in the buffer; the destructor does
  // not write it.
  return flush();
}

}  // namespace pvq::import_export
