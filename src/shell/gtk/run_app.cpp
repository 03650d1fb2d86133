#include "shell/gtk/run_app.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <cstring>

#include "core/data_lock.hpp"
#include "core/dispatcher.hpp"
#include "core/io.hpp"
#include "core/logging.hpp"
#include "core/settings.hpp"
#include "core/setup.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/logic/page_streams.hpp"

namespace pvq::shell {

namespace {

constexpr const char* kDataDirBusyTitle = "数据目录正在使用";

// Only for a program started for automation (the end-to-end tests and benchmarks): a synchronous
// command that takes a byte argument, reports what arrived and can hold its worker for a while, so
// a test sees that such a call never stands in the way of the catalogue's commands; and an echo of
// an argument, so a test sees what a command reads.
void add_automation_commands(CommandTable& table) {
  table.add("automation_byte_args", CommandKind::Sync, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    std::vector<std::uint8_t> in_memory;
    PVQ_TAKE(bytes, a.byte_source("fileData", in_memory));
    PVQ_TAKE(hold_ms, a.opt_i64("holdMs"));
    ctx.events().emit("automation:bytes-received", OJson(bytes.size()));
    if (hold_ms) std::this_thread::sleep_for(std::chrono::milliseconds(*hold_ms));
    std::uint64_t sum = 0;
    OJson head = OJson::array();
    int err = bytes.each_piece([&](std::span<const std::uint8_t> piece) {
      for (std::size_t i = 0; i < piece.size() && head.size() < 16; ++i) head.push_back(piece[i]);
      for (auto b : piece) sum += b;
    });
    if (err) return std::unexpected(os_error_text(err));
    return OJson{{"length", bytes.size()}, {"sum", sum}, {"head", std::move(head)}};
  });
  // Answers its `value` argument as a command reads it: byte arguments inside it come back as the
  // lists of numbers they stand for.
  table.add("automation_echo_args", CommandKind::Sync, [](CommandContext&, const ArgReader& a) -> Answer {
    PVQ_TAKE(value, a.json_value("value"));
    return to_ordered(value);
  });
}

// The second program on one data folder says so and ends without touching anything.
void show_data_dir_busy(const std::string& text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDataDirBusyTitle);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

int run_app(int argc, char** argv, Modules modules) {
  // WebKit's page process inherits this before any thread of ours starts. Under software GL it
  // allocates and frees each texture's storage (megabytes) on every exhibit switch; with glibc's
  // default, a threshold that rises with each freed block, those blocks landed in its heap and
  // stayed there after release, hundreds of MiB past use. Blocks from 1 MiB up are mapped
  // apart and so given back when freed. A value the caller set wins.
  setenv("MALLOC_MMAP_THRESHOLD_", "1048576", 0);
  log::install_panic_hook();
  auto app = std::make_shared<AppServices>();
  app->paths = AppPaths::from_environment();
  // Taken before anything touches the data folder, the log included; a program that is just
  // ending gets a moment to let go of it.
  if (auto data = app->paths.data()) {
    auto lock = lock_data_dir(*data, std::chrono::seconds(2));
    if (!lock && lock.error().busy) {
      std::fprintf(stderr, "%s\n", lock.error().text.c_str());
      gtk_init(&argc, &argv);
      show_data_dir_busy(lock.error().text);
      return 1;
    }
    if (lock) app->data_lock = std::move(*lock);
  }
  log::init(app->paths.log_dir);

  ShellOptions options;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  // A run under automation may lower the per-call byte cap (PVQ_MAX_CALL_BYTES), so a test sees the
  // refusal without sending half a gigabyte; it can never be raised.
  if (const char* cap = std::getenv("PVQ_MAX_CALL_BYTES"); cap && options.automation) {
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(cap, cap + std::strlen(cap), n);
    if (ec == std::errc() && *end == '\0' && n < options.max_call_bytes) options.max_call_bytes = n;
  }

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
  if (auto r = setup_app(*app, modules); !r) {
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
  CommandTable table = std::move(modules.commands);
  if (options.automation) add_automation_commands(table);
  Dispatcher dispatcher(app, std::move(table));
  shell.set_dispatcher(&dispatcher);
  shell.show_all();
  int status = shell.run();
  // Nothing of the program's own runs at exit: background tasks end with the process.
  log::shutdown();
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace pvq::shell
