#include "media/media.hpp"

namespace pvq::media {
// Commands are added here as their bodies land.
void register_commands(CommandTable&) {}
}  // namespace pvq::media
