/*
 * Checks where FFmpeg is looked for, which arguments and work files a compression uses, and how a
 * video asset is replaced or left alone when something fails. The Compress fixture pairs a data
 * directory and database with a fake FFmpeg that is steered by FAKE_ environment variables and
 * records its calls in a folder the tests read back. A run writes to a work file beside the video,
 * and a successful one puts that file in the video's place and updates the stored size. The
 * failure tests therefore look at the folder's names, the video's content and the size in the row.
 * RealFfmpeg reuses the same fixture with the system's FFmpeg to show that the results can be
 * decoded.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/io.hpp"
#include "core/logging.hpp"
#include "media/child_process.hpp"
#include "media/ffmpeg.hpp"
#include "media_tools_support.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

TEST(FfmpegStatus, CandidatesInOrder) {
  TempDir dir;
  fs::path res = dir.path() / "resources", exe = dir.path() / "bin";
  test::write_file(exe / "ffmpeg", "exe-dir ffmpeg");
  // The resource folder does not exist yet, so the search falls through to the program's folder.
  // The size is the file's length: "exe-dir ffmpeg" has 14 bytes.
  auto only_exe = get_ffmpeg_status(ToolDirs{res, exe});
  EXPECT_EQ(to_json(only_exe).dump(),
            OJson({{"exists", true}, {"path", (exe / "ffmpeg").string()}, {"size", 14}, {"source", "exe_dir"}}).dump());
  test::write_file(res / "ffmpeg", "resource");
  // With both files present the resource folder wins.
  auto both = get_ffmpeg_status(ToolDirs{res, exe});
  EXPECT_EQ(both.source, "resource_dir");
  EXPECT_EQ(both.path, (res / "ffmpeg").string());
  EXPECT_EQ(both.size, 8u);

  // When nothing is found, the path still names the first candidate, so a message can tell where
  // the file was expected. Without a resource folder it is the bare name "ffmpeg".
  auto none = get_ffmpeg_status(ToolDirs{dir.path() / "nothing", dir.path() / "none"});
  EXPECT_EQ(to_json(none).dump(), OJson({{"exists", false},
                                         {"path", (dir.path() / "nothing" / "ffmpeg").string()},
                                         {"size", nullptr},
                                         {"source", "missing"}})
                                      .dump());
  EXPECT_EQ(get_ffmpeg_status(ToolDirs{std::nullopt, dir.path() / "none"}).path, "ffmpeg");
  EXPECT_FALSE(locate_ffmpeg(ToolDirs{}));
}

TEST(FfmpegStatus, ResourceDirectoryFromTheEnvironment) {
  ScopedEnv env("PVQ_RESOURCE_DIR", "/opt/pvq-res");
  auto d = ToolDirs::current();
  EXPECT_EQ(d.resource_dir, fs::path("/opt/pvq-res"));
  ASSERT_TRUE(d.exe_dir);
  // The program's folder is recognised by the running test program lying in it.
  EXPECT_TRUE(fs::exists(*d.exe_dir / "pvq_unit_tests"));
  // A null value takes the variable away for the rest of the test, and the resource folder then
  // falls back to "resources" beside the program.
  ScopedEnv unset("PVQ_RESOURCE_DIR", nullptr);
  EXPECT_EQ(ToolDirs::current().resource_dir, *d.exe_dir / "resources");
}

TEST(FfmpegCompress, WorkFilesAndArguments) {
  struct Row {
    std::string source;
    std::string output;
    std::string backup;
    std::vector<std::string> codec;
  };
  const std::vector<std::string> h264{"-c:v",     "libx264", "-preset", "medium", "-crf", "25",
                                      "-pix_fmt", "yuv420p", "-c:a",    "aac",    "-b:a", "128k"};
  // The index for playback is moved to the front just for mp4 and mov. The mkv row below uses the
  // same codecs without this option.
  auto with_faststart = h264;
  with_faststart.insert(with_faststart.end(), {"-movflags", "+faststart"});
  // The work files keep the stem as it is but take the extension in lower case: "a.b.Mov" gives
  // "a.b_crf25_tmp.mov". A source without an extension is treated as mp4.
  const std::vector<Row> rows = {
      {"/v/clip.WEBM",
       "/v/clip_crf25_tmp.webm",
       "/v/clip_backup_before_crf25.webm",
       {"-c:v", "libvpx-vp9", "-crf", "25", "-b:v", "0", "-deadline", "good", "-cpu-used", "4", "-c:a", "libopus"}},
      {"/v/a.b.Mov", "/v/a.b_crf25_tmp.mov", "/v/a.b_backup_before_crf25.mov", with_faststart},
      {"/v/clip.mp4", "/v/clip_crf25_tmp.mp4", "/v/clip_backup_before_crf25.mp4", with_faststart},
      {"/v/clip.mkv", "/v/clip_crf25_tmp.mkv", "/v/clip_backup_before_crf25.mkv", h264},
      {"/v/clip", "/v/clip_crf25_tmp.mp4", "/v/clip_backup_before_crf25.mp4", with_faststart},
  };
  for (const auto& r : rows) {
    auto w = compress_work_files(r.source);
    EXPECT_EQ(w.output, fs::path(r.output)) << r.source;
    EXPECT_EQ(w.backup, fs::path(r.backup)) << r.source;
    // The order is fixed: program, overwrite flag, input, codec options, and the output last,
    // since FFmpeg applies options to the file that follows them.
    std::vector<std::string> argv{"/ff", "-y", "-i", r.source};
    argv.insert(argv.end(), r.codec.begin(), r.codec.end());
    argv.push_back(w.output.string());
    EXPECT_EQ(ffmpeg_compress_argv("/ff", r.source, w.extension, w.output.string()), argv) << r.source;
  }
}

// A data directory with a video asset and the fake FFmpeg as the shipped one.
class Compress : public ::testing::Test {
 protected:
  test::MediaEnv env;
  TempDir calls;
  // The fake tool's folder takes the resource folder's place, and no second candidate is given.
  ToolDirs dirs{fs::path(test::fakes_dir()), std::nullopt};
  // This must stand after calls, because its value is read from that member during construction.
  ScopedEnv log{"FAKE_TOOL_LOG", calls.path().c_str()};

  std::int64_t add_asset(const std::string& type, const std::string& stored, const std::string& content = "original") {
    // A file is made just for a path below /sitepack/. For other paths the row alone is added,
    // with the content's length as its size.
    if (stored.starts_with("/sitepack/")) test::write_file(env.local(stored), content);
    return test::add_asset(env, type, stored, static_cast<std::int64_t>(content.size()));
  }
  // Without a second argument the fixture's own folders are used. A test passes others to make
  // FFmpeg missing or impossible to start.
  std::expected<VideoCompressResult, std::string> compress(std::int64_t id, const ToolDirs* d = nullptr) {
    return compress_video_asset(*env.db, env.paths, d ? *d : dirs, id);
  }
};

TEST_F(Compress, ReplacesTheVideoAndItsSize) {
  log::Capture logs;
  auto id = add_asset("video", "/sitepack/.assets/video_1_2.MOV");
  // The fake writes this text as its output. It has 10 bytes against the original's 8, so the test
  // also shows that a larger result still replaces the video.
  ScopedEnv bytes("FAKE_FFMPEG_BYTES", "smaller!!!");
  auto r = compress(id);
  ASSERT_TRUE(r) << r.error();
  const fs::path source = env.local("/sitepack/.assets/video_1_2.MOV");
  EXPECT_EQ(to_json(*r).dump(), OJson({{"id", id},
                                       {"file_path", "/sitepack/.assets/video_1_2.MOV"},
                                       {"old_size", 8},
                                       {"new_size", 10},
                                       {"ffmpeg_path", test::fake_tool("ffmpeg")}})
                                    .dump());
  EXPECT_EQ(test::read_file(source), "smaller!!!");
  EXPECT_EQ(test::asset_size(env, id), 10);
  // Neither the work output nor the backup is left behind, and the video keeps its upper-case
  // extension.
  EXPECT_EQ(test::names_in(source.parent_path()), std::vector<std::string>{"video_1_2.MOV"});
  auto recorded = test::fake_calls(calls.path());
  ASSERT_EQ(recorded.size(), 1u);
  // The recorded call does not hold the program name, so the first entry is dropped before
  // comparing and its value here does not matter.
  auto argv = ffmpeg_compress_argv("ffmpeg", source.string(), "mov",
                                   (source.parent_path() / "video_1_2_crf25_tmp.mov").string());
  EXPECT_EQ(recorded[0], std::vector<std::string>(argv.begin() + 1, argv.end()));
  EXPECT_TRUE(logs.contains("[compress_video_asset] 开始压缩视频资产 id=" + std::to_string(id) +
                            ", source=" + source.string() + ", ffmpeg=" + test::fake_tool("ffmpeg")));
  EXPECT_TRUE(
      logs.contains("[compress_video_asset] 视频压缩完成 id=" + std::to_string(id) + ", old_size=8, new_size=10"));
}

TEST_F(Compress, RefusalsBeforeAnyFileIsTouched) {
  TempDir outside;
  test::write_file(outside.path() / "victim.mp4", "keep me");
  auto image = add_asset("image", "/sitepack/.assets/preview_1.mp4");
  // The type is compared exactly: "Video" is refused just like "image".
  auto cased = add_asset("Video", "/sitepack/.assets/video_2.mp4");
  // A row without a file: the shared helper is called directly because the fixture's add_asset
  // would create one.
  auto missing = test::add_asset(env, "video", "/sitepack/.assets/gone.mp4", 5);
  auto foreign = test::add_asset(env, "video", (outside.path() / "victim.mp4").string(), 7);
  auto escaping = test::add_asset(env, "video", "/sitepack/../../victim.mp4", 7);
  std::map<std::int64_t, std::string> rows = {
      {image, "仅支持对视频资产执行压缩"},
      {cased, "仅支持对视频资产执行压缩"},
      {missing, "视频文件不存在: " + env.local("/sitepack/.assets/gone.mp4").string()},
      {foreign, "非法文件路径"},
      {999, "资产不存在: Query returned no rows"},
  };
  for (const auto& [id, text] : rows) {
    auto r = compress(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), text) << id;
  }
  // Either refusal is accepted for the climbing path. What matters is that it does not get as far
  // as a compression.
  auto esc = compress(escaping);
  ASSERT_FALSE(esc);
  EXPECT_TRUE(esc.error() == "非法文件路径" || esc.error().starts_with("视频文件不存在: ")) << esc.error();
  ToolDirs none{calls.path() / "no-resources", std::nullopt};
  // The image asset would be refused for its type as well, so this answer shows that a missing
  // FFmpeg is reported first.
  EXPECT_EQ(compress(image, &none).error(), "未检测到 ffmpeg，请先确认程序已打包 FFmpeg 资源");
  // An empty call record proves that the refusals came before FFmpeg was started.
  EXPECT_TRUE(test::fake_calls(calls.path()).empty());
  EXPECT_EQ(test::read_file(outside.path() / "victim.mp4"), "keep me");
}

TEST_F(Compress, DatabaseFailures) {
  env.sql("DROP TABLE asset_library");
  EXPECT_EQ(compress(1).error(), "no such table: asset_library");
  // The table is still missing, so the changed answer shows that the lock's state is reported
  // before any query is tried.
  test::poison(*env.db);
  EXPECT_EQ(compress(1).error(), kPoisonedLock);
}

// One way for the fake to fail: the variables that bring it about and the exact error text
// expected.
struct FailRow {
  std::string name;
  std::map<std::string, std::string> env;
  std::string text;
};

TEST_F(Compress, FailuresLeaveTheOriginal) {
  const std::vector<FailRow> rows = {
      {"exit code with standard error",
       {{"FAKE_FFMPEG_EXIT", "1"}, {"FAKE_FFMPEG_STDERR", " codec boom \n"}},
       "FFmpeg 压缩失败: codec boom"},
      {"empty standard error; standard output is not used",
       {{"FAKE_FFMPEG_EXIT", "1"}, {"FAKE_FFMPEG_STDOUT", "noise"}},
       "FFmpeg 压缩失败: "},
      {"no output file (leftovers were removed first)",
       {{"FAKE_FFMPEG_OUTPUT", "omit"}},
       "压缩输出文件不存在: " + os_error_text(ENOENT)},
      {"empty output", {{"FAKE_FFMPEG_OUTPUT", "empty"}}, "压缩结果为空文件，已取消覆盖"},
  };
  for (const auto& row : rows) {
    // The variables have to stay set until the checks are done. The vector ends with each pass, so
    // one row's settings do not reach the next.
    std::vector<std::unique_ptr<ScopedEnv>> envs;
    for (const auto& [k, v] : row.env) envs.push_back(std::make_unique<ScopedEnv>(k.c_str(), v.c_str()));
    // Each pass adds a new row for the same path and writes "original" again, so no row depends on
    // the state the one before left.
    auto id = add_asset("video", "/sitepack/.assets/clip.mp4");
    fs::path folder = env.local("/sitepack/.assets");
    // Both work names are occupied beforehand. In the row where the fake writes nothing, an old
    // output left in place would be taken for the result and would overwrite the video.
    test::write_file(folder / "clip_crf25_tmp.mp4", "leftover output");
    test::write_file(folder / "clip_backup_before_crf25.mp4", "leftover backup");
    auto r = compress(id);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), row.text) << row.name;
    EXPECT_EQ(test::read_file(folder / "clip.mp4"), "original") << row.name;
    // The old work files are gone too, so the cleanup also happens when the run fails.
    EXPECT_EQ(test::names_in(folder), std::vector<std::string>{"clip.mp4"}) << row.name;
    EXPECT_EQ(test::asset_size(env, id), 8) << row.name;
  }
}

TEST_F(Compress, FailedRenameKeepsTheSource) {
  // A folder in the video's place: FFmpeg (the fake) writes its output, the rename over it fails.
  auto id = test::add_asset(env, "video", "/sitepack/.assets/clip.mp4", 8);
  fs::path folder = env.local("/sitepack/.assets");
  // Writing this inner file makes clip.mp4 a folder. A file cannot be renamed over a folder, which
  // gives EISDIR.
  test::write_file(folder / "clip.mp4" / "inside", "x");
  auto r = compress(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "替换原视频失败: " + os_error_text(EISDIR));
  // The finished output is removed after the failed rename, although FFmpeg itself succeeded.
  EXPECT_EQ(test::names_in(folder), std::vector<std::string>{"clip.mp4"});
  EXPECT_EQ(test::read_file(folder / "clip.mp4" / "inside"), "x");
}

TEST_F(Compress, StartFailureAndTimeLimit) {
  {
    TempDir res;
    // A file without the execute bit is still found as FFmpeg. The problem shows up at the start,
    // as EACCES.
    test::write_file(res.path() / "ffmpeg", "not executable");
    ToolDirs d{res.path(), std::nullopt};
    auto id = add_asset("video", "/sitepack/.assets/a.webm");
    EXPECT_EQ(compress(id, &d).error(), "启动 ffmpeg 失败: " + os_error_text(EACCES));
  }
  // The fake would sleep far longer than the 300 ms limit, so the run is ended early. The text
  // says 1 second because shorter limits are not shown as 0.
  test::ScopedToolLimits short_limits(300ms, 100ms);
  ScopedEnv sleep("FAKE_FFMPEG_SLEEP", "30");
  auto id = add_asset("video", "/sitepack/.assets/b.mp4");
  auto r = compress(id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FFmpeg 压缩失败: 运行超过 1 秒，已终止");
  EXPECT_EQ(test::names_in(env.local("/sitepack/.assets")), (std::vector<std::string>{"a.webm", "b.mp4"}));
}

TEST_F(Compress, OneRunPerAssetAtATime) {
  auto id = add_asset("video", "/sitepack/.assets/clip.mp4");
  fs::path go = calls.path() / "go";
  // The fake holds its run open until this file exists, which keeps the first compression in
  // progress for as long as the test needs.
  ScopedEnv wait("FAKE_FFMPEG_WAIT_FOR", go.c_str());
  // The async policy forces a second thread. A deferred call would not start before get() and the
  // wait below would see nothing.
  auto first = std::async(std::launch::async, [&] { return compress(id); });
  // The first run is inside FFmpeg once the fake has recorded its call.
  for (int i = 0; i < 3000 && test::fake_calls(calls.path()).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(test::fake_calls(calls.path()).size(), 1u);
  auto second = compress(id);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "该视频正在压缩中，请稍后再试");
  // Creating the file lets the first run finish.
  test::write_file(go, "");
  auto r = first.get();
  ASSERT_TRUE(r) << r.error();
  // Still one recorded call: the refused run did not reach FFmpeg.
  EXPECT_EQ(test::fake_calls(calls.path()).size(), 1u);
  // Released afterwards.
  EXPECT_TRUE(compress(id));
}

// Debian's FFmpeg on small clips made by the test.
class RealFfmpeg : public Compress {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "Debian's ffmpeg is not installed";
    // The folder is passed as the resource folder, so the usual search finds the system's program
    // there.
    dirs = ToolDirs{fs::path("/usr/bin"), std::nullopt};
  }
  // Makes one second of test picture and tone from FFmpeg's own generators, so no sample file is
  // needed. A failed assertion here leaves just this helper, and the calling test goes on.
  void make_clip(const fs::path& out, const std::vector<std::string>& codec) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg",
                                  "-v",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "testsrc=size=96x64:rate=15:duration=1",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:duration=1"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out.string());
    auto r = run_child(argv, ChildLimits{std::chrono::minutes(5)});
    ASSERT_TRUE(r && r->succeeded()) << (r ? r->err : r.error().text);
  }
  static bool decodes(const fs::path& file) {
    // The file is decoded in full and the result thrown away. FFmpeg can report decoding errors
    // and still exit with 0, so standard error must be empty as well.
    auto r = run_child({"/usr/bin/ffmpeg", "-v", "error", "-i", file.string(), "-f", "null", "-"},
                       ChildLimits{std::chrono::minutes(5)});
    return r && r->succeeded() && r->err.empty();
  }
  // Offsets of the top-level boxes of an MP4 file by type.
  static std::map<std::string, std::size_t> top_boxes(const std::string& b) {
    std::map<std::string, std::size_t> out;
    std::size_t at = 0;
    while (at + 8 <= b.size()) {
      // A box starts with its size as four bytes, highest first, followed by a four-letter type.
      // The casts to unsigned keep bytes of 128 and above from turning negative. The bytes 00 00
      // 00 20 give 32, so the next box starts 32 bytes further on.
      std::uint64_t size = (std::uint64_t(std::uint8_t(b[at])) << 24) | (std::uint64_t(std::uint8_t(b[at + 1])) << 16) |
                           (std::uint64_t(std::uint8_t(b[at + 2])) << 8) | std::uint8_t(b[at + 3]);
      // If a type occurs more than once, emplace keeps the first offset.
      out.emplace(b.substr(at + 4, 4), at);
      // The size includes the 8 header bytes. Smaller values are special forms that do not give
      // the distance to the next box, and 0 would keep the loop on the same spot.
      if (size < 8) break;
      at += size;
    }
    return out;
  }
};

TEST_F(RealFfmpeg, H264Mp4) {
  auto id = test::add_asset(env, "video", "/sitepack/.assets/clip.mp4", 0);
  fs::path source = env.local("/sitepack/.assets/clip.mp4");
  // FFmpeg does not create missing folders, so the target folder has to exist before the clip is
  // made.
  fs::create_directories(source.parent_path());
  // The clip is made without the faststart option, so its moov box is written after the media
  // data. Finding it in front afterwards shows that the compression moved it.
  make_clip(source, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  auto r = compress(id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->new_size, static_cast<std::int64_t>(fs::file_size(source)));
  EXPECT_EQ(test::asset_size(env, id), r->new_size);
  EXPECT_TRUE(decodes(source));
  auto boxes = top_boxes(test::read_file(source));
  ASSERT_TRUE(boxes.count("moov") && boxes.count("mdat"));
  EXPECT_LT(boxes["moov"], boxes["mdat"]);
  EXPECT_EQ(test::names_in(source.parent_path()), std::vector<std::string>{"clip.mp4"});
}

TEST_F(RealFfmpeg, Vp9OpusWebm) {
  auto id = test::add_asset(env, "video", "/sitepack/.assets/clip.WEBM", 0);
  fs::path source = env.local("/sitepack/.assets/clip.WEBM");
  fs::create_directories(source.parent_path());
  make_clip(source, {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus", "-f", "webm"});
  // The size is taken before the run, because the file is replaced by it.
  auto old_size = static_cast<std::int64_t>(fs::file_size(source));
  auto r = compress(id);
  ASSERT_TRUE(r) << r.error();
  // The row was added with size 0, so the old size must come from the file and not from the
  // database.
  EXPECT_EQ(r->old_size, old_size);
  EXPECT_EQ(r->new_size, static_cast<std::int64_t>(fs::file_size(source)));
  EXPECT_TRUE(decodes(source));
  // The work file uses a lower-case extension, but the replaced video keeps its stored name
  // "clip.WEBM".
  EXPECT_EQ(test::names_in(source.parent_path()), std::vector<std::string>{"clip.WEBM"});
}

}  // namespace
}  // namespace pvq::media
