#pragma once
// The LAN remote-control module: its commands and its start-up service.
#include "core/dispatcher.hpp"

namespace pvq::remote_control {

void register_commands(CommandTable& table);
// Creates the manager (stopped, default name, port 3902) when set-up has none, then applies the
// saved settings on a task of its own without waiting for it.
void start_service_at_startup(AppServices& app);

}  // namespace pvq::remote_control
