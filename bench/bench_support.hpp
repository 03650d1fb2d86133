#pragma once
// Runs the registered Google Benchmark cases and prints ratios between named pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace pvq::bench {

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns_per_iter;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
        ns_per_iter[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

// ratios: {label, measured benchmark, baseline benchmark}
inline int run_and_report(int argc, char** argv,
                          const std::vector<std::tuple<std::string, std::string, std::string>>& ratios) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  for (const auto& [label, measured, baseline] : ratios) {
    auto m = rep.ns_per_iter.find(measured);
    auto b = rep.ns_per_iter.find(baseline);
    if (m == rep.ns_per_iter.end() || b == rep.ns_per_iter.end() || b->second <= 0) continue;
    std::printf("RATIO %s: %.2f (%s / %s)\n", label.c_str(), m->second / b->second, measured.c_str(),
                baseline.c_str());
  }
  benchmark::Shutdown();
  return 0;
}

}  // namespace pvq::bench
