#pragma once
// JPEG thumbnails of uploaded images through libvips.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace pvq::media {

inline constexpr std::uint32_t kThumbnailSide = 800;
// Images whose header declares more pixels get no thumbnail (a bounded decode).
inline constexpr std::uint64_t kThumbnailMaxPixels = 100'000'000;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// scale = 800 / longer side in single precision; below 1 both sides are scaled and truncated
// (never below one pixel), otherwise the size is kept.
PixelSize thumbnail_size(std::uint32_t width, std::uint32_t height);

// The JPEG bytes (quality 75, 8-bit sRGB, no alpha, no EXIF rotation) of the image at `source`,
// decoded by the loader its lower-cased extension names (jpg/jpeg, png, webp). Errors are the
// texts "读取图片失败: ..." and "保存缩略图失败: ...".
std::expected<std::string, std::string> encode_thumbnail(const std::filesystem::path& source,
                                                         std::string_view extension);

}  // namespace pvq::media
