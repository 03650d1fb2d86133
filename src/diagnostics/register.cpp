#include "diagnostics/diagnostics.hpp"

namespace pvq::diagnostics {
// Commands are added here as their bodies land.
void register_commands(CommandTable&) {}
}  // namespace pvq::diagnostics
