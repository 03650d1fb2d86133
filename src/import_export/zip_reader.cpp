/*
 * Opens a ZIP file through a descriptor and decodes single entries on demand. open() finds the end
 * record in the file's tail and parses the central directory into the entry list, then
 * locate_data() reads the local headers to learn where each entry's data starts. extract() relies
 * on those offsets: a Source hands out compressed chunks, a decoder picked by method turns them
 * into plain bytes, and a Sink checks length and CRC-32 while passing them to the caller's
 * callback. Reads name their position explicitly, so the descriptor's own file offset plays no
 * part.
 */
#include "import_export/zip_reader.hpp"

#include <bzlib.h>
#include <iconv.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "core/io.hpp"
#include "core/text.hpp"
#include "import_export/deflate64.hpp"
#include "import_export/zip_bytes.hpp"

namespace pvq::import_export {

using namespace zipfmt;

namespace {

// Size of one input read and of pump()'s output buffer; small enough for the 32-bit counters of
// zlib and bzip2.
constexpr std::size_t kChunk = 256 * 1024;
// A 32-bit size or offset with this value is saturated: the real one is in a ZIP64 record.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

std::unexpected<std::string> bad(std::string_view what) {
  return std::unexpected("invalid Zip archive: " + std::string(what));
}

std::expected<std::string, std::string> read_at(int fd, std::uint64_t pos, std::size_t n) {
  std::string out(n, '\0');
  std::size_t have = 0;
  // pread may return fewer bytes than asked, so the loop goes on until n are there; the result has
  // exactly n bytes or is an error.
  while (have < n) {
    ssize_t r = ::pread(fd, out.data() + have, n - have, static_cast<off_t>(pos + have));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    // The range lies past the file's present end, for instance because the file shrank after
    // open() took its size.
    if (r == 0) return bad("unexpected end of file");
    have += static_cast<std::size_t>(r);
  }
  return out;
}

// The compressed bytes of one entry, a chunk at a time.
class Source {
 public:
  Source(int fd, std::uint64_t pos, std::uint64_t size) : fd_(fd), pos_(pos), left_(size) {}
  // An empty view means the input is used up. A returned view points into buf_ and is valid only
  // until the next call, so a caller must finish one chunk before asking for another.
  std::expected<std::string_view, std::string> next() {
    if (left_ == 0) return std::string_view();
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, kChunk));
    auto r = read_at(fd_, pos_, n);
    if (!r) return std::unexpected(r.error());
    buf_ = std::move(*r);
    pos_ += n;
    left_ -= n;
    return std::string_view(buf_);
  }
  bool done() const { return left_ == 0; }

 private:
  int fd_;
  std::uint64_t pos_, left_;
  std::string buf_;
};

// Decoded bytes: never past the declared size, CRC-32 over all of it.
class Sink {
 public:
  Sink(const ZipEntry& e, const ZipSink& out) : e_(e), out_(out) {}
  std::expected<void, std::string> put(std::string_view data) {
    // written_ never exceeds the declared size, so the subtraction cannot wrap. Checking before
    // the callback runs means it never receives a byte too many: with 10 declared and 8 written, a
    // piece of 3 is refused whole.
    if (data.size() > e_.size - written_) return std::unexpected("压缩包条目大小不符: " + e_.name);
    written_ += data.size();
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    return out_(data);
  }
  std::uint64_t written() const { return written_; }
  // Call once the decoder has succeeded; only here does output that stopped short of the declared
  // size show up.
  std::expected<void, std::string> end() const {
    if (written_ != e_.size) return std::unexpected("压缩包条目大小不符: " + e_.name);
    if (crc_ != e_.crc) return std::unexpected("压缩包条目校验失败: " + e_.name);
    return {};
  }

 private:
  const ZipEntry& e_;
  const ZipSink& out_;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
};

std::string truncated(const ZipEntry& e) { return "invalid Zip archive: truncated or corrupt data in " + e.name; }

// One loop for the streaming libraries: `step(in, out_buf)` consumes input and fills output,
// answering whether the stream has ended.
template <class Step>
std::expected<void, std::string> pump(Source& src, Sink& sink, const ZipEntry& e, Step&& step) {
  std::string_view in;
  std::string out(kChunk, '\0');
  for (;;) {
    // Refill only when the previous chunk is fully consumed, since next() overwrites the buffer
    // that `in` points into. A step therefore sees empty input only after the source has run out,
    // and may still drain output the library holds back.
    if (in.empty() && !src.done()) {
      auto n = src.next();
      if (!n) return std::unexpected(n.error());
      in = *n;
    }
    std::size_t consumed = 0, produced = 0;
    auto ended = step(in, out, consumed, produced);
    if (!ended) return std::unexpected(ended.error());
    in.remove_prefix(consumed);
    // Deliver before looking at `ended`: the step that ends the stream can also produce its last
    // bytes.
    if (produced)
      if (auto r = sink.put(std::string_view(out.data(), produced)); !r) return r;
    if (*ended) return {};
    // No input left and nothing produced means the library waits for bytes that will not come;
    // without this test a cut-off stream would loop forever.
    if (consumed == 0 && produced == 0 && in.empty() && src.done()) return std::unexpected(truncated(e));
  }
}

std::expected<void, std::string> inflate_entry(Source& src, Sink& sink, const ZipEntry& e) {
  z_stream z{};
  // Negative window bits select raw deflate, without zlib header or checksum, as ZIP stores it; 15
  // allows the full 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK) return std::unexpected("inflate init failed");
  // Frees the decoder state on every way out, including a failing read or sink inside pump().
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  return pump(src, sink, e,
              [&](std::string_view in, std::string& out, std::size_t& used,
                  std::size_t& made) -> std::expected<bool, std::string> {
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
                z.avail_in = static_cast<uInt>(in.size());
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                int rc = inflate(&z, Z_NO_FLUSH);
                used = in.size() - z.avail_in;
                made = out.size() - z.avail_out;
                if (rc == Z_STREAM_END) return true;
                // Z_BUF_ERROR only says that this call could make no progress; pump() decides
                // whether that is final.
                if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(truncated(e));
                return false;
              });
}

std::expected<void, std::string> bunzip_entry(Source& src, Sink& sink, const ZipEntry& e) {
  bz_stream b{};
  if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return std::unexpected("bzip2 init failed");
  struct End {
    bz_stream* b;
    ~End() { BZ2_bzDecompressEnd(b); }
  } end{&b};
  return pump(src, sink, e,
              [&](std::string_view in, std::string& out, std::size_t& used,
                  std::size_t& made) -> std::expected<bool, std::string> {
                b.next_in = const_cast<char*>(in.data());
                b.avail_in = static_cast<unsigned>(in.size());
                b.next_out = out.data();
                b.avail_out = static_cast<unsigned>(out.size());
                int rc = BZ2_bzDecompress(&b);
                used = in.size() - b.avail_in;
                made = out.size() - b.avail_out;
                if (rc == BZ_STREAM_END) return true;
                // Running out of input still gives BZ_OK here, so a cut-off stream is left to
                // pump()'s no-progress test.
                if (rc != BZ_OK) return std::unexpected(truncated(e));
                return false;
              });
}

std::expected<void, std::string> unlzma_entry(Source& src, Sink& sink, const ZipEntry& e) {
  // 2 bytes of version, 2 of property size (5), then the LZMA properties; the stream follows.
  std::string header;
  lzma_stream s = LZMA_STREAM_INIT;
  struct End {
    lzma_stream* s;
    ~End() { lzma_end(s); }
  } end{&s};
  // Flag bit 1 tells for this method whether the stream closes with an end marker.
  bool has_end_marker = (e.flags & 0x2) != 0;
  return pump(src, sink, e,
              [&](std::string_view in, std::string& out, std::size_t& used,
                  std::size_t& made) -> std::expected<bool, std::string> {
                // Collect the 9 header bytes before the decoder exists. An entry of only 6 bytes
                // gives them all in the first step and none in the second, which pump() then
                // reports as truncated.
                if (header.size() < 9) {
                  used = std::min(in.size(), 9 - header.size());
                  header.append(in.substr(0, used));
                  if (header.size() < 9) return false;
                  if (get16(header, 2) != 5) return std::unexpected(truncated(e));
                  // The raw decoder takes a filter chain closed by LZMA_VLI_UNKNOWN; ZIP data has
                  // no .lzma or .xz container around it for the library to read the settings from.
                  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
                  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(header.data()) + 4,
                                             5) != LZMA_OK)
                    return std::unexpected(truncated(e));
                  lzma_ret init = lzma_raw_decoder(&s, filters);
                  // The properties call allocated the options with malloc, as it was given no
                  // allocator; the decoder no longer needs them after its setup.
                  free(filters[0].options);
                  if (init != LZMA_OK) return std::unexpected(truncated(e));
                  // Output starts with the next step, which gets whatever follows the header in
                  // the same chunk.
                  return false;
                }
                s.next_in = reinterpret_cast<const uint8_t*>(in.data());
                s.avail_in = in.size();
                s.next_out = reinterpret_cast<uint8_t*>(out.data());
                s.avail_out = out.size();
                // Input is empty only once the source is done, so LZMA_FINISH correctly announces
                // that no more will come.
                lzma_ret rc = lzma_code(&s, in.empty() ? LZMA_FINISH : LZMA_RUN);
                used = in.size() - s.avail_in;
                made = out.size() - s.avail_out;
                if (rc == LZMA_STREAM_END) return true;
                if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) return std::unexpected(truncated(e));
                // Without an end marker the stream ends at the declared size.
                return !has_end_marker && sink.written() + made == e.size;
              });
}

std::expected<void, std::string> unzstd_entry(Source& src, Sink& sink, const ZipEntry& e) {
  ZSTD_DStream* d = ZSTD_createDStream();
  if (!d) return std::unexpected("zstd init failed");
  struct End {
    ZSTD_DStream* d;
    ~End() { ZSTD_freeDStream(d); }
  } end{d};
  std::size_t last = 1;
  return pump(src, sink, e,
              [&](std::string_view in, std::string& out, std::size_t& used,
                  std::size_t& made) -> std::expected<bool, std::string> {
                ZSTD_inBuffer ib{in.data(), in.size(), 0};
                ZSTD_outBuffer ob{out.data(), out.size(), 0};
                // The return value is an error code, 0 at the end of a frame, or a hint that more
                // work remains. When a frame ends with input left over, the step answers false and
                // the next call starts on the following frame.
                last = ZSTD_decompressStream(d, &ob, &ib);
                if (ZSTD_isError(last)) return std::unexpected(truncated(e));
                used = ib.pos;
                made = ob.pos;
                // 0: a frame is complete and flushed; the entry ends with its input.
                return last == 0 && ib.pos == ib.size && src.done();
              });
}

std::expected<void, std::string> stored_entry(Source& src, Sink& sink) {
  // Copies chunks straight through; a compressed size that differs from the declared size is
  // caught by the sink, in put() or end().
  for (;;) {
    auto n = src.next();
    if (!n) return std::unexpected(n.error());
    if (n->empty()) return {};
    if (auto r = sink.put(*n); !r) return r;
  }
}

}  // namespace

std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  iconv_t cd = ::iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(bytes);
  std::string in(bytes);
  // A code page 437 character takes at most 3 bytes in UTF-8, so the output cannot run out of
  // room.
  out.resize(in.size() * 4 + 4);
  char* ip = in.data();
  std::size_t il = in.size();
  char* op = out.data();
  std::size_t ol = out.size();
  ::iconv(cd, &ip, &il, &op, &ol);
  ::iconv_close(cd);
  // iconv leaves the unused room in `ol`: the single byte 0x80 gets a buffer of 8, leaves 6 and
  // yields the 2 bytes of "Ç".
  out.resize(out.size() - ol);
  return out;
}

std::expected<ZipReader, std::string> ZipReader::open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_error_text(errno));
  // The code needs a fixed size and reads at arbitrary positions, so pipes, devices and
  // directories are turned away.
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  ZipReader z;
  z.fd_ = fd;
  z.file_size_ = static_cast<std::uint64_t>(st.st_size);
  if (z.file_size_ < kEndSize) return bad("could not find end of central directory");
  // The end record is followed by a comment of up to 0xFFFF bytes, so it must start within this
  // tail.
  std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(z.file_size_, kEndSize + 0xFFFF));
  std::uint64_t tail_start = z.file_size_ - tail_size;
  auto tail = read_at(fd, tail_start, tail_size);
  if (!tail) return std::unexpected(tail.error());
  std::size_t at = std::string_view::npos;
  // Search backwards so that the last fitting record wins. With a 100-byte tail the first position
  // tried is 78, where a record without comment would start. A signature whose comment would run
  // past the file's end is passed over.
  for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
    if (get32(*tail, i) == kEndSig && i + kEndSize + get16(*tail, i + 20) <= tail_size) {
      at = i;
      break;
    }
  }
  if (at == std::string_view::npos) return bad("could not find end of central directory");
  std::uint64_t end_pos = tail_start + at;
  std::string_view end = std::string_view(*tail).substr(at, kEndSize);
  if (get16(end, 4) != 0 || get16(end, 6) != 0) return bad("multi-disk archives are not supported");
  std::uint64_t count = get16(end, 10), cd_size = get32(end, 12), cd_start = get32(end, 16);
  std::uint64_t directory_end_limit = end_pos;
  // A saturated field points to the ZIP64 records, whose locator sits directly before the end
  // record. If no locator is there, the values are taken literally, as with an archive of exactly
  // 65535 entries.
  if ((count == 0xFFFF || cd_size == kMax32 || cd_start == kMax32) && end_pos >= kLocator64Size) {
    auto loc = read_at(fd, end_pos - kLocator64Size, kLocator64Size);
    if (!loc) return std::unexpected(loc.error());
    if (get32(*loc, 0) == kLocator64Sig) {
      std::uint64_t rec = get64(*loc, 8);
      // The whole record must fit before the locator: with the locator at 1000, the highest start
      // is 944. Testing the order first keeps the subtraction from wrapping on a huge `rec`.
      if (rec > end_pos - kLocator64Size || end_pos - kLocator64Size - rec < kEnd64Size)
        return bad("ZIP64 end record out of range");
      auto r64 = read_at(fd, rec, kEnd64Size);
      if (!r64) return std::unexpected(r64.error());
      if (get32(*r64, 0) != kEnd64Sig) return bad("missing ZIP64 end record");
      if (get32(*r64, 16) != 0 || get32(*r64, 20) != 0) return bad("multi-disk archives are not supported");
      count = get64(*r64, 32);
      cd_size = get64(*r64, 40);
      cd_start = get64(*r64, 48);
      // The directory must now end before the ZIP64 record, not just before the end record.
      directory_end_limit = rec;
    }
  }
  // Written as a subtraction because the sum of two 64-bit values from the file could overflow.
  if (cd_start > directory_end_limit || cd_size > directory_end_limit - cd_start)
    return bad("central directory out of range");
  // Each entry takes at least 46 bytes, so 460 bytes hold no more than 10. This bounds the
  // reserve() below by the real size of the directory instead of a number the file claims.
  if (count > cd_size / kCentralSize) return bad("entry count does not fit the central directory");
  auto dir = read_at(fd, cd_start, static_cast<std::size_t>(cd_size));
  if (!dir) return std::unexpected(dir.error());
  z.directory_start_ = cd_start;
  z.entries_.reserve(static_cast<std::size_t>(count));
  std::string_view d = *dir;
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // `pos` never passes d.size(), because every advance was checked first; the subtractions here
    // depend on that.
    if (d.size() - pos < kCentralSize || get32(d, pos) != kCentralSig) return bad("bad central directory entry");
    std::size_t name_len = get16(d, pos + 28), extra_len = get16(d, pos + 30), comment_len = get16(d, pos + 32);
    if (d.size() - pos - kCentralSize < name_len + extra_len + comment_len) return bad("bad central directory entry");
    ZipEntry e;
    e.flags = get16(d, pos + 8);
    e.method = get16(d, pos + 10);
    e.crc = get32(d, pos + 16);
    e.compressed_size = get32(d, pos + 20);
    e.size = get32(d, pos + 24);
    e.local_offset = get32(d, pos + 42);
    std::string_view raw_name = d.substr(pos + kCentralSize, name_len);
    std::string_view extra = d.substr(pos + kCentralSize + name_len, extra_len);
    // The ZIP64 field holds, in order, only the values whose 32-bit field is saturated.
    for (std::size_t x = 0; x + 4 <= extra.size();) {
      std::uint16_t tag = get16(extra, x), len = get16(extra, x + 2);
      if (extra.size() - x - 4 < len) return bad("bad extra field");
      if (tag == kZip64Tag) {
        std::string_view f = extra.substr(x + 4, len);
        std::size_t fp = 0;
        // A value that is not saturated takes no bytes from the field. If only the offset is
        // saturated, the field's first 8 bytes are the offset, not the size.
        for (std::uint64_t* v : {&e.size, &e.compressed_size, &e.local_offset}) {
          if (*v != kMax32) continue;
          if (f.size() - fp < 8) return bad("bad ZIP64 field");
          *v = get64(f, fp);
          fp += 8;
        }
      }
      x += 4 + len;
    }
    // Bit 11 marks the name as UTF-8; without it the name is read as code page 437.
    if (e.flags & (1u << 11)) {
      if (!is_valid_utf8(raw_name)) return bad("entry name is not valid UTF-8");
      e.name = std::string(raw_name);
    } else {
      e.name = cp437_to_utf8(raw_name);
    }
    // A first check against the start of the directory, before locate_data() reads at this offset;
    // it does not yet count the local header's length.
    if (e.local_offset >= cd_start || e.compressed_size > cd_start - e.local_offset)
      return bad("entry out of range: " + e.name);
    z.entries_.push_back(std::move(e));
    pos += kCentralSize + name_len + extra_len + comment_len;
  }
  if (auto r = z.locate_data(); !r) return std::unexpected(r.error());
  return z;
}

// Sets data_offset for every entry, then proves that no two entries share bytes.
std::expected<void, std::string> ZipReader::locate_data() {
  std::vector<std::pair<std::uint64_t, const ZipEntry*>> spans;  // start, entry
  spans.reserve(entries_.size());
  for (auto& e : entries_) {
    auto local = read_at(fd_, e.local_offset, kLocalSize);
    if (!local) return std::unexpected(local.error());
    if (get32(*local, 0) != kLocalSig) return bad("bad local header of " + e.name);
    // Name and extra lengths come from the local header, as its extra field may differ from the
    // directory's. With a 5-byte name and no extra field, data starts 35 bytes after the header
    // does.
    e.data_offset = e.local_offset + kLocalSize + get16(*local, 26) + get16(*local, 28);
    if (e.data_offset > directory_start_ || e.compressed_size > directory_start_ - e.data_offset)
      return bad("entry out of range: " + e.name);
    spans.emplace_back(e.local_offset, &e);
  }
  // Stable: of two entries at one place, the later one in the directory is named.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // In start order, comparing neighbours is enough: if each entry ends before the next begins, no
  // pair further apart can overlap. Gaps are accepted, which leaves room for data descriptors.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    const ZipEntry& before = *spans[i - 1].second;
    if (spans[i].first < before.data_offset + before.compressed_size)
      return std::unexpected("压缩包条目数据重叠: " + spans[i].second->name);
  }
  return {};
}

// `e` must be an entry of this reader, since data_offset is only valid for the file open()
// examined. The callback may already have received data when an error is returned.
std::expected<void, std::string> ZipReader::extract(const ZipEntry& e, const ZipSink& out) const {
  if (e.flags & 0x1) return std::unexpected("unsupported Zip archive: encrypted entry " + e.name);
  Source src(fd_, e.data_offset, e.compressed_size);
  Sink sink(e, out);
  std::expected<void, std::string> r;
  switch (e.method) {
    case 0:
      r = stored_entry(src, sink);
      break;
    case 8:
      r = inflate_entry(src, sink, e);
      break;
    case 9:
      // inflate64 pulls input and pushes output through the two callbacks. Only its own errors,
      // known by their prefix, get the entry's name added; read and sink errors pass unchanged.
      r = inflate64([&] { return src.next(); }, [&](std::string_view b) { return sink.put(b); });
      if (!r && r.error().starts_with("deflate64:")) r = bad(r.error() + " in " + e.name);
      break;
    case 12:
      r = bunzip_entry(src, sink, e);
      break;
    case 14:
      r = unlzma_entry(src, sink, e);
      break;
    case 93:
      r = unzstd_entry(src, sink, e);
      break;
    default:
      return std::unexpected(fmt::format("unsupported Zip archive: compression method {} of {}", e.method, e.name));
  }
  if (!r) return r;
  return sink.end();
}

}  // namespace pvq::import_export
