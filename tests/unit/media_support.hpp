#pragma once
// Fixtures of the media tests: a data directory with its database, and images made with libvips.
#include <sqlite3.h>
#include <vips/vips.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/db.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "test_support.hpp"

namespace pvq::test {

struct MediaEnv {
  TempDir dir;
  AppPaths paths = AppPaths::at(dir.path() / "data");
  std::unique_ptr<DbState> db;
  MediaEnv() {
    std::filesystem::create_directories(*paths.data() / "sitepack");
    auto c = init_database(*paths.database(), {});
    EXPECT_TRUE(c);
    db = std::make_unique<DbState>(std::move(*c));
  }
  std::filesystem::path data() const { return *paths.data(); }
  std::filesystem::path assets() const { return data() / "sitepack" / ".assets"; }
  // A stored "/sitepack/..." text as a local path.
  std::filesystem::path local(const std::string& stored) const { return data() / stored.substr(1); }
  void sql(const std::string& text) {
    auto lock = db->lock();
    ASSERT_TRUE(lock);
    auto r = lock->conn().exec(text);
    ASSERT_TRUE(r) << r.error().message << "\n" << text;
  }
  // The first column of the first row as text ("NULL" for null, "" for no row).
  std::string value(const std::string& query) {
    auto lock = db->lock();
    EXPECT_TRUE(lock);
    auto row = lock->conn().query_row(query);
    if (!row) return "";
    if (row->is_null(0)) return "NULL";
    const unsigned char* t = sqlite3_column_text(row->raw(), 0);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
};

// An image of the given size, bands and sample format, encoded by the saver of `suffix`
// (".jpg", ".png", ".webp"); `interpretation` tags it (grey, CMYK, 16-bit, ...).
inline std::string make_image(int width, int height, int bands, const char* suffix,
                              VipsBandFormat format = VIPS_FORMAT_UCHAR,
                              VipsInterpretation interpretation = VIPS_INTERPRETATION_sRGB) {
  EXPECT_EQ(vips_init("pvq-test"), 0);
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, height, "bands", bands, nullptr), 0);
  VipsImage* lit = nullptr;
  EXPECT_EQ(vips_linear1(black, &lit, 1.0, 90.0, nullptr), 0);  // mid grey, not all zeros
  VipsImage* cast = nullptr;
  EXPECT_EQ(vips_cast(lit, &cast, format, nullptr), 0);
  VipsImage* tagged = nullptr;
  EXPECT_EQ(vips_copy(cast, &tagged, "interpretation", interpretation, nullptr), 0);
  void* buf = nullptr;
  size_t len = 0;
  EXPECT_EQ(vips_image_write_to_buffer(tagged, suffix, &buf, &len, nullptr), 0) << vips_error_buffer();
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  for (VipsImage* i : {black, lit, cast, tagged}) g_object_unref(i);
  return out;
}

struct DecodedImage {
  int width = 0, height = 0, bands = 0;
  VipsBandFormat format = VIPS_FORMAT_NOTSET;
  std::string loader;
};
// Header of encoded image bytes (empty on failure).
inline DecodedImage decode_header(const std::string& bytes) {
  DecodedImage d;
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) return d;
  d = {img->Xsize, img->Ysize, img->Bands, img->BandFmt, ""};
  const char* loader = nullptr;
  if (vips_image_get_string(img, "vips-loader", &loader) == 0 && loader) d.loader = loader;
  g_object_unref(img);
  return d;
}

}  // namespace pvq::test
