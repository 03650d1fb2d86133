/*
 * Adds the log and device-report commands to the command table and passes the start-up sweep on to
 * sweep_trim_temps. A handler reads its arguments first and returns the first argument error
 * before any work starts. It then calls the diagnostics code with the context's paths and turns
 * the result into an Answer: null for the writes and the clear, the entry list for a read, the
 * report's own answer for telemetry.
 */
#include <fmt/format.h>

#include "core/logging.hpp"
#include "diagnostics/app_log.hpp"
#include "diagnostics/device_report.hpp"
#include "diagnostics/diagnostics.hpp"
#include "diagnostics/log_reader.hpp"

namespace pvq::diagnostics {

namespace {

Answer null_or_error(const std::expected<void, std::string>& r) {
  // The error text passes through unchanged; success carries no data, so it answers JSON null.
  if (!r) return std::unexpected(r.error());
  return OJson(nullptr);
}

// The report runs on the task thread itself (it is a task command): handing it to another pool
// and waiting would hold two threads for one report. A failure inside answers with its own text.
Answer run_report(const AppPaths& paths) {
  try {
    return report_device_status(paths);
  } catch (const std::exception& e) {
    log::error(fmt::format("[panic] device report task failed: {}", e.what()));
    return std::unexpected(fmt::format("设备状态上报任务执行失败: {}", e.what()));
  } catch (...) {
    log::error("[panic] device report task failed");
    return std::unexpected(std::string("设备状态上报任务执行失败: unknown failure"));
  }
}

}  // namespace

void sweep_at_startup(AppServices& app) { sweep_trim_temps(app.paths); }

void register_commands(CommandTable& table) {
  table.add("write_log", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    auto level = a.text("level");
    if (!level) return std::unexpected(level.error());
    auto message = a.text("message");
    if (!message) return std::unexpected(message.error());
    auto source = a.opt_text("source");
    if (!source) return std::unexpected(source.error());
    // A one-element list, so single and batch writes share append_log_entries. The strings are
    // moved out only after all three reads succeeded.
    return null_or_error(append_log_entries(
        ctx.paths(), {IncomingLogEntry{std::move(*level), std::move(*message), std::move(*source)}}));
  });

  table.add("write_logs_batch", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    auto entries = a.record_list<IncomingLogEntry>("entries", read_incoming_log_entry);
    if (!entries) return std::unexpected(entries.error());
    return null_or_error(append_log_entries(ctx.paths(), *entries));
  });

  table.add("read_logs", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    auto lines = a.opt_u64("lines");
    if (!lines) return std::unexpected(lines.error());
    // Two layers: the expected was checked above, the optional inside it is empty when "lines" was
    // not given. Only then does the default of 5000 apply; a given 0 is passed on as 0.
    auto entries = read_log_entries(ctx.paths(), lines->value_or(kDefaultReadLines));
    if (!entries) return std::unexpected(entries.error());
    return log_entries_answer(*entries);
  });

  table.add("clear_logs", CommandKind::Task,
            [](CommandContext& ctx, const ArgReader&) -> Answer { return null_or_error(clear_logs(ctx.paths())); });

  table.add("report_device_telemetry", CommandKind::Task, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    // Accepted for the page's sake; every report is built afresh either way.
    auto force = a.opt_bool("forceRefresh");
    if (!force) return std::unexpected(force.error());
    return run_report(ctx.paths());
  });
}

}  // namespace pvq::diagnostics
