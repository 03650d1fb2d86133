// Log commands against plain baselines run in the same process:
//   read_logs of 5,000 entries from a full app.log and backend.log  vs  reading and parsing both once;
//   write_logs_batch of 100 entries                                  vs  the same lines formatted and appended
//                                                                        at once (and an append of them alone).
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <random>

#include "bench_support.hpp"
#include "core/json.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/log_files.hpp"
#include "diagnostics/log_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq;
using namespace pvq::diagnostics;

struct Fixture {
  fs::path dir;
  AppPaths paths;
  std::vector<IncomingLogEntry> batch;
  std::string batch_bytes;

  Fixture() {
    std::random_device rd;
    dir = fs::temp_directory_path() / fmt::format("pvq-logs-bench-{}", rd());
    fs::create_directories(dir / "logs");
    paths = AppPaths::at(dir);
    fill_app_log();
    fill_backend_log();
    for (int i = 0; i < 100; ++i)
      batch.push_back({i % 7 == 0 ? "WARN" : "INFO",
                       fmt::format("[toAssetUrl] 结果: /sitepack/exhibit_{:04}/model.glb 转换完成 {}", i, i * 37),
                       i % 3 == 0 ? std::nullopt : std::optional<std::string>("toAssetUrl")});
    for (const auto& e : batch) batch_bytes += format_app_log_line(e, "2024-03-01 08:00:00.000");
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Page lines up to just under the trim limit, as the file stands before a trim.
  void fill_app_log() {
    std::ofstream out(dir / "app.log", std::ios::binary);
    std::uintmax_t size = 0;
    for (int i = 0;; ++i) {
      IncomingLogEntry e{
          i % 5 == 0 ? "DEBUG" : "INFO",
          fmt::format("[saveExhibit] 发送数据: {{\"id\":{},\"project_name\":\"展品{}\",\"sort_order\":{}}}", i, i,
                      i % 50),
          i % 4 == 0 ? std::nullopt : std::optional<std::string>("saveExhibit")};
      std::string line = format_app_log_line(e, fmt::format("2024-03-01 {:02}:{:02}:{:02}.{:03}", (i / 3600000) % 24,
                                                            (i / 60000) % 60, (i / 1000) % 60, i % 1000));
      if (size + line.size() > kAppLogLimit) break;
      out << line;
      size += line.size();
    }
  }

  // Records of our logger up to its 40,000-byte limit.
  void fill_backend_log() {
    std::ofstream out(dir / "logs" / "backend.log", std::ios::binary);
    std::uintmax_t size = 0;
    for (int i = 0;; ++i) {
      std::string line = fmt::format("[2024-03-01][08:{:02}:{:02}][app_lib][INFO] [get_exhibits] 返回 {} 条展品\n",
                                     (i / 60) % 60, i % 60, i);
      if (size + line.size() > 40000) break;
      out << line;
      size += line.size();
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadLogs(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = read_log_entries(f.paths, 5000);
    if (!r || r->size() != 5000) state.SkipWithError("read_log_entries did not answer 5000 entries");
    benchmark::DoNotOptimize(r);
  }
}

// The command's whole work: the entries and their answer text.
void BM_ReadLogsAnswer(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = read_log_entries(f.paths, 5000);
    auto text = r ? log_entries_answer(*r) : Answer(std::unexpect, r.error());
    if (!text) state.SkipWithError("read_logs did not answer");
    benchmark::DoNotOptimize(std::move(*text).dump());
  }
}

// The same answer built as a document first, as the command did before it wrote text directly.
void BM_ReadLogsDocumentAnswer(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto r = read_log_entries(f.paths, 5000);
    if (!r) state.SkipWithError("read_logs did not answer");
    benchmark::DoNotOptimize(AnswerValue(to_json(*r)).dump());
  }
}

void BM_ReadAndParseBaseline(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::size_t parsed = 0;
    auto app = read_utf8_file(f.dir / "app.log");
    for (auto line : split_lines(*app)) {
      Json v = Json::parse(line, nullptr, false);
      parsed += v.is_object();
    }
    auto backend = read_utf8_file(f.dir / "logs" / "backend.log");
    parsed += split_lines(*backend).size();
    benchmark::DoNotOptimize(parsed);
  }
}

// The 100 lines of a batch as the writer formats them, and as a document per line did before.
void BM_FormatLogLines(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::string out;
    for (const auto& e : f.batch) append_app_log_line(out, e, "2024-03-01 08:00:00.000");
    benchmark::DoNotOptimize(out);
  }
}

void BM_FormatLogLinesDocument(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    std::string out;
    for (const auto& e : f.batch) {
      Json line = Json::object();
      line["level"] = e.level;
      line["message"] = e.message;
      line["source"] = e.source ? Json(*e.source) : Json(nullptr);
      line["timestamp"] = "2024-03-01 08:00:00.000";
      out += dump_lenient(line);
      out += '\n';
    }
    benchmark::DoNotOptimize(out);
  }
}

void reset_file(const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::trunc); }

// One append of `bytes` to `file`, as a plain program writes a batch.
void append_plainly(benchmark::State& state, const fs::path& file, const std::string& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) < 0) state.SkipWithError("append failed");
  ::close(fd);
}

// Runs `append(file)` per iteration, emptying the file untimed every 1,000 so it stays small.
template <typename Append>
void appending(benchmark::State& state, const fs::path& file, Append append) {
  int n = 0;
  for (auto _ : state) {
    if (++n % 1000 == 0) {
      state.PauseTiming();
      reset_file(file);
      state.ResumeTiming();
    }
    append(file);
  }
}

void BM_WriteLogsBatch(benchmark::State& state) {
  auto& f = fixture();
  AppPaths paths = AppPaths::at(f.dir / "logs");  // a small app.log of its own, so no trim runs
  appending(state, f.dir / "logs" / "app.log", [&](const fs::path&) {
    if (!append_log_entries(paths, f.batch)) state.SkipWithError("append failed");
  });
}

void BM_PlainAppendBaseline(benchmark::State& state) {
  auto& f = fixture();
  appending(state, f.dir / "logs" / "plain.log",
            [&](const fs::path& file) { append_plainly(state, file, f.batch_bytes); });
}

// The same work done plainly: the same lines formatted with a timestamp each, appended at once.
void BM_FormatAndAppendBaseline(benchmark::State& state) {
  auto& f = fixture();
  appending(state, f.dir / "logs" / "plain-formatted.log", [&](const fs::path& file) {
    std::string lines;
    for (const auto& e : f.batch) append_app_log_line(lines, e, local_log_timestamp(std::chrono::system_clock::now()));
    append_plainly(state, file, lines);
  });
}

BENCHMARK(BM_ReadLogs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLogsAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLogsDocumentAnswer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndParseBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLogsBatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatLogLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatLogLinesDocument)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainAppendBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatAndAppendBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  int status = pvq::bench::run_and_report(
      argc, argv,
      {{"read_logs(5000) / read+parse once", "BM_ReadLogs", "BM_ReadAndParseBaseline"},
       {"read_logs(5000) with its answer text / read+parse once", "BM_ReadLogsAnswer", "BM_ReadAndParseBaseline"},
       {"read_logs(5000) answer as a document first / read+parse once", "BM_ReadLogsDocumentAnswer",
        "BM_ReadAndParseBaseline"},
       {"write_logs_batch(100) / the same lines formatted and appended plainly", "BM_WriteLogsBatch",
        "BM_FormatAndAppendBaseline"},
       {"write_logs_batch(100) / plain append of bytes formatted beforehand (the earlier baseline)",
        "BM_WriteLogsBatch", "BM_PlainAppendBaseline"},
       {"100 app.log lines written directly / through a document each", "BM_FormatLogLines",
        "BM_FormatLogLinesDocument"}});
  // What the cases read and wrote, measured.
  auto& f = fixture();
  auto entries = read_log_entries(f.paths, 5000);
  auto answer = entries ? log_entries_answer(*entries) : Answer(std::unexpect, entries.error());
  std::printf(
      "SIZES app.log %.2f MiB, backend.log %llu bytes; read_logs answered %zu entries, %.2f MiB of text; a batch of "
      "%zu entries appends %zu bytes\n",
      bench::mib(bench::tree_size(f.dir / "app.log").bytes),
      static_cast<unsigned long long>(bench::tree_size(f.dir / "logs" / "backend.log").bytes),
      entries ? entries->size() : 0, bench::mib(answer ? std::move(*answer).dump().value_or("").size() : 0),
      f.batch.size(), f.batch_bytes.size());
  return status;
}
