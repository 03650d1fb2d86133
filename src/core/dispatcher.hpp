#pragma once
// The command table and the dispatcher: the one way the page (and pvq-invoke) reaches native code.
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/args.hpp"
#include "core/context.hpp"
#include "core/json.hpp"

namespace pvq {

enum class CommandKind {
  Sync,  // one at a time, in arrival order, on the command worker thread
  Task,  // concurrently on the task pool
};

using CommandBody = std::function<Answer(CommandContext&, const ArgReader&)>;
// A body that needs the database; it runs only once the context hands the state out.
using DbCommandBody = std::function<Answer(CommandContext&, DbState&, const ArgReader&)>;

struct CommandEntry {
  std::string name;
  CommandKind kind;
  CommandBody body;
};

class CommandTable {
 public:
  void add(std::string name, CommandKind kind, CommandBody body);
  // Takes the database first; the context's refusal answers the call before any key is decoded.
  void add_db(std::string name, CommandKind kind, DbCommandBody body);
  const CommandEntry* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandEntry, Hash, std::equal_to<>> entries_;
};

// "Command {name} not found"
std::string command_not_found(std::string_view name);

// Runs a matched command to its answer on the calling thread (decoding, body, exceptions).
Answer run_command(const CommandEntry& entry, CommandContext& ctx, const InvokeArgs& args);

class Dispatcher {
 public:
  using Reply = std::function<void(Answer)>;

  Dispatcher(std::shared_ptr<AppServices> app, CommandTable table, unsigned task_threads = 4);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;

  // false for a name that is no command (the reply is not called); otherwise the reply is called
  // exactly once, later, on a worker thread.
  bool dispatch(std::string name, InvokeArgs args, std::string window_label, Reply reply);
  // Same, answering an unknown name with "Command {name} not found".
  void dispatch_or_reject(std::string name, InvokeArgs args, std::string window_label, Reply reply);

  // Waits for queued work to finish and stops the workers.
  void shutdown();

  const CommandTable& table() const { return table_; }
  const std::shared_ptr<AppServices>& services() const { return app_; }

 private:
  std::shared_ptr<AppServices> app_;
  CommandTable table_;
  boost::asio::thread_pool sync_worker_{1};
  boost::asio::thread_pool tasks_;
  bool stopped_ = false;
};

}  // namespace pvq
