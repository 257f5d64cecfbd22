// The programs of the folders between the code cache and the front end run with the code cache
// behind the machine's hook table, as a program that brings up the code cache installs it; the
// other tables stay neutral.
#include <gtest/gtest.h>

#include "codecache/codecache_wiring.h"

namespace {

struct CodecacheHooks : ::testing::Environment {
    void SetUp() override { codecache_install_hooks(); }
};

[[maybe_unused]] ::testing::Environment* const kCodecacheHooks =
    ::testing::AddGlobalTestEnvironment(new CodecacheHooks);

}  // namespace
