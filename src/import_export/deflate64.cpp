/*
 * Decodes a Deflate64 stream that is pulled piece by piece from one callback and pushed in runs of
 * up to 64 KiB to another. The run loop reads each block header and picks the stored, fixed or
 * dynamic reader; the last two build a literal and a distance code and share one decoding loop.
 * Input passes through a single bit buffer that lives across blocks, and output through one
 * function that feeds both the history window and the pending run. The first error ends the
 * decoding, and runs already handed out are not taken back.
 */
#include "import_export/deflate64.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace pvq::import_export {

namespace {

constexpr int kMaxBits = 15;
constexpr std::size_t kWindow = 1u << 16;

// Length codes 257-285 and distance codes 0-31: base values and extra bits.
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Indexed like kLengthBase by symbol minus 257. Symbol 265 is index 8: base 11 and 1 extra bit, so
// a length of 11 or 12.
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// The largest distance is 49153 + 16383 = 65536, exactly kWindow.
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length symbols. A block may
// send fewer than 19; the rest stay 0, meaning unused.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

std::unexpected<std::string> fail(std::string_view what) { return std::unexpected("deflate64: " + std::string(what)); }

// Canonical Huffman code as counts per length and symbols in code order.
struct Huffman {
  // count[0] counts the symbols without a code; decode starts at length 1 and does not look at it.
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::vector<std::uint16_t> symbol;
};

// Lengths must not exceed kMaxBits, as they index count. Lengths {2, 1, 3, 3} give the symbols {1,
// 0, 2, 3} with the codes 0, 10, 110 and 111. An incomplete code is accepted here; decode fails if
// the stream uses one of its gaps.
std::expected<Huffman, std::string> build(const std::uint8_t* lengths, std::size_t n) {
  Huffman h;
  h.symbol.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) ++h.count[lengths[i]];
  // Codes still free at the current length: each extra bit doubles them and each symbol takes one.
  // Below zero, two symbols would share a code.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - h.count[len];
    if (left < 0) return fail("over-subscribed code");
  }
  // offs[len] is where symbols of that length start. Filling in ascending symbol order keeps equal
  // lengths in the order canonical codes need.
  std::array<std::uint16_t, kMaxBits + 2> offs{};
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
  for (std::size_t i = 0; i < n; ++i)
    if (lengths[i]) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
  return h;
}

class Inflater {
 public:
  Inflater(const InflateInput& in, const InflateOutput& out) : in_(in), out_(out), window_(kWindow) {}

  std::expected<void, std::string> run() {
    for (bool last = false; !last;) {
      auto head = bits(3);
      if (!head) return std::unexpected(head.error());
      // Bit 0 marks the final block and the two bits above it give the type: 5 (binary 101) is a
      // final dynamic block.
      last = *head & 1;
      std::expected<void, std::string> r;
      switch (*head >> 1) {
        case 0:
          r = stored();
          break;
        case 1:
          r = fixed();
          break;
        case 2:
          r = dynamic();
          break;
        default:
          return fail("invalid block type");
      }
      if (!r) return r;
    }
    // Hands out the rest that never filled a whole run. After an error this is not reached, so
    // pending bytes are dropped.
    return flush();
  }

 private:
  // Takes n bits, lowest first. Bytes are loaded only while fewer than n bits are held, so fewer
  // than 8 remain after a call. With n = 0 it returns 0 and reads no input, which the codes
  // without extra bits rely on.
  std::expected<std::uint32_t, std::string> bits(int n) {
    while (count_ < n) {
      while (chunk_.empty()) {
        auto c = in_();
        if (!c) return std::unexpected(c.error());
        if (c->empty()) return fail("truncated stream");
        // Only a view: the caller's bytes must stay valid until the next call of the input
        // callback.
        chunk_ = *c;
      }
      buf_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(chunk_.front())) << count_;
      chunk_.remove_prefix(1);
      count_ += 8;
    }
    auto v = static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << n) - 1));
    buf_ >>= n;
    count_ -= n;
    return v;
  }

  // Reads a code one bit at a time, its first bit being the highest. `first` is the first code of
  // the current length and `index` the position of its symbol. With the lengths {2, 1, 3, 3}, bits
  // 1 and 0 reach length 2 with code 2, first 2, index 1, and give symbol[1] = 0.
  std::expected<int, std::string> decode(const Huffman& h) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      auto b = bits(1);
      if (!b) return std::unexpected(b.error());
      code |= static_cast<int>(*b);
      int c = h.count[len];
      if (code - c < first) return h.symbol[static_cast<std::size_t>(index + code - first)];
      index += c;
      first = (first + c) << 1;
      code <<= 1;
    }
    return fail("invalid code");
  }

  std::expected<void, std::string> emit(std::uint8_t b) {
    window_[total_ % kWindow] = b;
    ++total_;
    pending_.push_back(static_cast<char>(b));
    if (pending_.size() >= kWindow) return flush();
    return {};
  }

  std::expected<void, std::string> flush() {
    if (pending_.empty()) return {};
    // The callback must use or copy the bytes before it returns, as the same buffer is then
    // cleared and refilled.
    auto r = out_(pending_);
    pending_.clear();
    return r;
  }

  std::expected<void, std::string> stored() {
    buf_ >>= count_ % 8;  // to the byte boundary
    count_ -= count_ % 8;
    auto len = bits(16);
    if (!len) return std::unexpected(len.error());
    auto nlen = bits(16);
    if (!nlen) return std::unexpected(nlen.error());
    // The second field is the complement of the first: length 5 comes with 0xFFFA.
    if ((*len ^ 0xFFFF) != *nlen) return fail("stored block length mismatch");
    for (std::uint32_t i = 0; i < *len; ++i) {
      auto b = bits(8);
      if (!b) return std::unexpected(b.error());
      if (auto r = emit(static_cast<std::uint8_t>(*b)); !r) return r;
    }
    return {};
  }

  std::expected<void, std::string> fixed() {
    std::array<std::uint8_t, 288 + 32> l{};
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    for (int i = 0; i < 32; ++i) l[288 + i] = 5;
    // Symbols 286 and 287 hold codes here only to complete the table; codes() refuses them.
    auto lit = build(l.data(), 288);
    auto dist = build(l.data() + 288, 32);
    if (!lit || !dist) return fail("fixed tables");
    return codes(*lit, *dist);
  }

  std::expected<void, std::string> dynamic() {
    auto hlit = bits(5), hdist = bits(5), hclen = bits(4);
    if (!hlit || !hdist || !hclen) return fail("truncated stream");
    std::size_t nlen = *hlit + 257, ndist = *hdist + 1, ncode = *hclen + 4;
    // Counts up to 288 occur (the two unused length codes carry no code); using them is an error.
    if (nlen > 288 || ndist > 32) return fail("bad counts");
    std::array<std::uint8_t, 19> cl{};
    for (std::size_t i = 0; i < ncode; ++i) {
      auto b = bits(3);
      if (!b) return std::unexpected(b.error());
      cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(*b);
    }
    auto clh = build(cl.data(), cl.size());
    if (!clh) return std::unexpected(clh.error());
    std::array<std::uint8_t, 288 + 32> l{};
    // Literal and distance lengths form one sequence, so a repeat may run across the border
    // between them.
    for (std::size_t i = 0; i < nlen + ndist;) {
      auto sym = decode(*clh);
      if (!sym) return std::unexpected(sym.error());
      if (*sym < 16) {
        l[i++] = static_cast<std::uint8_t>(*sym);
        continue;
      }
      std::uint8_t value = 0;
      if (*sym == 16) {
        if (i == 0) return fail("repeat without a length");
        value = l[i - 1];
      }
      // Codes 16, 17, 18: 2, 3 or 7 extra bits over a base of 3, 3 or 11.
      int extra = *sym == 16 ? 2 : *sym == 17 ? 3 : 7;
      auto rep = bits(extra);
      if (!rep) return std::unexpected(rep.error());
      // Symbol 18 with all 7 extra bits set gives 127 + 11 = 138 zeros.
      std::size_t times = *rep + (*sym == 18 ? 11 : 3);
      if (i + times > nlen + ndist) return fail("too many lengths");
      for (std::size_t k = 0; k < times; ++k) l[i++] = value;
    }
    // Without this symbol, codes() could leave the block only through an error.
    if (l[256] == 0) return fail("no end-of-block code");
    auto lit = build(l.data(), nlen);
    if (!lit) return std::unexpected(lit.error());
    auto dist = build(l.data() + nlen, ndist);
    if (!dist) return std::unexpected(dist.error());
    return codes(*lit, *dist);
  }

  std::expected<void, std::string> codes(const Huffman& lit, const Huffman& dist) {
    for (;;) {
      auto sym = decode(lit);
      if (!sym) return std::unexpected(sym.error());
      if (*sym < 256) {
        if (auto r = emit(static_cast<std::uint8_t>(*sym)); !r) return r;
        continue;
      }
      if (*sym == 256) return {};
      std::size_t li = static_cast<std::size_t>(*sym - 257);
      if (li >= kLengthBase.size()) return fail("invalid length code");
      auto extra = bits(kLengthExtra[li]);
      if (!extra) return std::unexpected(extra.error());
      std::uint32_t len = kLengthBase[li] + *extra;
      auto ds = decode(dist);
      if (!ds) return std::unexpected(ds.error());
      auto dextra = bits(kDistExtra[static_cast<std::size_t>(*ds)]);
      if (!dextra) return std::unexpected(dextra.error());
      std::uint64_t d = kDistBase[static_cast<std::size_t>(*ds)] + *dextra;
      // Nothing before the first decoded byte can be copied.
      if (d > total_ || d > kWindow) return fail("distance too far back");
      // Byte by byte, because the source may overlap what is being written: after "a", distance 1
      // and length 5 add "aaaaa". total_ grows with each emit, so the source position moves along.
      for (std::uint32_t k = 0; k < len; ++k)
        if (auto r = emit(window_[(total_ - d) % kWindow]); !r) return r;
    }
  }

  const InflateInput& in_;
  const InflateOutput& out_;
  std::string_view chunk_;
  std::uint64_t buf_ = 0;
  int count_ = 0;
  std::vector<std::uint8_t> window_;
  // Bytes decoded so far, not wrapped: gives the window slot by modulo and limits how far back a
  // copy may reach.
  std::uint64_t total_ = 0;
  std::string pending_;
};

}  // namespace

std::expected<void, std::string> inflate64(const InflateInput& input, const InflateOutput& output) {
  return Inflater(input, output).run();
}

}  // namespace pvq::import_export
