// Project-directory commands against plain baselines run in the same process:
//   migrate_project_directory of a generated tree (large media files and a few thousand small ones;
//     PVQ_BENCH_TREE_MB, default 1024)              vs  `cp -r` of the same tree and `sync -f` (both end durable);
//   get_migration_preview of a tree of small files (PVQ_BENCH_CENSUS_FILES, default 100,000)
//                                                   vs  a bare std::filesystem walk summing the same sizes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <random>
#include <string>

#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/db.hpp"
#include "core/schema.hpp"
#include "import_export/migration.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq;

// Unset and empty variables both give the fallback. Other text goes to strtoull, which returns 0
// if it does not start with a number.
std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

// Fills the file by repeating block from its start, so 64 MiB from a 1 MiB block takes 64 writes.
// block must not be empty if size is above zero, or the loop would never advance.
void write_bytes(const fs::path& p, std::size_t size, const std::string& block) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p.string());
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(block.size(), size - done);
    // A short write counts as a failure too, so a full disk stops the run instead of leaving a
    // smaller tree to measure.
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("write failed");
    done += n;
  }
  ::close(fd);
}

struct Fixture {
  fs::path dir;
  fs::path data;
  AppPaths paths;

  Fixture() {
    std::random_device rd;
    dir = fs::temp_directory_path() / fmt::format("pvq-project-bench-{}", rd());
    data = dir / "data";
    fs::create_directories(data / "sitepack");
    paths = AppPaths::at(data);
    // Only the schema on disk is needed. The returned connection is dropped at once, and
    // point_setting_at() opens its own.
    if (!init_database(data / "pvq.db", pvq::app::modules().migrations))
      throw std::runtime_error("init_database failed");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Replaces any earlier value, so it can be called repeatedly. The connection closes on return,
  // before the measured command runs.
  void point_setting_at(const fs::path& project) {
    auto c = db::Connection::open(data / "pvq.db");
    if (!c || !c->execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('project_dir', ?1)", project.string()))
      throw std::runtime_error("cannot store project_dir");
  }

  // Large media files plus 3,000 small ones in 30 exhibit folders.
  const fs::path& media_tree() {
    // The static local is filled on the first call only, so a run limited to the other cases never
    // pays for this tree. It captures this, which works because fixture() holds the single
    // Fixture.
    static const fs::path root = [this] {
      fs::path r = dir / "media";
      std::uint64_t total = env_number("PVQ_BENCH_TREE_MB", 1024) << 20;
      constexpr std::size_t kSmall = 4096, kSmallCount = 3000, kLarge = 64u << 20;
      std::string block(1 << 20, '\0');
      std::mt19937 rng(7);
      for (auto& ch : block) ch = static_cast<char>(rng());
      for (std::size_t i = 0; i < kSmallCount; ++i) {
        // i % 30 puts 100 small files into each folder. This loop also creates all 30 folders,
        // which the large files below rely on.
        fs::path folder = r / fmt::format("exhibit_{:02}", i % 30);
        fs::create_directories(folder);
        write_bytes(folder / fmt::format("part_{:04}.json", i), kSmall, block);
      }
      // The comparison prevents an unsigned wrap when the requested total is smaller than the
      // small files' 12,288,000 bytes. With the default of 1024 MiB, 1,061,453,824 bytes are left:
      // 15 files of 64 MiB and a last one of 54,820,864 bytes.
      std::uint64_t left = total > kSmall * kSmallCount ? total - kSmall * kSmallCount : 0;
      for (std::size_t i = 0; left > 0; ++i) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLarge));
        write_bytes(r / fmt::format("exhibit_{:02}", i % 30) / fmt::format("model_{}.glb", i), n, block);
        left -= n;
      }
      return r;
    }();
    return root;
  }

  // Small files, 100 to a folder.
  const fs::path& census_tree() {
    static const fs::path root = [this] {
      fs::path r = dir / "census";
      std::uint64_t files = env_number("PVQ_BENCH_CENSUS_FILES", 100000);
      std::string content(100, 'x');
      for (std::uint64_t i = 0; i < files; ++i) {
        // File 12345 becomes d0123/f045.bin. The folder is created only when i % 100 is 0, the
        // first file to go into it.
        fs::path folder = r / fmt::format("d{:04}", i / 100);
        if (i % 100 == 0) fs::create_directories(folder);
        write_bytes(folder / fmt::format("f{:03}.bin", i % 100), content.size(), content);
      }
      return r;
    }();
    return root;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Migrate(benchmark::State& state) {
  auto& f = fixture();
  // Taken before the loop so that generating the tree is not timed.
  const auto& source = f.media_tree();
  fs::path target = f.dir / "migrated";
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass needs a missing target and the setting back on the source tree, whatever the pass
    // before stored there.
    fs::remove_all(target);
    f.point_setting_at(source);
    state.ResumeTiming();
    auto r = import_export::migrate_project_directory(f.paths, target.string(), false);
    // A migration that succeeds but lists failed files has copied less than cp did, so its time
    // would not be comparable.
    if (!r || !(*r)["failed_files"].empty()) state.SkipWithError("migration failed");
  }
  // Frees the space of a whole tree before the next case writes its own copy.
  fs::remove_all(target);
}

void BM_CopyAndSyncBaseline(benchmark::State& state) {
  auto& f = fixture();
  const auto& source = f.media_tree();
  fs::path target = f.dir / "copied";
  std::string cmd = fmt::format("cp -r '{}' '{}' && sync -f '{}'", source.string(), target.string(), target.string());
  for (auto _ : state) {
    state.PauseTiming();
    // The target must be gone: cp -r into an existing folder would place the tree inside it, as
    // copied/media, instead of creating it as the copy.
    fs::remove_all(target);
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("cp failed");
  }
  fs::remove_all(target);
}

void BM_Preview(benchmark::State& state) {
  auto& f = fixture();
  // One call is enough here, since the loop below stores nothing itself and asks for the same
  // preview each time.
  f.point_setting_at(f.census_tree());
  for (auto _ : state) {
    auto r = import_export::get_migration_preview(f.paths, (f.dir / "nowhere").string());
    if (!r) state.SkipWithError("preview failed");
    benchmark::DoNotOptimize(r);
  }
}

void BM_BareWalkBaseline(benchmark::State& state) {
  auto& f = fixture();
  const auto& root = f.census_tree();
  for (auto _ : state) {
    // dirs starts at 1 for the root, which the recursive iterator does not return.
    std::uint64_t dirs = 1, files = 0, bytes = 0;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_symlink()) continue;
      if (e.is_directory()) {
        ++dirs;
      } else {
        ++files;
        bytes += e.file_size();
      }
    }
    // Using the sums keeps the compiler from dropping the counting as dead code.
    benchmark::DoNotOptimize(dirs + files + bytes);
  }
}

}  // namespace

BENCHMARK(BM_Migrate)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyAndSyncBaseline)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
// No fixed count here, so the benchmark library picks the number of passes and the case name has
// no "/iterations" part. The pairs in main must follow that.
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWalkBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"migration vs cp -r + sync", "BM_Migrate/iterations:3/real_time",
        "BM_CopyAndSyncBaseline/iterations:3/real_time"},
       {"preview census vs bare walk", "BM_Preview/real_time", "BM_BareWalkBaseline/real_time"}});
  // What both sides worked on, as found on disk (nothing where no case ran).
  auto& f = fixture();
  // The folders are named directly because calling media_tree() or census_tree() here would
  // generate a tree that no case had used.
  const auto media = pvq::bench::tree_size(f.dir / "media");
  const auto census = pvq::bench::tree_size(f.dir / "census");
  std::printf("SIZES migrated tree %.1f MiB in %llu files; census tree %llu files, %.1f MiB\n",
              pvq::bench::mib(media.bytes), static_cast<unsigned long long>(media.files),
              static_cast<unsigned long long>(census.files), pvq::bench::mib(census.bytes));
  return status;
}
