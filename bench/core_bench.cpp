// get_setting through the whole decode/dispatch/encode path against a direct SQLite read of the
// same row with the same JSON decode and answer text (and the row read alone, as before); decoding
// a 64 MiB fileData argument (with peak memory) against a bare loop decoding the same number list,
// and against memcpy of the same bytes (the floor).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <sqlite3.h>

#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/args.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/schema.hpp"

namespace {

namespace fs = std::filesystem;

// A new database in its own temporary directory, with the services and command table needed to run
// get_setting on it. The decoding benchmarks do not use it.
struct Fixture {
  fs::path dir;
  std::shared_ptr<pvq::AppServices> app = std::make_shared<pvq::AppServices>();
  pvq::CommandTable table = pvq::app::modules().commands;
  Fixture() {
    pvq::log::init(std::nullopt, false);
    std::random_device rd;
    dir = fs::temp_directory_path() / ("pvq-bench-" + std::to_string(rd()));
    fs::create_directories(dir);
    app->paths = pvq::AppPaths::at(dir);
    // No migrations are passed, so the settings table read below has to come from init_database
    // itself.
    app->db = std::make_shared<pvq::DbState>(std::move(*pvq::init_database(dir / "pvq.db", {})));
  }
  ~Fixture() { fs::remove_all(dir); }
};

// Built on the first call, which the benchmarks make before their timed loops.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetSettingDispatched(benchmark::State& state) {
  auto& f = fixture();
  // Looked up once before the loop, so finding the command by name is not part of this timing.
  const pvq::CommandEntry* e = f.table.find("get_setting");
  for (auto _ : state) {
    pvq::CommandContext ctx(f.app, "main");
    // The argument text is built anew in each iteration, so its decoding is paid for every time.
    auto a = pvq::run_command(*e, ctx, pvq::InvokeArgs(std::string(R"({"key":"loop_time"})")));
    auto text = pvq::dump_json(*a);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_GetSettingDispatched);

// The same work without the dispatcher: the call's text decoded, the row read, the answer
// written as JSON text.
void BM_GetSettingRawSqlite(benchmark::State& state) {
  auto& f = fixture();
  const std::string args = R"({"key":"loop_time"})";
  for (auto _ : state) {
    const std::string key = pvq::Json::parse(args).at("key").get<std::string>();
    auto lock = f.app->db->lock();
    sqlite3_stmt* st = nullptr;
    // Prepared in each iteration, so compiling the SQL counts in the baseline.
    sqlite3_prepare_v2(lock->conn().raw(), "SELECT value FROM settings WHERE key = ?1", -1, &st, nullptr);
    // SQLite keeps the pointer without copying; key outlives the statement, which is finalized
    // below.
    sqlite3_bind_text(st, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_STATIC);
    // The answer when the setting has no row. A stored value becomes a JSON string, so 30 is
    // answered as "30" with its quotes.
    std::string answer = "null";
    if (sqlite3_step(st) == SQLITE_ROW)
      answer = pvq::Json(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)))).dump();
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_GetSettingRawSqlite);

// The earlier baseline, the row read alone: kept so its ratio can be compared with older runs.
void BM_GetSettingRowOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto lock = f.app->db->lock();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lock->conn().raw(), "SELECT value FROM settings WHERE key = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "loop_time", -1, SQLITE_STATIC);
    std::string v;
    if (sqlite3_step(st) == SQLITE_ROW) v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetSettingRowOnly);

// 64 * 1,048,576 = 67,108,864 bytes.
constexpr std::size_t kBytes = 64u << 20;

// Built on first use and then shared by both decoders and main, so they work on identical text. A
// byte takes at most three digits and a comma, hence four characters each; the extra 64 cover the
// 40 characters around the list, so the string never regrows.
const std::string& byte_array_args() {
  static const std::string text = [] {
    std::string s;
    s.reserve(kBytes * 4 + 64);
    s += R"({"originalName":"big.glb","fileData":[)";
    // A fixed seed gives the same list in every run, which keeps timings comparable.
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < kBytes; ++i) {
      if (i) s += ',';
      s += std::to_string(rng() & 0xff);
    }
    s += "]}";
    return s;
  }();
  return text;
}

// Reads the peak resident size that Linux reports in kB on the VmHWM line, or gives -1 if there is
// no such line. The label is six characters long, and stol skips the blanks after it and stops at
// the unit.
long peak_rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Writing 5 makes Linux lower the recorded peak to the present resident size. The temporary stream
// is closed at the end of the statement, so the write has happened before the next reading.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_DecodeFileData64MiB(benchmark::State& state) {
  const auto& text = byte_array_args();
  // Comes after the text is built, so that the memory used in building it does not hide the
  // decoder's own peak.
  reset_peak_rss();
  long before = peak_rss_kb();
  for (auto _ : state) {
    pvq::InvokeArgs args(text);
    pvq::ArgReader r("upload_asset", args);
    auto bytes = r.bytes("fileData");
    benchmark::DoNotOptimize(bytes);
  }
  // The rise in kB over all iterations, divided by 1024: 65,536 kB shows as 64.
  state.counters["peak_extra_MiB"] = static_cast<double>(peak_rss_kb() - before) / 1024.0;
}
// A fixed iteration count adds "/iterations:3" to the reported name, which is why main's pairs
// carry that ending.
BENCHMARK(BM_DecodeFileData64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// The target is allocated and zeroed inside the loop, so the time covers that as well as the copy.
void BM_Memcpy64MiB(benchmark::State& state) {
  std::vector<std::uint8_t> src(kBytes, 7);
  for (auto _ : state) {
    std::vector<std::uint8_t> dst(kBytes);
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst);
  }
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareLoopDecode64MiB(benchmark::State& state) {
  const auto& text = byte_array_args();
  for (auto _ : state) benchmark::DoNotOptimize(pvq::bench::decode_number_list(text));
}
BENCHMARK(BM_BareLoopDecode64MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// Runs the benchmarks first, then decodes the list once more, untimed, to print real sizes. A
// failed decode is shown as 0 MiB.
int main(int argc, char** argv) {
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"get_setting dispatched vs raw SQLite with the same JSON work", "BM_GetSettingDispatched",
        "BM_GetSettingRawSqlite"},
       {"get_setting dispatched vs the row read alone (the earlier baseline)", "BM_GetSettingDispatched",
        "BM_GetSettingRowOnly"},
       {"64 MiB fileData decode vs a bare decoding loop", "BM_DecodeFileData64MiB/iterations:3",
        "BM_BareLoopDecode64MiB/iterations:3"},
       {"64 MiB fileData decode vs memcpy", "BM_DecodeFileData64MiB/iterations:3", "BM_Memcpy64MiB/iterations:3"}});
  // What was decoded and copied, measured.
  const auto& text = byte_array_args();
  pvq::InvokeArgs args(text);
  auto bytes = pvq::ArgReader("upload_asset", args).bytes("fileData");
  std::printf("SIZES fileData call text %.1f MiB, decoded to %.1f MiB; memcpy %.1f MiB\n", pvq::bench::mib(text.size()),
              pvq::bench::mib(bytes ? bytes->size() : 0), pvq::bench::mib(kBytes));
  return status;
}
