// Every test program runs with the runtime's hook tables filled, as every program that runs the
// machine fills them at bring-up; a test that scripts one of the tables installs its own.
#include <gtest/gtest.h>

#include "frontend/runtime_wiring.h"

namespace {

struct RuntimeWiring : ::testing::Environment {
    void SetUp() override { runtime_wiring_install(); }
};

[[maybe_unused]] ::testing::Environment* const kRuntimeWiring =
    ::testing::AddGlobalTestEnvironment(new RuntimeWiring);

}  // namespace
