#include <cstdio>

#include "core/logging.hpp"
#include "core/setup.hpp"

int main() {
  pvq::log::install_panic_hook();
  auto app = std::make_shared<pvq::AppServices>();
  app->paths = pvq::AppPaths::from_environment();
  pvq::log::init(app->paths.log_dir);
  if (auto r = pvq::setup_app(*app); !r) {
    pvq::log::error("Failed to setup app: " + r.error());
    return 1;
  }
  std::fprintf(stderr, "pvq: set-up finished; this build has no window shell.\n");
  return 0;
}
