#pragma once
#include "core/modules.hpp"

namespace pvq::shell {

// The process entry: panic hook, logging, the configured windows, set-up, then the window loop.
// Returns the exit status the application asked for. The modules give the commands and start-up hooks.
int run_app(int argc, char** argv, Modules modules);

}  // namespace pvq::shell
