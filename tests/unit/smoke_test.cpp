/*
 * Pins the compiled-in config version, so changing it fails here.
 */
#include <gtest/gtest.h>

#include "core/settings.hpp"

TEST(Config, VersionIsCompiledIn) { EXPECT_EQ(pvq::embedded_config_version(), "5.9.2"); }
