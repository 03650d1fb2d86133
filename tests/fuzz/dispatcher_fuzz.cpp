// libFuzzer target over the dispatcher: "name\n{json args}" against a temporary data directory.
// Every call must answer a JSON value or one error text, and no body may leave the database lock
// poisoned (that means it threw while holding it).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/modules.hpp"
#include "core/dispatcher.hpp"
#include "core/logging.hpp"
#include "core/setup.hpp"

namespace {

// Commands that reach outside the temporary data directory (other programs, the network, paths
// named by the input, the end of the process) are not fuzzed here.
const std::set<std::string> kSkipped = {
    "exit_application",
    "report_device_telemetry",
    "start_remote_control_service",
    "stop_remote_control_service",
    "open_exhibit_model_in_blender",
    "open_model_asset_in_blender",
    "install_blender_addon",
    "get_blender_status",
    "compress_video_asset",
    "export_full_package_cmd",
    "import_full_package_cmd",
    "migrate_project_directory",
    "set_project_directory",
    "get_migration_preview",
    "upload_asset_from_path",
    "upload_environment_map_from_path",
};

std::shared_ptr<pvq::AppServices> g_app;
pvq::CommandTable* g_table = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A remote-control service that saved settings start stays on loopback.
  ::setenv("PVQ_REMOTE_BIND", "127.0.0.1", 0);
  ::setenv("PVQ_REMOTE_ANNOUNCE", "127.0.0.1:9", 0);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base = xdg ? xdg : std::filesystem::temp_directory_path() / "pvq-fuzz";
  g_app = std::make_shared<pvq::AppServices>();
  g_app->paths = pvq::AppPaths::at(base / "com.vlmr.pvq");
  pvq::log::init(std::nullopt, /*to_stdout=*/false);
  auto host = std::make_shared<pvq::HeadlessWindowHost>();
  host->on_exit = [](int) {};
  g_app->windows = host;
  auto modules = pvq::app::modules();
  if (auto r = pvq::setup_app(*g_app, modules); !r) {
    std::fprintf(stderr, "set-up failed: %s\n", r.error().c_str());
    std::abort();
  }
  g_table = new pvq::CommandTable(std::move(modules.commands));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  auto nl = input.find('\n');
  std::string name = input.substr(0, nl);
  std::string args = nl == std::string::npos ? "{}" : input.substr(nl + 1);
  if (kSkipped.count(name)) return 0;
  const pvq::CommandEntry* entry = g_table->find(name);
  if (!entry) return 0;
  pvq::CommandContext ctx(g_app, "main");
  pvq::Answer a = pvq::run_command(*entry, ctx, pvq::InvokeArgs(args));
  if (a) {
    auto text = pvq::dump_json(*a);
    (void)text;
  }
  if (g_app->db && g_app->db->poisoned()) {
    std::fprintf(stderr, "command %s left the database lock poisoned\n", name.c_str());
    std::abort();
  }
  return 0;
}
