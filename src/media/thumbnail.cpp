#include "media/thumbnail.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

namespace pvq::media {

namespace {

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;
using SourcePtr = std::unique_ptr<VipsSource, Unref>;

// libvips is set up once per process: only its trusted loaders, and no operation cache (it would
// keep decoded images and open files of deleted uploads alive).
bool vips_ready() {
  static bool ok = [] {
    if (VIPS_INIT("pvq") != 0) return false;
    vips_block_untrusted_set(TRUE);
    vips_cache_set_max(0);
    return true;
  }();
  return ok;
}

// The text of the last libvips failure on this call; the buffer is process-wide, so it is
// emptied after each read.
std::string vips_failure() {
  char* raw = vips_error_buffer_copy();
  std::string text = raw ? raw : "";
  g_free(raw);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "unknown libvips error";
  return text;
}

std::unexpected<std::string> read_failed(std::string_view why) {
  return std::unexpected(fmt::format("读取图片失败: {}", why));
}

struct Loader {
  const char* nickname;
  ImageFormat format;
};

std::optional<Loader> loader_for(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return Loader{"jpegload_source", ImageFormat::Jpeg};
  if (ext == "png") return Loader{"pngload_source", ImageFormat::Png};
  if (ext == "webp") return Loader{"webpload_source", ImageFormat::Webp};
  return std::nullopt;
}

// One step of the pipeline: `op(in, &out)` or the read failure.
template <class Op>
std::expected<ImagePtr, std::string> step(const ImagePtr& in, Op op) {
  VipsImage* out = nullptr;
  if (op(in.get(), &out) != 0) return read_failed(vips_failure());
  return ImagePtr(out);
}

}  // namespace

PixelSize thumbnail_size(std::uint32_t width, std::uint32_t height) {
  std::uint32_t longer = std::max(width, height);
  if (longer == 0) return {width, height};
  float scale = static_cast<float>(kThumbnailSide) / static_cast<float>(longer);
  if (scale >= 1.0f) return {width, height};
  auto side = [scale](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(static_cast<float>(v) * scale));
  };
  return {side(width), side(height)};
}

std::uint64_t decode_memory(const ImageHeader& h) {
  const std::uint64_t w = h.width, ht = h.height, pixel = std::uint64_t{h.bands} * h.band_bytes;
  const PixelSize target = thumbnail_size(h.width, h.height);
  switch (h.format) {
    case ImageFormat::Jpeg: {
      // A progressive JPEG keeps every 16-bit coefficient until its last scan, whatever the scale.
      if (h.interlaced) return w * ht * h.bands * 2;
      // A baseline JPEG shrinks by 2, 4 or 8 while decoding, never below the thumbnail's size.
      std::uint64_t s = 1;
      while (s < 8 && w / (s * 2) >= target.width && ht / (s * 2) >= target.height) s *= 2;
      return ((w + s - 1) / s) * ((ht + s - 1) / s) * pixel;
    }
    case ImageFormat::Webp:
      return std::uint64_t{target.width} * target.height * pixel;  // scaled while decoding
    case ImageFormat::Png:
      break;
  }
  // No shrink-on-load: an interlaced PNG is held whole, and a plain one costs about as much.
  return w * ht * pixel;
}

std::unique_lock<std::mutex> enter_large_decode() {
  static std::mutex gate;
  return std::unique_lock<std::mutex>(gate);
}

std::expected<ImageHeader, std::string> read_image_header(const std::filesystem::path& source,
                                                          std::string_view extension) {
  const auto expected = loader_for(extension);
  if (!expected) return read_failed(fmt::format("unsupported image format: {}", extension));
  if (!vips_ready()) return read_failed(vips_failure());
  vips_error_clear();

  // The loader is chosen by the extension; content of another kind is refused, never decoded by
  // whatever loader its bytes would pick.
  SourcePtr probe(vips_source_new_from_file(source.c_str()));
  if (!probe) return read_failed(vips_failure());
  const char* found = vips_foreign_find_load_source(probe.get());
  if (!found) return read_failed(vips_failure());
  const char* nick = vips_nickname_find(g_type_from_name(found));
  if (!nick || std::strcmp(nick, expected->nickname) != 0)
    return read_failed(fmt::format("the file content is not the format its extension names ({})", extension));

  ImagePtr header(vips_image_new_from_source(probe.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return read_failed(vips_failure());
  ImageHeader h;
  h.format = expected->format;
  h.width = static_cast<std::uint32_t>(header->Xsize);
  h.height = static_cast<std::uint32_t>(header->Ysize);
  h.bands = static_cast<std::uint32_t>(header->Bands);
  h.band_bytes = static_cast<std::uint32_t>(vips_format_sizeof(header->BandFmt));
  int interlaced = 0;
  h.interlaced = vips_image_get_typeof(header.get(), "interlaced") != 0 &&
                 vips_image_get_int(header.get(), "interlaced", &interlaced) == 0 && interlaced != 0;
  return h;
}

std::expected<std::string, std::string> encode_thumbnail(const std::filesystem::path& source,
                                                         std::string_view extension) {
  // The header alone decides whether and how the picture is decoded.
  auto header = read_image_header(source, extension);
  if (!header) return std::unexpected(header.error());
  const std::uint32_t w = header->width, h = header->height;
  if (static_cast<std::uint64_t>(w) * h > kThumbnailMaxPixels)
    return read_failed(fmt::format("image of {}x{} pixels exceeds the thumbnail limit", w, h));
  const std::uint64_t need = decode_memory(*header);
  if (need > kDecodeBudgetBytes)
    return read_failed(fmt::format("image of {}x{} needs {} MB to decode, over the {} MB budget", w, h, need >> 20,
                                   kDecodeBudgetBytes >> 20));
  // Held until the pixels are decoded: large decodes never add up.
  std::unique_lock<std::mutex> gate;
  if (need > kLargeDecodeBytes) gate = enter_large_decode();
  const PixelSize target = thumbnail_size(w, h);

  ImagePtr img;
  if (target.width != w || target.height != h) {
    SourcePtr src(vips_source_new_from_file(source.c_str()));
    if (!src) return read_failed(vips_failure());
    VipsImage* out = nullptr;
    // Shrink-on-load where the format has it, Lanczos3 for the rest, the exact size forced; the
    // loader stops at truncation and decoder errors instead of filling the gap with grey.
    if (vips_thumbnail_source(src.get(), &out, static_cast<int>(target.width), "height",
                              static_cast<int>(target.height), "size", VIPS_SIZE_FORCE, "no_rotate", TRUE,
                              "option_string", "fail_on=error", nullptr) != 0)
      return read_failed(vips_failure());
    img.reset(out);
  } else {
    SourcePtr src(vips_source_new_from_file(source.c_str()));
    if (!src) return read_failed(vips_failure());
    img.reset(vips_image_new_from_source(src.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR,
                                         nullptr));
    if (!img) return read_failed(vips_failure());
  }

  // 8-bit sRGB with three bands: grey, CMYK and 16-bit inputs converted, alpha dropped.
  auto srgb = step(
      img, [](VipsImage* in, VipsImage** out) { return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr); });
  if (!srgb) return std::unexpected(srgb.error());
  img = std::move(*srgb);
  if (img->Bands > 3) {
    auto rgb = step(img, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 3, nullptr); });
    if (!rgb) return std::unexpected(rgb.error());
    img = std::move(*rgb);
  }
  if (img->BandFmt != VIPS_FORMAT_UCHAR) {
    auto u8 = step(img, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); });
    if (!u8) return std::unexpected(u8.error());
    img = std::move(*u8);
  }
  // Rounding inside the resampler may leave a pixel more or less: cut or extend to the exact size.
  if (static_cast<std::uint32_t>(img->Xsize) != target.width ||
      static_cast<std::uint32_t>(img->Ysize) != target.height) {
    auto exact = step(img, [&](VipsImage* in, VipsImage** out) {
      return vips_embed(in, out, 0, 0, static_cast<int>(target.width), static_cast<int>(target.height), "extend",
                        VIPS_EXTEND_COPY, nullptr);
    });
    if (!exact) return std::unexpected(exact.error());
    img = std::move(*exact);
  }

  // Decoding happens here, in the thumbnail's bounded memory; its failures are read failures.
  ImagePtr pixels(vips_image_copy_memory(img.get()));
  if (!pixels) return read_failed(vips_failure());

  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(pixels.get(), &buf, &len, "Q", 75, "strip", TRUE, nullptr) != 0)
    return std::unexpected(fmt::format("保存缩略图失败: {}", vips_failure()));
  std::string bytes(static_cast<const char*>(buf), len);
  g_free(buf);
  return bytes;
}

}  // namespace pvq::media
