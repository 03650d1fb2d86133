// External-tool runs against plain baselines in the same process:
//   the runner collecting 64 MiB from each pipe of a child   vs  the same child writing to /dev/null
//   (and the same with the usual 1 MiB kept per pipe);
//   compress_video_asset of a 10-second 720p clip             vs  the same FFmpeg argv spawned and waited for.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <random>

#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/schema.hpp"
#include "media/child_process.hpp"
#include "media/ffmpeg.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the directly
// started FFmpeg gets this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace pvq;
using namespace pvq::media;

// The compress case passes the same folder through ToolDirs, so both places must change together
// for the two sides to use one FFmpeg.
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
// 67,108,864 bytes, the same number the shell commands below give to head -c. The output checks
// fail if the two differ.
constexpr std::size_t k64MiB = std::size_t{64} << 20;

void BM_RunnerCollects64MiBPerPipe(benchmark::State& state) {
  ChildLimits limits{std::chrono::minutes(5)};
  // The bound has to cover the whole output, or the size checks below would see a cut-off text.
  limits.keep_bytes = k64MiB;
  for (auto _ : state) {
    // The first head runs in the background, so stdout and stderr fill at the same time and the
    // runner has to drain both. The final wait keeps the shell alive until the background one is
    // done.
    auto r = run_child({"/bin/sh", "-c", "head -c 67108864 /dev/zero & head -c 67108864 /dev/zero >&2; wait"}, limits);
    if (!r || r->out.size() != k64MiB || r->err.size() != k64MiB) state.SkipWithError("short output");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RunnerCollects64MiBPerPipe)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same child with the runner's usual bound: the first MiB kept, the rest read and dropped.
void BM_RunnerKeeps1MiBPerPipe(benchmark::State& state) {
  for (auto _ : state) {
    auto r = run_child({"/bin/sh", "-c", "head -c 67108864 /dev/zero & head -c 67108864 /dev/zero >&2; wait"},
                       ChildLimits{std::chrono::minutes(5)});
    // The totals count what came through the pipes, not what was kept, so they must show the full
    // 64 MiB even though most of it is dropped.
    if (!r || r->out_total != k64MiB || r->err_total != k64MiB) state.SkipWithError("short output");
  }
}
BENCHMARK(BM_RunnerKeeps1MiBPerPipe)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ChildWritesToDevNull(benchmark::State& state) {
  for (auto _ : state) {
    // The baseline also goes through run_child, so starting the shell and waiting for it costs the
    // same on both sides and the ratio shows the price of the pipes.
    auto r = run_child(
        {"/bin/sh", "-c", "head -c 67108864 /dev/zero >/dev/null & head -c 67108864 /dev/zero >/dev/null; wait"},
        ChildLimits{std::chrono::minutes(5)});
    if (!r || !r->succeeded()) state.SkipWithError("child failed");
  }
}
BENCHMARK(BM_ChildWritesToDevNull)->Unit(benchmark::kMillisecond)->Iterations(5);

// A data directory holding one 10-second 720p H.264/AAC clip as a video asset.
struct Clip {
  fs::path dir;
  AppPaths paths;
  std::unique_ptr<DbState> db;
  fs::path source, pristine;
  std::int64_t id = 0;
  // Stays false if the constructor returns early, and then db is null. A case must test it before
  // it uses db.
  bool ok = false;

  Clip() {
    std::random_device rd;
    dir = fs::temp_directory_path() / fmt::format("pvq-tools-bench-{}", rd());
    paths = AppPaths::at(dir);
    fs::create_directories(dir / "sitepack" / ".assets");
    source = dir / "sitepack" / ".assets" / "video_1.mp4";
    pristine = dir / "pristine.mp4";
    // FFmpeg generates picture and sound itself: 10 seconds at 30 frames per second are 300
    // frames, so no sample file is needed.
    auto made = run_child(
        {kFfmpeg, "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=10", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", pristine.string()},
        ChildLimits{std::chrono::minutes(10)});
    auto c = init_database(dir / "pvq.db", pvq::app::modules().migrations);
    if (!made || !made->succeeded() || !c) return;
    db = std::make_unique<DbState>(std::move(*c));
    auto lock = db->lock();
    // The stored path begins at the data directory, so it names the same file as source. That file
    // does not exist until restore() is called.
    auto ins = lock->conn().execute(
        "INSERT INTO asset_library (asset_type, name, original_name, file_path) VALUES ('video', 'c', 'c.mp4', ?1)",
        std::string("/sitepack/.assets/video_1.mp4"));
    // Read while the lock is still held, so no other insert through db can change the connection's
    // last row id in between.
    id = lock->conn().last_insert_rowid();
    ok = ins.has_value();
  }
  ~Clip() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Both cases leave the compressed result in place of the clip. Copying the original back makes
  // each pass compress the same input instead of its own earlier output.
  void restore() { fs::copy_file(pristine, source, fs::copy_options::overwrite_existing); }
};

Clip& clip() {
  static Clip c;
  return c;
}

void BM_CompressVideoAsset(benchmark::State& state) {
  auto& c = clip();
  if (!c.ok) return state.SkipWithError("no clip (is Debian's ffmpeg installed?)");
  for (auto _ : state) {
    // The copy is not part of what is compared, so the clock stands still for it.
    state.PauseTiming();
    c.restore();
    state.ResumeTiming();
    auto r = compress_video_asset(*c.db, c.paths, ToolDirs{fs::path("/usr/bin"), std::nullopt}, c.id);
    if (!r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_CompressVideoAsset)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FfmpegArgvDirectly(benchmark::State& state) {
  auto& c = clip();
  if (!c.ok) return state.SkipWithError("no clip (is Debian's ffmpeg installed?)");
  auto work = compress_work_files(c.source);
  // Built by the library's own function, so both sides run FFmpeg with the same options.
  auto argv = ffmpeg_compress_argv(kFfmpeg, c.source.string(), work.extension, work.output.string());
  std::vector<char*> args;
  // args holds pointers into the strings of argv, so argv must stay alive and unchanged until the
  // last spawn. The null pointer added after them ends the list, as posix_spawn requires.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    c.restore();
    state.ResumeTiming();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    // Starting at -1 makes a failed spawn count as a failure. After waitpid, 0 means a normal exit
    // with code 0.
    int status = -1;
    if (posix_spawn(&pid, kFfmpeg, &fa, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    if (status != 0) state.SkipWithError("ffmpeg failed");
    // Puts the result where the clip was, which is also where main looks for the compressed size.
    fs::rename(work.output, c.source);
  }
}
BENCHMARK(BM_FfmpegArgvDirectly)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"runner collecting 64 MiB per pipe / child writing to /dev/null", "BM_RunnerCollects64MiBPerPipe/iterations:5",
        "BM_ChildWritesToDevNull/iterations:5"},
       {"runner keeping 1 MiB per pipe / child writing to /dev/null", "BM_RunnerKeeps1MiBPerPipe/iterations:5",
        "BM_ChildWritesToDevNull/iterations:5"},
       {"compress_video_asset / same FFmpeg argv directly", "BM_CompressVideoAsset/iterations:2",
        "BM_FfmpegArgvDirectly/iterations:2"}});
  // The clip both sides compress, and what the last run left (the pipes' bytes are checked in the cases).
  auto& c = clip();
  std::printf("SIZES clip %.2f MiB, compressed %.2f MiB\n", bench::mib(bench::tree_size(c.pristine).bytes),
              bench::mib(bench::tree_size(c.source).bytes));
  return status;
}
