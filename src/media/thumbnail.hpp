#pragma once
// JPEG thumbnails of uploaded images through libvips.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace pvq::media {

inline constexpr std::uint32_t kThumbnailSide = 800;
// Images whose header declares more pixels get no thumbnail (a bounded decode).
inline constexpr std::uint64_t kThumbnailMaxPixels = 100'000'000;

// Bytes one thumbnail decode may hold; a picture needing more gets no thumbnail.
inline constexpr std::uint64_t kDecodeBudgetBytes = 256ull * 1024 * 1024;
// Decodes above this size run one at a time, process-wide.
inline constexpr std::uint64_t kLargeDecodeBytes = 64ull * 1024 * 1024;

enum class ImageFormat { Jpeg, Png, Webp };

// What an image's header tells before any pixel is decoded.
struct ImageHeader {
  ImageFormat format = ImageFormat::Png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bands = 0;
  std::uint32_t band_bytes = 1;  // bytes of one sample
  bool interlaced = false;       // an interlaced PNG or a progressive JPEG
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// scale = 800 / longer side in single precision; below 1 both sides are scaled and truncated
// (never below one pixel), otherwise the size is kept.
PixelSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// Bytes the decoder holds at once to make the thumbnail of an image with this header: the whole
// image (width x height x bands x bytes per band) unless the format shrinks while loading.
std::uint64_t decode_memory(const ImageHeader& header);

// The header of the image at `source`, whose content must be the format its lower-cased
// extension names; errors are "读取图片失败: ..." texts.
std::expected<ImageHeader, std::string> read_image_header(const std::filesystem::path& source,
                                                          std::string_view extension);

// The process-wide gate that large decodes pass one at a time (tests hold it to observe that).
std::unique_lock<std::mutex> enter_large_decode();

// The JPEG bytes (quality 75, 8-bit sRGB, no alpha, no EXIF rotation) of the image at `source`,
// decoded by the loader its lower-cased extension names (jpg/jpeg, png, webp). Errors are the
// texts "读取图片失败: ..." and "保存缩略图失败: ...".
std::expected<std::string, std::string> encode_thumbnail(const std::filesystem::path& source,
                                                         std::string_view extension);

}  // namespace pvq::media
