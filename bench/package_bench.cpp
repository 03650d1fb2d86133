// Full-package export and import staging against Info-ZIP and cp, run in the same process on one
// generated data directory (random-content media files of 1-20 MiB up to PVQ_BENCH_PACKAGE_MB,
// default 1024; 3,000 small .json/.txt files; a 50 MiB pvq.db). Every baseline ends with
// `sync -f` on its output, since the export and the staging end durable. The generated files are
// flushed before the first case, so no case pays for writing back what an earlier one left dirty,
// and each case's input is read once before it is timed (a warm cache for every case).
//   export  vs  zip -1 -n <the extensions the export stores> -r -q   (target: ratio <= 0.5)
//   export  vs  cp -r          (target: ratio <= 1.5)
//   staging vs  unzip -qo      (target: ratio <= 1.0)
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
#include "import_export/files.hpp"
#include "import_export/package_export.hpp"
#include "import_export/package_import.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

void write_bytes(const fs::path& p, std::size_t size, const std::string& block, std::size_t shift) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p.string());
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(block.size() - shift, size - done);
    if (::write(fd, block.data() + shift, n) != static_cast<ssize_t>(n)) throw std::runtime_error("write failed");
    done += n;
  }
  ::close(fd);
}

struct Fixture {
  fs::path dir, data, package;

  Fixture() {
    std::random_device rd;
    dir = fs::temp_directory_path() / fmt::format("pvq-package-bench-{}", rd());
    data = dir / "data";
    fs::path site = data / "sitepack";
    std::string block(4u << 20, '\0');
    std::mt19937_64 rng(11);
    for (auto& ch : block) ch = static_cast<char>(rng());
    for (int i = 0; i < 3000; ++i) {
      fs::path folder = site / fmt::format("exhibit_{:02}", i % 30);
      fs::create_directories(folder);
      write_bytes(folder / fmt::format("part_{:04}.{}", i, i % 2 ? "json" : "txt"), 2048, block, i % 1000);
    }
    std::uint64_t left = env_number("PVQ_BENCH_PACKAGE_MB", 1024) << 20;
    const char* kinds[] = {"mp4", "jpg", "glb"};
    for (int i = 0; left > 0; ++i) {
      std::size_t n = std::min<std::uint64_t>(left, ((rng() % 20) + 1) << 20);
      write_bytes(site / fmt::format("exhibit_{:02}", i % 30) / fmt::format("media_{}.{}", i, kinds[i % 3]), n, block,
                  static_cast<std::size_t>(i) % 4096);
      left -= n;
    }
    auto c = init_database(data / "pvq.db", pvq::app::modules().migrations);
    if (!c || !c->exec("CREATE TABLE bench_blob (b BLOB)")) throw std::runtime_error("database");
    for (int i = 0; i < 50; ++i)
      if (!c->execute("INSERT INTO bench_blob (b) VALUES (randomblob(1048576))")) throw std::runtime_error("blob");
    package = dir / "full.pvqp";
    if (!import_export::export_full_package(data, package)) throw std::runtime_error("export");
    if (!import_export::sync_file_system(dir)) throw std::runtime_error("sync");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Reads every file below `root` so each case starts from a warm cache, whatever the case before
// it pushed out of memory.
void warm(const fs::path& root) {
  std::string buf(1u << 20, '\0');
  auto read_through = [&](const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    while (::read(fd, buf.data(), buf.size()) > 0) {
    }
    ::close(fd);
  };
  if (!fs::is_directory(root)) return read_through(root);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) read_through(e.path());
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

// zip's -n list (":"-separated suffixes, case ignored) of the extensions the export stores.
std::string stored_list() {
  std::string out;
  for (auto ext : import_export::stored_extension_table) out += fmt::format("{}.{}", out.empty() ? "" : ":", ext);
  return out;
}

void shell(benchmark::State& state, const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
}

void BM_Export(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    warm(f.data);
    state.ResumeTiming();
    if (!import_export::export_full_package(f.data, f.dir / "ours.pvqp")) state.SkipWithError("export failed");
  }
}

void BM_ZipBaseline(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.dir / "theirs.zip");
    warm(f.data);
    state.ResumeTiming();
    // The same work as the export: level 1, and the extensions it stores left uncompressed.
    shell(state, fmt::format("cd '{}' && zip -1 -n '{}' -r -q '{}' sitepack pvq.db && sync -f '{}'", f.data.string(),
                             stored_list(), (f.dir / "theirs.zip").string(), (f.dir / "theirs.zip").string()));
  }
}

void BM_CopyBaseline(benchmark::State& state) {
  auto& f = fixture();
  fs::path target = f.dir / "copied";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    fs::create_directories(target);
    warm(f.data);
    state.ResumeTiming();
    shell(state, fmt::format("cp -r '{}/sitepack' '{}/pvq.db' '{}' && sync -f '{}'", f.data.string(), f.data.string(),
                             target.string(), target.string()));
  }
}

void BM_Stage(benchmark::State& state) {
  auto& f = fixture();
  fs::path other = f.dir / "other";
  fs::create_directories(other);
  for (auto _ : state) {
    state.PauseTiming();
    warm(f.package);
    state.ResumeTiming();
    if (!import_export::prepare_package_import(f.package, other)) state.SkipWithError("staging failed");
  }
}

void BM_UnzipBaseline(benchmark::State& state) {
  auto& f = fixture();
  fs::path target = f.dir / "unzipped";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    warm(f.package);
    state.ResumeTiming();
    shell(state,
          fmt::format("unzip -qo '{}' -d '{}' && sync -f '{}'", f.package.string(), target.string(), target.string()));
  }
}

}  // namespace

BENCHMARK(BM_Export)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZipBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipBaseline)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"export vs zip -1 -n <stored> -r", "BM_Export/iterations:1/real_time", "BM_ZipBaseline/iterations:1/real_time"},
       {"export vs cp -r", "BM_Export/iterations:1/real_time", "BM_CopyBaseline/iterations:1/real_time"},
       {"staging vs unzip -qo", "BM_Stage/iterations:1/real_time", "BM_UnzipBaseline/iterations:1/real_time"}});
  // What was measured, as found on disk.
  auto& f = fixture();
  using pvq::bench::mib, pvq::bench::tree_size;
  std::printf(
      "SIZES data directory %.1f MiB in %llu files (sitepack %.1f, pvq.db %.1f); our package %.1f MiB, zip's %.1f "
      "MiB\n",
      mib(tree_size(f.data).bytes), static_cast<unsigned long long>(tree_size(f.data).files),
      mib(tree_size(f.data / "sitepack").bytes), mib(tree_size(f.data / "pvq.db").bytes),
      mib(tree_size(f.dir / "ours.pvqp").bytes), mib(tree_size(f.dir / "theirs.zip").bytes));
  return status;
}
