#pragma once
// The composition root: the one place that knows every module. Core declares what it needs where
// it calls it, and src/app/modules.cpp defines it: the command table (core/dispatcher.hpp), the
// data migrations (core/schema.hpp) and the start-up hooks (core/setup.hpp).
#include "core/dispatcher.hpp"
#include "core/schema.hpp"
#include "core/setup.hpp"
