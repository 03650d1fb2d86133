// Bridge round trip of `get_app_version` (page -> shell -> command worker -> page) against a
// bare echo message handler answering on the window thread. Both windows stay open; rounds (at
// least 5) of 1,000 sequential calls in each alternate which window goes first. A call's round
// trip is the time between two consecutive calls reaching the window process, so the page's
// coarse clock plays no part. Prints p50/p99 of all calls, each round's median with its spread,
// the ratio of the medians with the spread of the per-round ratios, and the load.
//   xvfb-run -a bench_shell_bridge_round_trip [calls per round] [rounds]
#include "app/modules.hpp"
#include "bench_support.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"
#include "shell/gtk/shell.hpp"

using namespace pvq;
using namespace pvq::bench;

namespace {

std::vector<Clock::time_point> g_arrivals;
WebKitUserContentManager* g_recording = nullptr;  // the measured window's; the other may send too

// Every script message with reply to the measured window is stamped on arrival.
gboolean stamp(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
  if (g_recording && g_value_get_object(&params[0]) == g_recording) g_arrivals.push_back(Clock::now());
  return TRUE;
}

std::vector<double> gaps() {
  std::vector<double> out;
  for (std::size_t i = 1; i < g_arrivals.size(); ++i)
    out.push_back(std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - 1]).count());
  return out;
}

// Runs `loop` (page script that posts 'done' to the probe when finished) and returns the gaps.
std::vector<double> measure(WebKitWebView* view, std::string& probe, const std::string& loop) {
  probe.clear();
  g_arrivals.clear();
  g_recording = webkit_web_view_get_user_content_manager(view);
  webkit_web_view_evaluate_javascript(view, loop.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!spin_until([&] { return probe == "done"; }, 300)) {
    std::fprintf(stderr, "the call loop did not finish\n");
    std::exit(1);
  }
  g_recording = nullptr;
  return gaps();
}

std::string loop_script(int calls, const std::string& call) {
  return "(async () => { for (let i = 0; i < " + std::to_string(calls) + "; i++) await " + call +
         "; window.webkit.messageHandlers.probe.postMessage('done'); })()";
}

void report(const char* name, const std::vector<double>& v) {
  std::printf("  %-28s p50 %8.1f us   p99 %8.1f us\n", name, percentile(v, 0.5), percentile(v, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  log::init(std::nullopt, /*to_stdout=*/false);
  int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 5;
  g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER);
  guint sig = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  g_signal_add_emission_hook(sig, 0, stamp, nullptr, nullptr);

  // Baseline: an echo handler on the window thread.
  BareWindow bare_window;
  std::string bare_probe;
  add_probe(bare_window.ucm, &bare_probe);
  add_paint_probe(bare_window.ucm);
  webkit_user_content_manager_register_script_message_handler_with_reply(bare_window.ucm, "echo", nullptr);
  // Kept for the process: tearing a JSC VM down beside WebKit's threads corrupts their heap.
  static JSCContext* jsc = jsc_context_new();
  g_signal_connect(
      bare_window.ucm, "script-message-with-reply-received::echo",
      G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer ctx) -> gboolean {
        JSCValue* v = jsc_value_new_string(static_cast<JSCContext*>(ctx), "5.9.2");
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        return TRUE;
      }),
      jsc);
  bare_window.load("pvq://localhost/index.html#/pvq-bench");
  spin_until([&] { return bare_probe == "painted"; });

  // The program: shim, bridge, dispatcher's command worker, answer back on the window thread.
  auto home = temp_data_home();
  auto app = std::make_shared<AppServices>();
  app->paths = AppPaths::at(home / "com.vlmr.pvq");
  std::vector<double> bare_all, program_all, bare_rounds, program_rounds;
  {
    auto cfg = shell::parse_shell_config(embedded_config_json()).value();
    shell::Shell sh(app, cfg, {});
    app->events = sh.event_sink();
    app->windows = sh.window_host();
    auto wc = cfg.windows[0];
    wc.url = "index.html#/pvq-bench";  // a route that renders nothing: the page stays quiet
    auto w = sh.create_window(wc, false).value();
    std::string probe;
    auto* ucm = webkit_web_view_get_user_content_manager(w->view);
    add_probe(ucm, &probe);
    add_paint_probe(ucm);
    auto modules = app::modules();
    (void)setup_app(*app, modules);
    Dispatcher d(app, std::move(modules.commands));
    sh.set_dispatcher(&d);
    sh.show_all();
    spin_until([&] { return probe == "painted"; });
    // Calls of the page's own start-up are left to finish first.
    auto settle = Clock::now() + std::chrono::seconds(2);
    spin_until([&] { return Clock::now() > settle; });

    auto run_bare = [&] {
      auto v = measure(bare_window.view, bare_probe,
                       loop_script(calls, "window.webkit.messageHandlers.echo.postMessage('get_app_version')"));
      bare_rounds.push_back(percentile(v, 0.5));
      bare_all.insert(bare_all.end(), v.begin(), v.end());
    };
    auto run_program = [&] {
      auto v = measure(w->view, probe, loop_script(calls, "window.__PVQ__.invoke('get_app_version')"));
      program_rounds.push_back(percentile(v, 0.5));
      program_all.insert(program_all.end(), v.begin(), v.end());
    };
    // Rounds alternate which window goes first (AB, BA, ...).
    for (int r = 0; r < rounds; ++r) {
      if (r % 2) run_program();
      run_bare();
      if (r % 2 == 0) run_program();
    }

    app->events = std::make_shared<NullEventSink>();
    app->windows = std::make_shared<HeadlessWindowHost>();
    d.shutdown();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);

  std::printf("bridge round trip, %d rounds of %d sequential calls each, order alternating\n", rounds, calls);
  report("bare echo handler", bare_all);
  report("pvq get_app_version", program_all);
  std::printf("  per-round medians in us: bare %s, program %s\n", spread_text(bare_rounds).c_str(),
              spread_text(program_rounds).c_str());
  print_ratio("bridge round trip program / bare", program_rounds, bare_rounds);
  return 0;
}
