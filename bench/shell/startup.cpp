// Start-up to the entry page's first frame: the whole program (window shell, set-up on a fresh
// data directory, dispatcher, compiled-in page) against a bare WebKitGTK window loading the same
// page from the same scheme. Rounds alternate which side starts; prints medians with their spread,
// the ratio with the spread of the per-round ratios, and the load.
//   xvfb-run -a bench_shell_startup [rounds, at least 5]
#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"
#include "shell/logic/main_queue.hpp"
#include "shell/gtk/shell.hpp"

using namespace pvq;
using namespace pvq::bench;

namespace {

double bare_run() {
  auto t0 = Clock::now();
  BareWindow w;
  std::string got;
  add_probe(w.ucm, &got);
  add_paint_probe(w.ucm);
  w.load("pvq://localhost/index.html");
  if (!spin_until([&] { return !got.empty(); })) {
    std::fprintf(stderr, "bare window never painted\n");
    std::exit(1);
  }
  return ms_since(t0);
}

std::vector<std::filesystem::path> g_homes;  // removed at the end: WebKit's storage threads may still write

double program_run() {
  auto home = temp_data_home();
  g_homes.push_back(home);
  auto t0 = Clock::now();
  auto app = std::make_shared<AppServices>();
  app->paths = AppPaths::at(home / "com.vlmr.pvq");
  double ms = 0;
  {
    auto cfg = shell::parse_shell_config(embedded_config_json()).value();
    shell::Shell sh(app, cfg, {});
    app->events = sh.event_sink();
    app->windows = sh.window_host();
    auto w = sh.create_window(cfg.windows[0], false).value();
    std::string got;
    auto* ucm = webkit_web_view_get_user_content_manager(w->view);
    add_probe(ucm, &got);
    add_paint_probe(ucm);
    auto modules = app::modules();
    if (auto r = setup_app(*app, modules); !r) {
      std::fprintf(stderr, "set-up failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    Dispatcher d(app, std::move(modules.commands));
    sh.set_dispatcher(&d);
    sh.show_all();
    if (!spin_until([&] { return !got.empty(); })) {
      std::fprintf(stderr, "program window never painted\n");
      std::exit(1);
    }
    ms = ms_since(t0);
    // Quiet the services before the shell goes: later events and answers find no window.
    app->events = std::make_shared<NullEventSink>();
    app->windows = std::make_shared<HeadlessWindowHost>();
    d.shutdown();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  log::init(std::nullopt, /*to_stdout=*/false);
  int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 7;
  // One warm-up of each: shared libraries, shader caches and the GStreamer registry.
  bare_run();
  program_run();
  // Rounds alternate which side starts (AB, BA, ...), so neither always runs first.
  std::vector<double> bare, program;
  for (int i = 0; i < runs; ++i) {
    if (i % 2) program.push_back(program_run());
    bare.push_back(bare_run());
    if (i % 2 == 0) program.push_back(program_run());
  }
  std::printf("start-up to first frame, %d rounds, order alternating; median [min..max] in ms\n", runs);
  std::printf("  bare WebKitGTK window : %s\n", spread_text(bare).c_str());
  std::printf("  pvq program           : %s\n", spread_text(program).c_str());
  print_ratio("start-up program / bare", program, bare);
  std::error_code ec;
  for (const auto& h : g_homes) std::filesystem::remove_all(h, ec);
  return 0;
}
