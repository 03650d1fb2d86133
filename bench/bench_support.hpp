#pragma once
// Runs the registered Google Benchmark cases and prints ratios between named pairs. Every case
// runs as at least 5 repetitions in a random interleaving (so a pair's two sides share the
// machine's slow and quick moments), and each ratio is of the medians, with the spread of both.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace pvq::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Per-iteration real time of every repetition, by the case's name; and the calling thread's
  // CPU time, which a loaded machine disturbs less (beside, for cases that work on one thread).
  std::map<std::string, std::vector<double>> ns_per_iter, cpu_per_iter;
  std::map<std::string, std::string> unit;  // of those times, by the case's name
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        ns_per_iter[r.run_name.str()].push_back(r.GetAdjustedRealTime());
        cpu_per_iter[r.run_name.str()].push_back(r.GetAdjustedCPUTime());
        unit[r.run_name.str()] = benchmark::GetTimeUnitString(r.time_unit);
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

// A raw-SQLite baseline's work: every column of every row of a prepared statement (stepped to
// its end and finalized), written as JSON text keyed by column name, as a command writes its answer.
inline void rows_json(sqlite3_stmt* st, std::string& out) {
  auto quoted = [&](std::string_view t) {
    out += '"';
    for (char c : t) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) < 0x20) {
        out += fmt::format("\\u{:04x}", c);
        continue;
      }
      out += c;
    }
    out += '"';
  };
  out += '[';
  bool first_row = true;
  while (sqlite3_step(st) == SQLITE_ROW) {
    out += first_row ? "{" : ",{";
    first_row = false;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) out += ',';
      quoted(sqlite3_column_name(st, i));
      out += ':';
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
          out += "null";
          break;
        case SQLITE_INTEGER:
          out += std::to_string(sqlite3_column_int64(st, i));
          break;
        case SQLITE_FLOAT:
          out += fmt::format("{}", sqlite3_column_double(st, i));
          break;
        default:
          quoted(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
      }
    }
    out += '}';
  }
  out += ']';
  sqlite3_finalize(st);
}

inline void rows_json(sqlite3* db, const char* sql, std::string& out, std::int64_t id = -1) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (id >= 0) sqlite3_bind_int64(st, 1, id);
  rows_json(st, out);
}

inline double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

// The bytes of a call text's first number list (`[1,2,...]`), decoded by a bare loop: the
// baselines' share of a byte argument's work.
inline std::vector<std::uint8_t> decode_number_list(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 3);
  unsigned n = 0;
  bool in_number = false;
  for (std::size_t i = text.find('[') + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<unsigned>(c - '0');
      in_number = true;
    } else if (in_number) {
      bytes.push_back(static_cast<std::uint8_t>(n));
      n = 0;
      in_number = false;
    }
    if (c == ']') break;
  }
  return bytes;
}

// Files and bytes below `root` (or of the one file it names), as found on disk: what a bench
// prints as its measured sizes.
struct TreeSize {
  std::uint64_t files = 0, bytes = 0;
};
inline TreeSize tree_size(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    return fs::is_regular_file(root, ec) ? TreeSize{1, fs::file_size(root, ec)} : TreeSize{};
  TreeSize t;
  for (const auto& e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file()) ++t.files, t.bytes += e.file_size();
  return t;
}
inline double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// "median [min..max] (n)" in the run's own unit.
inline std::string spread_text(const std::vector<double>& v) {
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.4g [%.4g..%.4g] (n=%zu)", median_of(v), *lo, *hi, v.size());
  return buf;
}

// The command line with defaults added where the caller gave none: 5 repetitions, interleaved.
inline std::vector<char*> with_fair_defaults(int argc, char** argv) {
  static std::string reps = "--benchmark_repetitions=5";
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  static std::string aggregates = "--benchmark_report_aggregates_only=false";
  std::vector<char*> args(argv, argv + argc);
  auto given = [&](const char* flag) {
    return std::any_of(args.begin(), args.end(),
                       [&](const char* a) { return std::strncmp(a, flag, std::strlen(flag)) == 0; });
  };
  if (!given("--benchmark_repetitions")) args.push_back(reps.data());
  if (!given("--benchmark_enable_random_interleaving")) args.push_back(interleave.data());
  if (!given("--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  return args;
}

// ratios: {label, measured benchmark, baseline benchmark}
inline int run_and_report(int argc, char** argv,
                          const std::vector<std::tuple<std::string, std::string, std::string>>& ratios) {
  auto args = with_fair_defaults(argc, argv);
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  CollectingReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const auto& [label, measured, baseline] : ratios) {
    auto m = rep.ns_per_iter.find(measured);
    auto b = rep.ns_per_iter.find(baseline);
    if (m == rep.ns_per_iter.end() || b == rep.ns_per_iter.end() || median_of(b->second) <= 0) continue;
    // Each repetition's own ratio too: the spread says how far the median can be trusted.
    std::vector<double> each;
    for (std::size_t i = 0; i < std::min(m->second.size(), b->second.size()); ++i)
      each.push_back(m->second[i] / b->second[i]);
    std::printf("RATIO %s: %.2f (medians of %s / %s); per round %s; %s %s %s, %s %s %s\n", label.c_str(),
                median_of(m->second) / median_of(b->second), measured.c_str(), baseline.c_str(),
                spread_text(each).c_str(), measured.c_str(), spread_text(m->second).c_str(), rep.unit[measured].c_str(),
                baseline.c_str(), spread_text(b->second).c_str(), rep.unit[baseline].c_str());
    // Cases timed by the wall clock on purpose (other threads or processes do the work) have no
    // meaningful CPU figure here.
    if (measured.find("/real_time") != std::string::npos) continue;
    const auto& mc = rep.cpu_per_iter[measured];
    const auto& bc = rep.cpu_per_iter[baseline];
    if (median_of(bc) <= 0) continue;
    std::vector<double> each_cpu;
    for (std::size_t i = 0; i < std::min(mc.size(), bc.size()); ++i) each_cpu.push_back(mc[i] / bc[i]);
    std::printf("RATIO-CPU %s: %.2f (medians of the calling thread's CPU time); per round %s\n", label.c_str(),
                median_of(mc) / median_of(bc), spread_text(each_cpu).c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace pvq::bench
