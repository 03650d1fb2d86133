// The media library against plain baselines on the same data, in one run:
//  - a thumbnail of a 6000x4000 JPEG: generate_thumbnail against Debian's vipsthumbnail program
//    (--size 800x, quality 75), wall time including the program's start;
//  - upload_asset_from_path of a large file (PVQ_BENCH_COPY_MB, 500 by default) against cp;
//  - list_assets over 10,000 rows with a search and a group filter against the raw SQLite query;
//  - upload_asset with a 64 MiB fileData through the dispatcher against one write of the bytes,
//    with the peak resident size it adds.
#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/dispatcher.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"
#include "media/file_upload.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kAssets = 10000;
// 64u << 20 is 67,108,864 bytes. upload_args() writes one JSON number for each of them.
constexpr std::size_t kUploadBytes = 64u << 20;

// ru_maxrss is in KiB on Linux and is a high-water mark: it never falls, so a difference of two
// readings shows growth past the earlier peak, not memory in use at that moment.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// One temporary data directory with its database, photo, large file and library rows, shared by
// the cases through fx(). The constructor must set app->db before fill_library(), which takes its
// lock.
struct Fixture {
  fs::path dir;
  std::shared_ptr<pvq::AppServices> app = std::make_shared<pvq::AppServices>();
  pvq::CommandTable table = pvq::app::modules().commands;
  fs::path photo;  // 6000x4000 JPEG
  fs::path big;    // the copy source
  std::uint64_t big_size = 0;

  Fixture() {
    pvq::log::init(std::nullopt, false);
    std::random_device rd;
    dir = fs::temp_directory_path() / ("pvq-media-bench-" + std::to_string(rd()));
    fs::create_directories(dir / "data" / "sitepack");
    app->paths = pvq::AppPaths::at(dir / "data");
    app->page_reads = pvq::reads_within({dir});  // as if the bench's files were picked in a dialog
    app->db = std::make_shared<pvq::DbState>(
        std::move(*pvq::init_database(dir / "data" / "pvq.db", pvq::app::modules().migrations)));
    make_photo();
    make_big_file();
    fill_library();
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One noise band is joined three times, which gives a grey RGB picture whose noise compresses
  // poorly. libvips works on demand, so the pixels are computed while vips_jpegsave pulls them,
  // and the references are dropped only after that.
  void make_photo() {
    if (vips_init("pvq-bench") != 0) std::abort();
    VipsImage *noise = nullptr, *cast = nullptr;
    vips_gaussnoise(&noise, 6000, 4000, "mean", 128.0, "sigma", 40.0, nullptr);
    VipsImage* bands[3] = {noise, noise, noise};
    VipsImage* rgb = nullptr;
    vips_bandjoin(bands, &rgb, 3, nullptr);
    vips_cast_uchar(rgb, &cast, nullptr);
    photo = dir / "photo.jpg";
    if (vips_jpegsave(cast, photo.c_str(), "Q", 90, nullptr) != 0) std::abort();
    for (VipsImage* i : {noise, rgb, cast}) g_object_unref(i);
  }

  void make_big_file() {
    const char* mb = std::getenv("PVQ_BENCH_COPY_MB");
    // The shift turns MiB into bytes: 500 << 20 is 524,288,000. Text that is no number gives 0
    // from atoi, and so an empty file.
    big_size = static_cast<std::uint64_t>(mb ? std::atoi(mb) : 500) << 20;
    big = dir / "big.mp4";  // a video: 500 MiB is exactly its limit
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string block(1 << 20, 'x');
    // The size is a whole number of MiB and the block is 1 MiB, so the loop ends exactly at
    // big_size with no partial block.
    for (std::uint64_t done = 0; done < big_size; done += block.size()) pvq::write_all(fd, block);
    ::close(fd);
  }

  void fill_library() {
    // The lock is held for the whole fill, since the connection is used directly and one
    // transaction spans all inserts. Without that transaction SQLite would commit after each row.
    auto lock = app->db->lock();
    auto& c = lock->conn();
    (void)c.exec("BEGIN");
    // Groups 1 to 20 go in before the assets, whose group_id values refer to them.
    for (int g = 1; g <= 20; ++g)
      (void)c.execute("INSERT INTO asset_groups (id, name) VALUES (?1, ?2)", g, fmt::format("group {}", g));
    auto st = c.prepare(
        "INSERT INTO asset_library (asset_type, name, original_name, file_path, preview_path, file_size, tags, "
        "created_at, group_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    const char* kinds[] = {"model", "image", "video", "audio"};
    // The fields follow from i. Row 3661 gets day 1 + 3661 % 28 = 22, time 10:01:01 and group 1 +
    // 3661 % 20 = 2. The 10,000 rows spread evenly, 500 to a group, and every name contains
    // "chair".
    for (int i = 0; i < kAssets; ++i) {
      (void)st->bind_all(std::string(kinds[i % 4]), fmt::format("asset {} chair", i), fmt::format("file_{}.glb", i),
                         fmt::format("/sitepack/.assets/model_{}_1.glb", i), std::optional<std::string>(),
                         std::int64_t{1000 + i}, std::string(i % 3 ? "[\"wood\"]" : "[\"展台\"]"),
                         fmt::format("2024-01-{:02} 10:{:02}:{:02}", 1 + i % 28, i / 60 % 60, i % 60),
                         std::int64_t{1 + i % 20});
      (void)st->run();
      (void)st->reset();
    }
    *st = pvq::db::Statement();
    (void)c.exec("COMMIT");
  }

  // Runs a command by name through the dispatcher with a fresh context. The lookup result is
  // dereferenced at once, so the name must be one that the command table holds.
  pvq::Answer call(const std::string& name, pvq::InvokeArgs args) {
    pvq::CommandContext ctx(app, "main");
    return pvq::run_command(*table.find(name), ctx, args);
  }
  // A folder that does not exist is no error for remove_all, so this can run before any upload has
  // made one.
  void clear_assets_folder() {
    std::error_code ec;
    fs::remove_all(dir / "data" / "sitepack" / ".assets", ec);
  }
};

// Built on the first call and kept until the program exits, so its setup is paid once however
// often the benchmark library calls a case. A case must call it before its timed loop.
Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_ThumbnailGenerate(benchmark::State& state) {
  auto& f = fx();
  fs::path out_dir = f.dir / "thumbs";
  fs::create_directories(out_dir);
  // The thumbnail is made from a copy in its own folder, so f.photo stays untouched for the
  // vipsthumbnail case.
  fs::path stored = out_dir / "preview_1_1.jpg";
  fs::copy_file(f.photo, stored, fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    auto r =
        pvq::media::generate_thumbnail(pvq::media::FileType::Image, stored, "preview_1_1.jpg", "p.jpg", "thumbs", 0, 1);
    if (!r.thumbnail_path) state.SkipWithError("no thumbnail");
    // Each pass starts without the thumbnail of the one before. This removal is inside the timed
    // part.
    fs::remove(out_dir / "thumb_1.jpg");
  }
}
// Wall time is needed for a fair ratio: the other side does its work in a child process, whose CPU
// time is not counted for this one.
BENCHMARK(BM_ThumbnailGenerate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ThumbnailVipsthumbnail(benchmark::State& state) {
  auto& f = fx();
  // The single quotes keep the shell from splitting the paths at spaces or reading [Q=75] as a
  // file pattern. A path that itself held a single quote would break the command.
  const std::string cmd =
      fmt::format("vipsthumbnail '{}' --size 800x -o '{}[Q=75]'", f.photo.string(), (f.dir / "vt.jpg").string());
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("vipsthumbnail failed (package libvips-tools)");
}
BENCHMARK(BM_ThumbnailVipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadFromPath(benchmark::State& state) {
  auto& f = fx();
  // Building the arguments as JSON and dumping them escapes characters in the path that a
  // hand-written string would not.
  const std::string args = pvq::Json({{"sourcePath", f.big.string()}}).dump();
  for (auto _ : state) {
    auto r = f.call("upload_asset_from_path", pvq::InvokeArgs(args));
    if (!r) {
      state.SkipWithError(r.error().c_str());
      // SkipWithError does not leave the loop by itself; the break does, before the clean-up
      // below.
      break;
    }
    // Clean-up is kept out of the timing. The generated rows have file_size 1000 to 10,999, so
    // deleting those above 100,000 takes the uploaded row and leaves the library at its 10,000
    // rows.
    state.PauseTiming();
    f.clear_assets_folder();
    (void)f.app->db->lock()->conn().exec("DELETE FROM asset_library WHERE file_size > 100000");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UploadFromPath)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CopyWithCp(benchmark::State& state) {
  auto& f = fx();
  const std::string cmd = fmt::format("cp '{}' '{}'", f.big.string(), (f.dir / "cp.mp4").string());
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp failed");
      break;
    }
    // Removing the copy while the clock is stopped makes each cp create a new file instead of
    // overwriting an old one.
    state.PauseTiming();
    fs::remove(f.dir / "cp.mp4");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyWithCp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ListAssetsDispatched(benchmark::State& state) {
  auto& f = fx();
  // These filters must stay equal to the raw query's: no condition on the type, "chair" in the
  // text columns and group 7. They select the 500 rows with i % 20 == 6.
  const std::string args = R"({"assetType":null,"search":"chair","groupFilter":"7"})";
  for (auto _ : state) {
    auto r = f.call("list_assets", pvq::InvokeArgs(args));
    if (!r) state.SkipWithError(r.error().c_str());
    // The answer is turned into text inside the timed loop because the SQLite side writes JSON
    // text too.
    auto text = pvq::dump_json(*r);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListAssetsDispatched)->Unit(benchmark::kMillisecond);

void BM_ListAssetsRawSqlite(benchmark::State& state) {
  auto& f = fx();
  for (auto _ : state) {
    auto lock = f.app->db->lock();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        lock->conn().raw(),
        "SELECT asset_library.id, asset_library.asset_type, asset_library.name, "
        "asset_library.original_name, asset_library.file_path, asset_library.preview_path, "
        "asset_library.file_size, asset_library.tags, asset_library.created_at, asset_library.group_id, "
        "asset_groups.name FROM asset_library LEFT JOIN asset_groups ON asset_groups.id = "
        "asset_library.group_id WHERE (asset_library.name LIKE ?1 OR asset_library.original_name LIKE ?2 "
        "OR asset_library.tags LIKE ?3) AND asset_library.group_id = ?4 ORDER BY asset_library.created_at DESC",
        -1, &st, nullptr);
    // SQLITE_STATIC tells SQLite not to copy the text, which is allowed here because a string
    // literal outlives the statement.
    for (int i = 1; i <= 3; ++i) sqlite3_bind_text(st, i, "%chair%", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 4, 7);
    // The same rows written as JSON text, as the command answers them.
    std::string out;
    pvq::bench::rows_json(st, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ListAssetsRawSqlite)->Unit(benchmark::kMillisecond);

std::string upload_args() {
  std::string args = R"({"originalName":"big.glb","fileData":[)";
  // A number takes at most three digits and a comma, so four characters per byte are enough and
  // the string does not regrow while it is filled.
  args.reserve(kUploadBytes * 4);
  // The fixed seed gives the same text on every call, so the command, the baseline and the size
  // report in main all deal with the same bytes.
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < kUploadBytes; ++i) {
    if (i) args += ',';
    args += std::to_string(rng() & 0xff);
  }
  args += "]}";
  return args;
}

void BM_UploadAssetDispatched(benchmark::State& state) {
  auto& f = fx();
  const pvq::InvokeArgs args(upload_args());  // the call's text exists before the peak is taken
  const long before = peak_rss_kib();
  for (auto _ : state) {
    pvq::CommandContext ctx(f.app, "main");
    // run_command is called directly because call() takes its arguments by value, which would need
    // another copy of this very large text for each pass.
    auto r = pvq::run_command(*f.table.find("upload_asset"), ctx, args);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    state.PauseTiming();
    f.clear_assets_folder();
    state.ResumeTiming();
  }
  state.counters["peak_rss_added_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
}
BENCHMARK(BM_UploadAssetDispatched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same work without the command around it: the same text's numbers decoded by a bare loop
// into the same bytes, written.
void BM_WriteBytesOnce(benchmark::State& state) {
  auto& f = fx();
  const std::string args = upload_args();
  for (auto _ : state) {
    // Decoding is inside the timed loop, as the command also has to turn the text into bytes.
    const auto bytes = pvq::bench::decode_number_list(args);
    // O_TRUNC lets each pass start from an empty file. The last one is left in place because main
    // reports its size.
    int fd = ::open((f.dir / "w.glb").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pvq::write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ::close(fd);
  }
}
BENCHMARK(BM_WriteBytesOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Each pair names two cases as the benchmark library prints them: Iterations(3) adds
  // "/iterations:3" and UseRealTime adds "/real_time". A change to a BENCHMARK line must be
  // repeated here, or the name no longer matches.
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"thumbnail vs vipsthumbnail", "BM_ThumbnailGenerate/real_time", "BM_ThumbnailVipsthumbnail/real_time"},
       {"upload_asset_from_path vs cp", "BM_UploadFromPath/iterations:3/real_time",
        "BM_CopyWithCp/iterations:3/real_time"},
       {"list_assets vs raw SQLite", "BM_ListAssetsDispatched", "BM_ListAssetsRawSqlite"},
       {"upload_asset 64 MiB vs one write", "BM_UploadAssetDispatched/iterations:3/real_time",
        "BM_WriteBytesOnce/iterations:3/real_time"}});
  // What both sides worked on, measured.
  using pvq::bench::mib, pvq::bench::tree_size;
  auto& f = fx();
  // The same call as in the list_assets case, run once more outside any timing to count its rows
  // and bytes.
  auto listed =
      f.call("list_assets", pvq::InvokeArgs(std::string(R"({"assetType":null,"search":"chair","groupFilter":"7"})")));
  const std::string listed_text = listed ? pvq::dump_json(*listed).value_or("") : "";
  // With exceptions turned off, text that does not parse gives a discarded value, which is no
  // array and is reported as 0 rows. That covers the empty text left by a failed call.
  const auto listed_rows = pvq::Json::parse(listed_text, nullptr, false);
  std::printf(
      "SIZES photo %.1f MiB; copied file %.1f MiB; list_assets %zu rows, answer %zu bytes; upload call text %.1f "
      "MiB, baseline's written file %.1f MiB\n",
      mib(tree_size(f.photo).bytes), mib(tree_size(f.big).bytes), listed_rows.is_array() ? listed_rows.size() : 0,
      listed_text.size(), mib(upload_args().size()), mib(tree_size(f.dir / "w.glb").bytes));
  return status;
}
