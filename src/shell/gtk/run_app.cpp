#include "shell/gtk/run_app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/logging.hpp"
#include "core/settings.hpp"
#include "core/setup.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/logic/page_streams.hpp"

namespace pvq::shell {

int run_app(int argc, char** argv) {
  log::install_panic_hook();
  auto app = std::make_shared<AppServices>();
  app->paths = AppPaths::from_environment();
  log::init(app->paths.log_dir);

  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;

  gtk_init(&argc, &argv);
  auto config = parse_shell_config(embedded_config_json());
  if (!config) {
    log::error("[panic] application failed to run: " + config.error());
    std::fprintf(stderr, "application failed to run: %s\n", config.error().c_str());
    return 1;
  }
  g_set_prgname(std::string(kAppIdentifier).c_str());
  g_set_application_name(config->product_name.c_str());

  Shell shell(app, *config, options);
  app->events = shell.event_sink();
  app->windows = shell.window_host();
  // Commands read on the page's behalf only what the page may read itself.
  app->page_reads = [&shell](const std::filesystem::path& p) { return shell.files().check_read(p); };
  for (const auto& w : shell.config().windows) {
    if (auto r = shell.create_window(w, /*show=*/false); !r) {
      log::error("[panic] application failed to run: " + r.error());
      return 1;
    }
  }
  // The loop has not started yet, so no page call can be served before set-up returns.
  if (auto r = setup_app(*app); !r) {
    std::string msg = "Failed to setup app: " + r.error();
    log::error("[panic] " + msg);
    std::fprintf(stderr, "%s\n", msg.c_str());
    log::shutdown();
    return 1;
  }
  // Temporary files of page writes that a killed run left behind; a recent one may belong to
  // another instance still writing.
  boost::asio::post(*app->blocking, [dirs = shell.files().dirs()] {
    auto before = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(10);
    if (auto n = sweep_page_temps(dirs, before))
      log::info(fmt::format("removed {} stale temporary files of page writes", n), "shell");
  });
  Dispatcher dispatcher(app, build_command_table());
  shell.set_dispatcher(&dispatcher);
  shell.show_all();
  int status = shell.run();
  // Nothing of the program's own runs at exit: background tasks end with the process.
  log::shutdown();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace pvq::shell
