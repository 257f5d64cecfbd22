// The debug folder's program runs with the diagnostics and the code cache behind the machine's
// hook tables, as a program that brings up both installs them; the other tables stay neutral.
#include <gtest/gtest.h>

#include "codecache/codecache_wiring.h"
#include "debug/diag_wiring.h"

namespace {

struct DebugHooks : ::testing::Environment {
    void SetUp() override {
        debug_install_diag_hooks();
        codecache_install_hooks();
    }
};

[[maybe_unused]] ::testing::Environment* const kDebugHooks =
    ::testing::AddGlobalTestEnvironment(new DebugHooks);

}  // namespace
