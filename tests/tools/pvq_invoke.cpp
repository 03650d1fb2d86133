// pvq-invoke: calls any command headless against the data directory that XDG_DATA_HOME names.
//   pvq-invoke COMMAND [JSON-ARGS]   value on stdout (exit 0) or the error text on stderr (exit 1)
//   pvq-invoke --batch               {"cmd":..,"args":{..}} per stdin line -> {"ok":..} per line
//   pvq-invoke --stop-apply-after K ...   ends with status 86 right after the start-up import
//                                         apply's K-th step that changes the disk (crash tests)
#include <unistd.h>

#include <future>
#include <iostream>
#include <string>

#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"
#include "import_export/pending_apply.hpp"

namespace {

pvq::Answer call(pvq::Dispatcher& d, std::string name, pvq::InvokeArgs args) {
  std::promise<pvq::Answer> p;
  auto f = p.get_future();
  d.dispatch_or_reject(std::move(name), std::move(args), "main",
                       [&p](pvq::Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--stop-apply-after") {
    long stop_after = std::stol(argv[2]);
    pvq::import_export::set_apply_hooks({nullptr, [stop_after, steps = 0L]() mutable {
                                           if (++steps == stop_after) ::_exit(86);
                                         }});
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  if (argc < 2) {
    std::cerr << "usage: pvq-invoke COMMAND [JSON-ARGS] | pvq-invoke --batch\n";
    return 2;
  }
  pvq::log::install_panic_hook();
  auto app = std::make_shared<pvq::AppServices>();
  app->paths = pvq::AppPaths::from_environment();
  // Log records go to backend.log only: stdout carries the answers.
  pvq::log::init(app->paths.log_dir, /*to_stdout=*/false);
  bool exit_requested = false;
  auto host = std::make_shared<pvq::HeadlessWindowHost>();
  host->on_exit = [&](int) { exit_requested = true; };
  app->windows = host;
  if (auto r = pvq::setup_app(*app); !r) {
    std::cerr << "Failed to setup app: " << r.error() << "\n";
    return 3;
  }
  pvq::Dispatcher d(app, pvq::build_command_table());

  std::string first = argv[1];
  if (first == "--batch") {
    std::string line;
    while (!exit_requested && std::getline(std::cin, line)) {
      if (line.empty()) continue;
      pvq::OJson out;
      try {
        auto msg = pvq::Json::parse(line);
        std::string cmd = msg.at("cmd").get<std::string>();
        pvq::Json args = msg.contains("args") ? msg["args"] : pvq::Json::object();
        auto a = call(d, cmd, pvq::InvokeArgs::from_json(args));
        if (a) {
          out = {{"ok", true}, {"value", *a}};
        } else {
          out = {{"ok", false}, {"error", a.error()}};
        }
      } catch (const std::exception& e) {
        out = {{"ok", false}, {"error", std::string("bad batch line: ") + e.what()}};
      }
      auto text = pvq::dump_json(out);
      std::cout << (text ? *text : pvq::OJson({{"ok", false}, {"error", text.error()}}).dump()) << "\n"
                << std::flush;
    }
    d.shutdown();
    return 0;
  }

  std::string args = argc > 2 ? argv[2] : "{}";
  auto a = call(d, first, pvq::InvokeArgs(args));
  d.shutdown();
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
