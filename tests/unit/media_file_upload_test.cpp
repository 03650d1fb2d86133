/*
 * Stores uploads and makes thumbnails in temporary folders, then checks the results, error texts,
 * log lines and what is left on disk. Upload tests hand bytes or a source path to the save
 * functions, often with a FixedNaming that pins clock and draws so that stored names can be
 * predicted. Thumbnail tests feed generated pictures to encode_thumbnail, or check the header
 * reading and memory estimate behind its budget. PNGs built by hand from zeros reach that budget,
 * and the lock around large decodes, with small files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <deque>
#include <future>
#include <regex>

#include "core/logging.hpp"
#include "media/file_upload.hpp"
#include "media/thumbnail.hpp"
#include "media_support.hpp"

namespace pvq::media {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A clock that stands still and draws that come from a list (then repeat the last).
struct FixedNaming {
  std::uint64_t ms = 1718000000123;
  std::deque<std::uint16_t> draws{907};
  // Both lambdas capture this, so the object has to outlive the returned UploadNaming. A test may
  // replace draws between two uploads, but must not leave it empty, since front() is called
  // without a check.
  UploadNaming naming() {
    return {[this] { return ms; },
            [this] {
              auto v = draws.front();
              // The last entry stays: {907, 8} gives 907, 8, 8 and so on.
              if (draws.size() > 1) draws.pop_front();
              return v;
            }};
  }
};

TEST(UploadCore, ExtensionAndKind) {
  struct Case {
    std::string name;
    std::string ext;
    std::optional<FileType> kind;
  };
  // A name without a usable dot falls back to "bin", while a trailing dot gives an empty
  // extension. Only the last path component counts, so the dots in "dir/sub.d/readme" and
  // "a.png/evil" are ignored.
  const std::vector<Case> cases = {
      {"Model.GLB", "glb", FileType::Model},
      {"chair.blend", "blend", FileType::Model},
      {"scan.KSPLAT", "ksplat", FileType::Model},
      {"Hall Plan.PNG", "png", FileType::Image},
      {"a.jpeg", "jpeg", FileType::Image},
      {"clip.MoV", "mov", FileType::Video},
      {"song.wav", "wav", FileType::Audio},
      {"readme", "bin", std::nullopt},
      {".png", "bin", std::nullopt},  // a leading dot only: no extension
      {"scene.tar.gz", "gz", std::nullopt},
      {"x.", "", std::nullopt},
      {"dir/sub.d/readme", "bin", std::nullopt},
      {"展台.ÄBC", "äbc", std::nullopt},  // full Unicode lower-casing
      {"Σ.ΣΑΣ", "σας", std::nullopt},
      {"a.png/evil", "bin", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(upload_extension(c.name), c.ext) << c.name;
    EXPECT_EQ(file_type_from_extension(c.ext), c.kind) << c.name;
  }
  EXPECT_EQ(file_type_name(FileType::Image), "Image");
  EXPECT_EQ(file_type_kind(FileType::Image), "image");
  EXPECT_EQ(file_type_prefix(FileType::Image), "preview");
}

TEST(UploadCore, RefusedNamesAndFolders) {
  test::MediaEnv env;
  struct Case {
    std::string project, original, error;
  };
  // The last row needs explicit lengths because of the NUL: seven Chinese characters take 21
  // bytes, the colon and space 2 and the name 3, together 26. The .assets rows use a valid
  // project, so their refusal comes from the file type alone.
  const std::vector<Case> cases = {
      {"", "a.png", "项目名称不能为空"},
      {".assets", "readme", "不支持的文件类型: bin"},
      {".assets", ".png", "不支持的文件类型: bin"},
      {".assets", "scene.tar.gz", "不支持的文件类型: gz"},
      {".assets", "x.", "不支持的文件类型: "},
      {"..", "a.png", "无效的项目名称: .."},
      {".", "a.png", "无效的项目名称: ."},
      {std::string("a\0b", 3), "a.png", std::string("无效的项目名称: a\0b", 26)},
  };
  for (const auto& c : cases) {
    auto r = save_uploaded_file(env.paths, c.project, bytes_of("x"), c.original);
    ASSERT_FALSE(r) << c.project << " " << c.original;
    EXPECT_EQ(r.error(), c.error);
  }
  // Nothing was created beside the database or above sitepack.
  EXPECT_FALSE(fs::exists(env.data() / "a.png"));
  // directory_iterator throws on a missing folder, so sitepack itself must exist; a count of 0
  // means that a refused upload does not even leave a project folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(env.data() / "sitepack"), fs::directory_iterator()), 0);
}

TEST(UploadCore, SanitisedFolders) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {".assets", ".assets"},     {"a b|c", "a_b_c"},     {"Exhibit: A/1", "Exhibit__A_1"},
      {"x\"*<>?\\y", "x______y"}, {"展台.一", "展台.一"},
  };
  // Characters are replaced one by one without merging: the colon and the space in "Exhibit: A/1"
  // become two underscores.
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_project_name(in), out) << in;
}

TEST(UploadCore, SizeLimitTexts) {
  struct Case {
    FileType kind;
    std::uint64_t size;
    std::optional<std::string> error;
  };
  // The limit itself is accepted, one byte more is not. The text shows whole MB rounded down, so
  // 20'971'521 bytes read as "20MB > 20MB" and 600'000'000 / 1'048'576 = 572.2 reads as 572MB.
  const std::vector<Case> cases = {
      {FileType::Image, 20'971'520, std::nullopt},
      {FileType::Image, 20'971'521, "文件大小超过限制: 20MB > 20MB"},
      {FileType::Video, 600'000'000, "文件大小超过限制: 572MB > 500MB"},
      {FileType::Model, 314'572'800, std::nullopt},
      {FileType::Audio, 52'428'801, "文件大小超过限制: 50MB > 50MB"},
  };
  for (const auto& c : cases) {
    auto r = check_file_size_limit(c.kind, c.size);
    EXPECT_EQ(r.has_value(), !c.error) << c.size;
    if (!r && c.error) {
      EXPECT_EQ(r.error(), *c.error);
    }
  }
}

TEST(UploadCore, StoredNameResultAndExclusiveCreate) {
  test::MediaEnv env;
  FixedNaming fixed;
  // Two draws of 907 hit the taken name before 5 is free, so a single retry would not be enough.
  fixed.draws = {907, 907, 5};
  const std::string png = test::make_image(3000, 1500, 3, ".png");
  // The first name is taken: it is drawn again and the existing file keeps its bytes.
  write_file(env.data() / "sitepack" / "Exhibit__A_1" / "preview_1718000000123_907.png", "older");
  auto r = save_uploaded_file(env.paths, "Exhibit: A/1", bytes_of(png), "Hall Plan.PNG", fixed.naming());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(env.data() / "sitepack" / "Exhibit__A_1" / "preview_1718000000123_907.png"), "older");
  const std::string folder = (env.data() / "sitepack" / "Exhibit__A_1").string();
  EXPECT_EQ(to_json(*r).dump(), OJson({{"file_name", "preview_1718000000123_5.png"},
                                       {"original_name", "Hall Plan.PNG"},
                                       {"relative_path", "/sitepack/Exhibit__A_1/preview_1718000000123_5.png"},
                                       {"absolute_path", folder + "/preview_1718000000123_5.png"},
                                       {"file_type", "image"},
                                       {"file_size", png.size()},
                                       {"thumbnail_path", "/sitepack/Exhibit__A_1/thumb_1718000000123.jpg"}})
                                    .dump());
  EXPECT_EQ(read_file(r->absolute_path), png);
  auto thumb = test::decode_header(read_file(env.local(*r->thumbnail_path)));
  EXPECT_EQ(thumb.width, 800);
  EXPECT_EQ(thumb.height, 400);

  // A second image in the same millisecond keeps its own thumbnail.
  fixed.draws = {11};
  // Folder and clock are those of the first upload, so its thumbnail name is taken. The suffix _1
  // does not come from the draw, which is 11.
  auto second = save_uploaded_file(env.paths, "Exhibit: A/1", bytes_of(png), "b.png", fixed.naming());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->thumbnail_path, "/sitepack/Exhibit__A_1/thumb_1718000000123_1.jpg");

  // Models, videos and audio never get one; the stored extension is lower-case.
  fixed.draws = {42};
  auto model = save_uploaded_file(env.paths, ".assets", bytes_of("glTF"), "Model.GLB", fixed.naming());
  ASSERT_TRUE(model);
  EXPECT_EQ(model->file_name, "model_1718000000123_42.glb");
  EXPECT_EQ(model->thumbnail_path, std::nullopt);
  EXPECT_EQ(model->file_type, "model");
}

TEST(UploadCore, DefaultNamesDrawFromTheClockAndTheGenerator) {
  test::MediaEnv env;
  auto r = save_uploaded_file(env.paths, ".assets", bytes_of("ID3"), "song.MP3");
  ASSERT_TRUE(r);
  std::smatch m;
  // The draw has no leading zeros. Five digits would allow up to 99999, so the 16-bit bound is
  // checked separately.
  ASSERT_TRUE(std::regex_match(r->file_name, m, std::regex(R"(audio_(\d{13})_(0|[1-9]\d{0,4})\.mp3)"))) << r->file_name;
  EXPECT_LE(std::stoul(m[2]), 65535u);
}

TEST(UploadCore, CopyFromPath) {
  test::MediaEnv env;
  FixedNaming fixed;
  fixed.draws = {907, 8};
  write_file(env.dir.path() / "in" / "Clip.MP4", "video-bytes");
  write_file(env.assets() / "video_1718000000123_907.mp4", "taken");
  auto r = save_uploaded_file_from_path(env.paths, ".assets", (env.dir.path() / "in" / "Clip.MP4").string(),
                                        reads_anywhere(), fixed.naming());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->original_name, "Clip.MP4");
  EXPECT_EQ(r->file_name, "video_1718000000123_8.mp4");  // the taken name is drawn again
  EXPECT_EQ(read_file(env.assets() / "video_1718000000123_907.mp4"), "taken");
  EXPECT_EQ(r->file_size, 11u);
  EXPECT_EQ(read_file(r->absolute_path), "video-bytes");

  const std::string missing = (env.dir.path() / "nope.mp4").string();
  EXPECT_EQ(save_uploaded_file_from_path(env.paths, ".assets", missing, reads_anywhere()).error(),
            "源文件不存在: " + missing);

  // A folder, a FIFO and a device are refused without blocking, and leave no file.
  fs::create_directories(env.dir.path() / "folder.mp4");
  const std::string fifo = (env.dir.path() / "pipe.mp4").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so a plain open would hang
  // here. /dev/zero has no extension and is refused by type; the folder and the pipe are named
  // .mp4 to get past that check.
  for (std::string src : {(env.dir.path() / "folder.mp4").string(), fifo, std::string("/dev/zero")}) {
    auto bad = save_uploaded_file_from_path(env.paths, "dev", src, reads_anywhere());
    ASSERT_FALSE(bad) << src;
    EXPECT_TRUE(bad.error().starts_with("复制文件失败: ") || bad.error().starts_with("不支持的文件类型"))
        << bad.error();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(env.assets()), fs::directory_iterator()), 2);
  auto dir =
      save_uploaded_file_from_path(env.paths, ".assets", (env.dir.path() / "folder.mp4").string(), reads_anywhere());
  EXPECT_EQ(dir.error(), "复制文件失败: Is a directory (os error 21)");
  auto pipe = save_uploaded_file_from_path(env.paths, ".assets", fifo, reads_anywhere());
  EXPECT_EQ(pipe.error(), "复制文件失败: Invalid argument (os error 22)");
}

TEST(Thumbnails, SizeRule) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The longer side is brought down to 800 and the other is cut to a whole number: 900 * 800 /
  // 1601 = 449.7 gives 449. The result is kept at 1 or more, as 3 * 800 / 4001 = 0.6 shows, and
  // pictures that already fit are not enlarged.
  const std::vector<Case> cases = {
      {800, 600, 800, 600}, {1601, 900, 800, 449}, {1200, 1600, 600, 800}, {3000, 1500, 800, 400},
      {4001, 3, 800, 1},    {3, 4001, 1, 800},     {10, 10, 10, 10},       {800, 800, 800, 800},
  };
  for (const auto& c : cases) EXPECT_EQ(thumbnail_size(c.w, c.h), (PixelSize{c.tw, c.th})) << c.w << "x" << c.h;
}

TEST(Thumbnails, SizesForEveryFormat) {
  test::TempDir dir;
  struct Size {
    int w, h, tw, th;
  };
  const std::vector<Size> sizes = {
      {800, 600, 800, 600}, {1601, 900, 800, 449}, {1200, 1600, 600, 800}, {3000, 1500, 800, 400}, {4001, 3, 800, 1}};
  for (std::string ext : {"jpg", "png", "webp"}) {
    for (const auto& s : sizes) {
      // The same path is overwritten for each size, so a result cached by path would show up as a
      // wrong size.
      fs::path p = dir.path() / ("img." + ext);
      write_file(p, test::make_image(s.w, s.h, 3, ("." + ext).c_str()));
      auto jpeg = encode_thumbnail(p, ext);
      ASSERT_TRUE(jpeg) << ext << " " << s.w << "x" << s.h << ": " << jpeg.error();
      auto d = test::decode_header(*jpeg);
      EXPECT_EQ(d.width, s.tw) << ext << " " << s.w << "x" << s.h;
      EXPECT_EQ(d.height, s.th) << ext << " " << s.w << "x" << s.h;
      EXPECT_EQ(d.bands, 3);
      EXPECT_EQ(d.loader, "jpegload_buffer");
    }
  }
}

TEST(Thumbnails, ColourFormsBecomeEightBitRgb) {
  test::TempDir dir;
  struct Case {
    std::string label, ext;
    int bands;
    VipsBandFormat format;
    VipsInterpretation interpretation;
  };
  const std::vector<Case> cases = {
      {"png with alpha", "png", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB},
      {"16-bit png", "png", 3, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16},
      {"16-bit grey png with alpha", "png", 2, VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_GREY16},
      {"grey jpeg", "jpg", 1, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_B_W},
      {"cmyk jpeg", "jpg", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_CMYK},
      {"webp with alpha", "webp", 4, VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB},
  };
  for (const auto& c : cases) {
    fs::path p = dir.path() / ("img." + c.ext);
    write_file(p, test::make_image(1000, 500, c.bands, ("." + c.ext).c_str(), c.format, c.interpretation));
    auto jpeg = encode_thumbnail(p, c.ext);
    ASSERT_TRUE(jpeg) << c.label << ": " << jpeg.error();
    auto d = test::decode_header(*jpeg);
    EXPECT_EQ(d.bands, 3) << c.label;
    EXPECT_EQ(d.format, VIPS_FORMAT_UCHAR) << c.label;
    EXPECT_EQ(d.width, 800) << c.label;
    EXPECT_EQ(d.height, 400) << c.label;
  }
}

// Appends the high byte first, as PNG fields and the zlib trailer need: 0x01020304 becomes 01 02
// 03 04.
void be32(std::string& s, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>((v >> (8 * k)) & 0xff);
}

void png_chunk(std::string& out, const std::string& type, const std::string& body) {
  // The length counts the body alone, while the checksum covers type and body. An IHDR chunk
  // states 13 although 17 bytes are summed, and IEND states 0.
  be32(out, static_cast<std::uint32_t>(body.size()));
  std::string tb = type + body;
  out += tb;
  be32(out,
       static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(tb.data()), static_cast<uInt>(tb.size()))));
}

// A PNG of the given header fields (depth, colour type, interlace) and zlib data.
std::string png_file(std::uint32_t w, std::uint32_t h, const std::string& depth_type_interlace,
                     const std::string& idat) {
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // Five bytes are expected: depth, colour type, compression, filter and interlace. With the two
  // sizes they make the 13 bytes an IHDR must have.
  ihdr += depth_type_interlace;
  std::string out = "\x89PNG\r\n\x1a\n";
  png_chunk(out, "IHDR", ihdr);
  png_chunk(out, "IDAT", idat);
  png_chunk(out, "IEND", "");
  return out;
}

// A PNG whose header declares the given size, followed by an IDAT of nothing useful.
std::string png_header(std::uint32_t w, std::uint32_t h) {
  // Lengths are passed because the literals contain zero bytes, at which a plain conversion to
  // std::string would stop.
  return png_file(w, h, std::string("\x08\x02\x00\x00\x00", 5), std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
}

// The zlib stream of `n` zero bytes without compressing them all: after a full flush a deflate
// block stands alone, so one compressed chunk is repeated and a tail ends the stream.
std::string zlib_zeros(std::uint64_t n) {
  // Negative window bits select raw deflate without header or checksum, so the pieces can be
  // joined under one zlib header and one trailer.
  auto deflate_raw = [](std::size_t len, int flush) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The 64 bytes beyond deflateBound leave room for what a full flush adds, as deflate is called
    // just once.
    std::vector<Bytef> in(len, 0), out(deflateBound(&z, len) + 64);
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(len);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    std::string s(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    deflateEnd(&z);
    return s;
  };
  constexpr std::size_t kChunk = 1 << 20;
  // A full flush ends on a byte boundary, forgets earlier input and does not mark a final block.
  // Without this, copies of unit could not follow each other.
  const std::string unit = deflate_raw(kChunk, Z_FULL_FLUSH);
  std::string out = "\x78\xda";
  for (std::uint64_t k = 0; k < n / kChunk; ++k) out += unit;
  // Runs even when the remainder is 0, because the stream needs a final block to be complete.
  out += deflate_raw(static_cast<std::size_t>(n % kChunk), Z_FINISH);
  // Zeros leave the low sum at its start value 1, and the high sum adds that 1 per byte. For n =
  // 65522 the high half is 65522 % 65521 = 1, giving 0x00010001.
  be32(out, static_cast<std::uint32_t>((n % 65521) << 16 | 1));  // Adler-32 of zeros
  return out;
}

// An all-zero RGBA PNG of 16-bit samples, Adam7-interlaced or plain: a small file whatever its size.
std::string rgba16_png(std::uint32_t w, std::uint32_t h, bool interlaced) {
  const std::uint64_t pixel = 8;
  std::uint64_t raw = 0;
  if (!interlaced) {
    // A row starts with one filter byte, so 3000 rows of 1 + 3000 * 8 bytes make 72'003'000. The
    // 64-bit operands keep large products from wrapping.
    raw = std::uint64_t{h} * (1 + w * pixel);
  } else {
    // Adam7 passes: start column, start row, column step, row step.
    const int pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : pass) {
      // Rounds up the columns the pass reaches: width 900 gives (900 + 7) / 8 = 113 in the first
      // pass. The test on the start column keeps the unsigned subtraction from wrapping on very
      // narrow pictures.
      const std::uint64_t cols = w > std::uint32_t(p[0]) ? (w - p[0] + p[2] - 1) / p[2] : 0;
      const std::uint64_t rows = h > std::uint32_t(p[1]) ? (h - p[1] + p[3] - 1) / p[3] : 0;
      // A pass without pixels has no rows in the stream, so its filter bytes must not be counted
      // either.
      if (cols && rows) raw += rows * (1 + cols * pixel);
    }
  }
  return png_file(w, h, std::string("\x10\x06\x00\x00", 4) + (interlaced ? '\x01' : '\x00'), zlib_zeros(raw));
}

TEST(Thumbnails, BadFilesFailWithReadTexts) {
  test::TempDir dir;
  const std::string jpeg = test::make_image(1200, 900, 3, ".jpg");
  const std::string png = test::make_image(1200, 900, 3, ".png");
  struct Case {
    std::string label, ext, content;
  };
  // The mismatched pairs show that the extension selects the decoder and the content has to match
  // it. The truncated files must fail outright instead of giving a partly filled picture.
  const std::vector<Case> cases = {
      {"text named .jpg", "jpg", "this is not an image"},
      {"png named .jpg", "jpg", png},
      {"jpeg named .webp", "webp", jpeg},
      {"truncated jpeg", "jpg", jpeg.substr(0, jpeg.size() / 2)},
      {"truncated png", "png", png.substr(0, png.size() / 2)},
      {"png claiming 30000x30000", "png", png_header(30000, 30000)},
      {"png claiming 2000x1000 without data", "png", png_header(2000, 1000)},
      {"empty", "png", ""},
  };
  for (const auto& c : cases) {
    fs::path p = dir.path() / ("bad." + c.ext);
    write_file(p, c.content);
    auto r = encode_thumbnail(p, c.ext);
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(r.error().starts_with("读取图片失败: ")) << c.label << ": " << r.error();
  }
}

TEST(Thumbnails, DecodeMemoryFollowsTheHeader) {
  struct Case {
    std::string label;
    ImageHeader header;
    std::uint64_t bytes;
  };
  // PNG counts the whole picture: 10000 * 10000 * 4 bands * 2 bytes. Baseline JPEG is counted
  // after shrinking on load, which stops before the longer side drops below 800: 1700 / 2 = 850
  // will do, 1700 / 4 = 425 will not. Progressive JPEG takes 2 bytes per sample although
  // band_bytes is 1, and WebP is counted at thumbnail size.
  const std::vector<Case> cases = {
      {"interlaced 16-bit RGBA png", {ImageFormat::Png, 10000, 10000, 4, 2, true}, 800'000'000},
      {"plain 8-bit RGB png", {ImageFormat::Png, 3000, 2000, 3, 1, false}, 18'000'000},
      {"progressive jpeg keeps 16-bit coefficients", {ImageFormat::Jpeg, 10000, 10000, 3, 1, true}, 600'000'000},
      {"baseline jpeg shrinks by 8", {ImageFormat::Jpeg, 10000, 10000, 3, 1, false}, 1250ull * 1250 * 3},
      {"baseline jpeg shrinks by 2 only", {ImageFormat::Jpeg, 1700, 1000, 3, 1, false}, 850ull * 500 * 3},
      {"small baseline jpeg", {ImageFormat::Jpeg, 800, 600, 1, 1, false}, 480'000},
      {"webp scales while loading", {ImageFormat::Webp, 16000, 8000, 4, 1, false}, 800ull * 400 * 4},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_memory(c.header), c.bytes) << c.label;
}

TEST(Thumbnails, HeadersTellSizeSamplesAndInterlacing) {
  test::TempDir dir;
  struct Case {
    std::string label, ext, suffix;
    VipsBandFormat format;
    VipsInterpretation interpretation;
    std::uint32_t bands, band_bytes;
    bool interlaced;
  };
  // The suffix goes to the encoder, where the bracketed option asks libvips for an interlaced
  // file; ext names the file and selects the reader.
  const std::vector<Case> cases = {
      {"baseline jpeg", "jpg", ".jpg", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 3, 1, false},
      {"progressive jpeg", "jpg", ".jpg[interlace]", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 3, 1, true},
      {"plain png", "png", ".png", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 4, 1, false},
      {"interlaced 16-bit png", "png", ".png[interlace]", VIPS_FORMAT_USHORT, VIPS_INTERPRETATION_RGB16, 4, 2, true},
      {"webp", "webp", ".webp", VIPS_FORMAT_UCHAR, VIPS_INTERPRETATION_sRGB, 3, 1, false},
  };
  for (const auto& c : cases) {
    fs::path p = dir.path() / ("img." + c.ext);
    write_file(p, test::make_image(300, 200, static_cast<int>(c.bands), c.suffix.c_str(), c.format, c.interpretation));
    auto h = read_image_header(p, c.ext);
    ASSERT_TRUE(h) << c.label << ": " << h.error();
    EXPECT_EQ(h->width, 300u) << c.label;
    EXPECT_EQ(h->height, 200u) << c.label;
    EXPECT_EQ(h->bands, c.bands) << c.label;
    EXPECT_EQ(h->band_bytes, c.band_bytes) << c.label;
    EXPECT_EQ(h->interlaced, c.interlaced) << c.label;
  }
}

TEST(Thumbnails, APictureOverTheDecodeBudgetIsStoredWithoutThumbnail) {
  test::MediaEnv env;
  // The generated picture decodes: at a small size it makes a thumbnail.
  write_file(env.dir.path() / "small.png", rgba16_png(900, 300, true));
  // Comes from the same generator as the huge picture, so the refusal below is due to size and not
  // to a malformed file.
  auto small = encode_thumbnail(env.dir.path() / "small.png", "png");
  ASSERT_TRUE(small) << small.error();
  EXPECT_EQ(test::decode_header(*small).width, 800);

  // 10000x10000, interlaced, 16-bit RGBA: under the file and pixel limits, 800 MB to decode.
  const std::string png = rgba16_png(10000, 10000, true);
  // About 800 MB of zeros shrink by roughly a thousand to one, which keeps the file far below the
  // 20 MB image limit.
  EXPECT_LT(png.size(), 1u << 20);
  const fs::path source = env.dir.path() / "in" / "huge.png";
  write_file(source, png);
  auto header = read_image_header(source, "png");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(decode_memory(*header), 800'000'000u);
  auto refused = encode_thumbnail(source, "png");
  ASSERT_FALSE(refused);
  // 800'000'000 / 1'048'576 = 762.9 is cut to 762.
  EXPECT_EQ(refused.error(), "读取图片失败: image of 10000x10000 needs 762 MB to decode, over the 256 MB budget");

  log::Capture capture;
  auto r = save_uploaded_file_from_path(env.paths, ".assets", source.string(), reads_anywhere());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->thumbnail_path, std::nullopt);
  EXPECT_EQ(r->file_size, png.size());
  bool warned = false;
  for (const auto& m : capture.messages()) warned |= m == "生成缩略图失败: " + refused.error();
  EXPECT_TRUE(warned);
}

TEST(Thumbnails, LargeDecodesPassTheGateOneAtATime) {
  test::TempDir dir;
  // 3000x3000 16-bit RGBA: 72 MB to decode, large but within the budget.
  write_file(dir.path() / "large.png", rgba16_png(3000, 3000, false));
  write_file(dir.path() / "small.png", test::make_image(1200, 900, 3, ".png"));
  // Takes the gate on the test thread, which is why the decodes run on other threads: a large one
  // called here would wait for a lock that this thread holds.
  auto held = enter_large_decode();
  auto small = std::async(std::launch::async, [&] { return encode_thumbnail(dir.path() / "small.png", "png"); });
  // 1200 * 900 * 3 bytes is about 3 MB, small enough to bypass the gate. The two minutes are only
  // an upper bound.
  ASSERT_EQ(small.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "a small decode waited";
  EXPECT_TRUE(small.get());
  auto large = std::async(std::launch::async, [&] { return encode_thumbnail(dir.path() / "large.png", "png"); });
  EXPECT_EQ(large.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Must come before get(): the worker waits for this lock and get() waits for the worker.
  held.unlock();
  auto r = large.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(test::decode_header(*r).width, 800);
}

TEST(UploadCore, EmptyFilesAreRefused) {
  test::MediaEnv env;
  write_file(env.dir.path() / "in" / "empty.png", "");
  auto bytes = save_uploaded_file(env.paths, ".assets", {}, "empty.png");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(), "文件为空: 0 bytes");
  auto copied = save_uploaded_file_from_path(env.paths, ".assets", (env.dir.path() / "in" / "empty.png").string(),
                                             reads_anywhere());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "文件为空: 0 bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(env.assets()), fs::directory_iterator()), 0);
}

TEST(Thumbnails, FailureIsLoggedAndTheUploadGoesOn) {
  test::MediaEnv env;
  FixedNaming fixed;
  log::Capture capture;
  // The .jpg extension is enough to count as an image, so the unreadable content only matters once
  // the thumbnail is made, and that step may fail without failing the upload.
  auto r = save_uploaded_file(env.paths, ".assets", bytes_of("not an image"), "broken.jpg", fixed.naming());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->thumbnail_path, std::nullopt);
  EXPECT_EQ(read_file(r->absolute_path), "not an image");
  bool warned = false;
  for (const auto& m : capture.messages()) warned |= m.starts_with("生成缩略图失败: 读取图片失败: ");
  EXPECT_TRUE(warned);
  EXPECT_FALSE(fs::exists(env.assets() / "thumb_1718000000123.jpg"));
}

TEST(UploadCore, LogRecordsOfOneUpload) {
  test::MediaEnv env;
  test::TempDir logs;
  log::init(logs.path(), /*to_stdout=*/false);
  FixedNaming fixed;
  auto r = save_uploaded_file(env.paths, ".assets", bytes_of("glTF"), "Chair.glb", fixed.naming());
  // Comes before the log is read and before the assertion can leave the test, so the logger does
  // not stay pointed at a temporary folder.
  log::shutdown();
  ASSERT_TRUE(r);
  std::vector<std::string> lines;
  std::istringstream in(read_file(logs.path() / log::kBackendLogName));
  // Drops whatever precedes the module name; the + 2 steps over the two brackets. In a line
  // without that mark npos + 2 wraps to 1, so nearly the whole line stays and the comparison
  // fails.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("][app_lib") + 2));
  const std::string folder = (env.data() / "sitepack" / ".assets").string();
  const std::vector<std::string> want = {
      "app_lib::file_upload][INFO] [save_uploaded_file] 开始处理: project_name=.assets, original_name=Chair.glb, "
      "file_size=4 bytes",
      "app_lib::file_upload][INFO] [save_uploaded_file] 项目目录: " + folder,
      "app_lib::file_upload][INFO] [save_uploaded_file] 文件类型: Model",
      "app_lib::file_upload][INFO] [save_uploaded_file] 文件大小: 4 bytes, 限制: 314572800 bytes",
      "app_lib::file_upload][INFO] [save_uploaded_file] 上传成功: file_name=model_1718000000123_907.glb, "
      "relative_path=/sitepack/.assets/model_1718000000123_907.glb",
  };
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace pvq::media
