/*
 * Passes the application's modules to run_app and exits with its result.
 */
#include "app/modules.hpp"
#include "shell/gtk/run_app.hpp"

int main(int argc, char** argv) { return pvq::shell::run_app(argc, argv, pvq::app::modules()); }
