#pragma once

namespace pvq::shell {

// The process entry: panic hook, logging, the configured windows, set-up, then the window loop.
// Returns the exit status the application asked for.
int run_app(int argc, char** argv);

}  // namespace pvq::shell
