// pvq-invoke: calls any command headless against the data directory that XDG_DATA_HOME names.
//   pvq-invoke COMMAND [JSON-ARGS]   value on stdout (exit 0) or the error text on stderr (exit 1)
//   pvq-invoke --batch [--events]    {"cmd":..,"args":{..}} per stdin line -> {"ok":..} per line;
//                                    with --events also {"event":..,"payload":..} per emitted event.
//                                    A service started in the batch runs until the input ends.
//   pvq-invoke --stop-apply-after K ...   ends with status 86 right after the start-up import
//                                         apply's K-th step that changes the disk (crash tests)
//   pvq-invoke --pause-before-rename K MS ...  sleeps MS milliseconds before the apply's K-th
//                                         rename (tests of two processes on one data folder)
//   pvq-invoke --lock-wait MS ...         how long to wait for another process on the same data
//                                         folder to end (default 10000); then status 75 and one
//                                         line on standard error, with nothing touched
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "app/modules.hpp"
#include "core/data_lock.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"
#include "remote_control/manager.hpp"
#include "import_export/pending_apply.hpp"

namespace {

std::mutex g_out;

void write_line(const std::string& line) {
  std::lock_guard lk(g_out);
  std::cout << line << "\n" << std::flush;
}

// Events as output lines, interleaved with the answers in the order they happen.
class LineEventSink final : public pvq::EventSink {
 public:
  void emit(const std::string& event, const pvq::OJson& payload) override {
    write_line(pvq::dump_lenient(pvq::OJson{{"event", event}, {"payload", payload}}));
  }
  void emit_to(const std::string&, const std::string& event, const pvq::OJson& payload) override {
    emit(event, payload);
  }
};

pvq::Answer call(pvq::Dispatcher& d, std::string name, pvq::InvokeArgs args) {
  std::promise<pvq::Answer> p;
  auto f = p.get_future();
  d.dispatch_or_reject(std::move(name), std::move(args), "main", [&p](pvq::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace

int main(int argc, char** argv) {
  long stop_after = 0, pause_before = 0, pause_ms = 0, lock_wait_ms = 10000;
  for (;;) {
    std::string opt = argc >= 3 ? argv[1] : "";
    int used = 0;
    if (opt == "--stop-apply-after") {
      stop_after = std::stol(argv[2]);
      used = 2;
    } else if (opt == "--lock-wait") {
      lock_wait_ms = std::stol(argv[2]);
      used = 2;
    } else if (opt == "--pause-before-rename" && argc >= 4) {
      pause_before = std::stol(argv[2]);
      pause_ms = std::stol(argv[3]);
      used = 3;
    }
    if (used == 0) break;
    argv[used] = argv[0];
    argv += used;
    argc -= used;
  }
  pvq::import_export::ApplyHooks hooks;
  if (stop_after)
    hooks.after_step = [stop_after, steps = 0L]() mutable {
      if (++steps == stop_after) ::_exit(86);
    };
  if (pause_before)
    hooks.rename = [=, renames = 0L](const std::filesystem::path& from, const std::filesystem::path& to) mutable {
      if (++renames == pause_before) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      return ::rename(from.c_str(), to.c_str());
    };
  if (stop_after || pause_before) pvq::import_export::set_apply_hooks(std::move(hooks));
  if (argc < 2) {
    std::cerr << "usage: pvq-invoke COMMAND [JSON-ARGS] | pvq-invoke --batch [--events]\n";
    return 2;
  }
  std::string first = argv[1];
  bool batch = first == "--batch" || first == "--events";
  bool events = batch && ((argc > 2 && std::string(argv[2]) == "--events") || first == "--events");
  pvq::log::install_panic_hook();
  auto app = std::make_shared<pvq::AppServices>();
  app->paths = pvq::AppPaths::from_environment();
  // Before anything touches the data folder (the log included): one process at a time.
  if (auto data = app->paths.data()) {
    auto lock = pvq::lock_data_dir(*data, std::chrono::milliseconds(lock_wait_ms));
    if (!lock && lock.error().busy) {
      std::cerr << "pvq-invoke: " << lock.error().text << "\n";
      return 75;
    }
    if (lock) app->data_lock = std::move(*lock);
  }
  // Log records go to backend.log only: stdout carries the answers.
  pvq::log::init(app->paths.log_dir, /*to_stdout=*/false);
  bool exit_requested = false;
  auto host = std::make_shared<pvq::HeadlessWindowHost>();
  host->on_exit = [&](int) { exit_requested = true; };
  app->windows = host;
  // No page here: the operator names the files on the command line.
  app->page_reads = pvq::reads_anywhere();
  if (events) app->events = std::make_shared<LineEventSink>();
  auto modules = pvq::app::modules();
  if (auto r = pvq::setup_app(*app, modules); !r) {
    std::cerr << "Failed to setup app: " << r.error() << "\n";
    return 3;
  }
  pvq::Dispatcher d(app, std::move(modules.commands));

  if (batch) {
    std::string line;
    while (!exit_requested && std::getline(std::cin, line)) {
      if (line.empty()) continue;
      // Success is the answer's own, whatever its error text holds (it may be empty).
      std::optional<std::string> error;
      std::string value;
      try {
        auto msg = pvq::Json::parse(line);
        std::string cmd = msg.at("cmd").get<std::string>();
        pvq::Json args = msg.contains("args") ? msg["args"] : pvq::Json::object();
        auto a = call(d, cmd, pvq::InvokeArgs::from_json(args));
        auto text = a ? std::move(*a).dump() : std::expected<std::string, std::string>(std::unexpect, a.error());
        if (text)
          value = std::move(*text);
        else
          error = std::move(text.error());
      } catch (const std::exception& e) {
        error = std::string("bad batch line: ") + e.what();
      }
      // The answer's own text goes out as it is, inside {"ok":true,"value":...}.
      if (!error)
        write_line(R"({"ok":true,"value":)" + value + "}");
      else
        write_line(pvq::dump_lenient(pvq::OJson({{"ok", false}, {"error", *error}})));
    }
    d.shutdown();
    // The input has ended: a running service stops and its threads end.
    if (app->remote_control) app->remote_control->shutdown();
    return 0;
  }

  std::string args = argc > 2 ? argv[2] : "{}";
  auto a = call(d, first, pvq::InvokeArgs(args));
  d.shutdown();
  if (app->remote_control) app->remote_control->shutdown();
  if (!a) {
    std::cerr << a.error() << "\n";
    return 1;
  }
  auto text = pvq::dump_json(*a);
  if (!text) {
    std::cerr << text.error() << "\n";
    return 1;
  }
  std::cout << *text << "\n";
  return 0;
}
