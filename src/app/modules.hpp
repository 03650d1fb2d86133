#pragma once
// The composition root: the one place that knows every module. It builds the Modules value that
// core takes (core/modules.hpp): the command table, the data migrations and the start-up hooks.
#include "core/modules.hpp"

namespace pvq::app {

Modules modules();

}  // namespace pvq::app
