/*
 * A call is looked up by name, packed with its arguments, window label and reply into a job, and
 * posted to one of two pools, where run_command turns the body's result or exception into the
 * Answer for the reply. Jobs keep a raw pointer to their table entry and to the dispatcher, so
 * shutdown must join both pools before the members go away.
 */
#include "core/dispatcher.hpp"

#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "core/logging.hpp"

namespace pvq {

void CommandTable::add(std::string name, CommandKind kind, CommandBody body) {
  // The key is a separate copy because name is moved into the entry within the same call. Adding a
  // name again replaces the earlier entry.
  auto key = name;
  entries_.insert_or_assign(std::move(key), CommandEntry{std::move(name), kind, std::move(body)});
}

void CommandTable::add_db(std::string name, CommandKind kind, DbCommandBody body) {
  add(std::move(name), kind, [body = std::move(body)](CommandContext& ctx, const ArgReader& a) -> Answer {
    // Asked for on each call, not at registration, so a refusal fails that call alone.
    auto db = ctx.db(a.command());
    if (!db) return std::unexpected(db.error());
    return body(ctx, db->get(), a);
  });
}

const CommandEntry* CommandTable::find(std::string_view name) const {
  // The transparent hash lets a string_view be looked up without building a string.
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : entries_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

Answer run_command(const CommandEntry& entry, CommandContext& ctx, const InvokeArgs& args) {
  // An exception leaving a pool thread would end the process, so it becomes the call's error
  // answer here.
  try {
    ArgReader reader(entry.name, args);
    return entry.body(ctx, reader);
  } catch (const std::exception& e) {
    // A body that unwinds has poisoned any DbState lock it held (DbLock).
    log::error(fmt::format("[panic] command {} failed: {}", entry.name, e.what()));
    return std::unexpected(fmt::format("command {} failed: {}", entry.name, e.what()));
  } catch (...) {
    log::error(fmt::format("[panic] command {} failed", entry.name));
    return std::unexpected(fmt::format("command {} failed", entry.name));
  }
}

// Zero threads become one, as a pool without threads would never run its jobs.
Dispatcher::Dispatcher(std::shared_ptr<AppServices> app, CommandTable table, unsigned task_threads)
    : app_(std::move(app)), table_(std::move(table)), tasks_(task_threads == 0 ? 1 : task_threads) {}

Dispatcher::~Dispatcher() { shutdown(); }

void Dispatcher::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  sync_worker_.join();
  tasks_.join();
}

bool Dispatcher::dispatch(std::string name, InvokeArgs args, std::string window_label, Reply reply) {
  const CommandEntry* entry = table_.find(name);
  if (!entry) return false;
  // Read before args is moved into the job.
  const bool carries_bytes = args.has_attached_bytes();
  auto job = [this, entry, args = std::move(args), label = std::move(window_label),
              reply = std::move(reply)]() mutable {
    CommandContext ctx(app_, std::move(label));
    Answer a = run_command(*entry, ctx, args);
    args = InvokeArgs();  // the call's text and bytes are gone before the answer travels
    reply(std::move(a));
  };
  // A call that carries bytes runs as a task: the catalogue's worker never waits behind an upload.
  if (entry->kind == CommandKind::Sync && !carries_bytes)
    boost::asio::post(sync_worker_, std::move(job));
  else
    boost::asio::post(tasks_, std::move(job));
  return true;
}

void Dispatcher::dispatch_or_reject(std::string name, InvokeArgs args, std::string window_label, Reply reply) {
  // dispatch takes its parameters by value, so name and reply are moved from even when it returns
  // false. The rejection then runs on the caller's thread, before this returns.
  std::string copy = name;
  auto r = reply;
  if (!dispatch(std::move(name), std::move(args), std::move(window_label), std::move(reply)))
    r(std::unexpected(command_not_found(copy)));
}

}  // namespace pvq
