// Shared set-up of the shard loader and dispatch tests: the interpreter test machine with the
// shard overlay (tests/guest/shard_overlay.s) at 0x80100000 and its caller at 0x80010000, a shard
// cache of the test's own and the loader reset around each test.
#pragma once

#include <filesystem>
#include <string>

#include "codecache/overlay_loader.h"
#include "codecache/shard_candidates.h"
#include "core/dirty_ram.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/shard_cache_fixture.h"

class ShardTest : public InterpTest {
protected:
    static constexpr uint32_t kOverlay = 0x80100000;
    static constexpr uint32_t kSum = 0x80100000, kSelfMod = 0x80100100, kBad = 0x80100200, kIrq = 0x80100300;
    static constexpr uint32_t kConfigHash = 0x5EED0001;
    static constexpr const char* kGame = "TESTGAME";

    void SetUp() override {
        InterpTest::SetUp();
        overlay_loader_reset();
        std::string error;
        ASSERT_TRUE(guest_runner_load(guest_artefact_path("shard_overlay.bin"), kOverlay, &error)) << error;
        ASSERT_TRUE(guest_runner_load(guest_artefact_path("shard_main.bin"), kGameLoad, &error)) << error;
        // The overlay arrived as code (as a CD-ROM DMA marks it), so its region starts at its page.
        dirty_ram_mark_executable_range(kOverlay & 0x1FFFFF, 0x400);
    }
    void TearDown() override {
        overlay_loader_reset();
        InterpTest::TearDown();
    }

    static std::filesystem::path fixture_so(const std::string& compiler, const std::string& variant = "fixture") {
        return std::filesystem::path(PSX_SHARD_FIXTURE_DIR) / compiler / (variant + ".so");
    }
    std::filesystem::path dir(const std::string& compiler, uint32_t hash = kConfigHash) {
        return shard_cache_dir(cache_.path(), kGame, compiler, hash);
    }
    // A shard of the overlay with a manifest made from RAM now.
    std::filesystem::path place(const std::string& compiler, const std::string& name,
                                const std::string& variant = "fixture") {
        return shard_cache_place(dir(compiler), name, fixture_so(compiler, variant),
                                 shard_manifest_from_ram(shard_overlay_funcs()));
    }
    void init() { overlay_loader_init(cache_.path().c_str(), kGame, kConfigHash); }

    // Arguments of the checksum function: 4 words at 0x80180000, results at 0x80190000.
    void sum_args() {
        for (uint32_t i = 0; i < 4; i++) psx_write_word(0x80180000 + 4 * i, 0x1000 + i);
        ctx_.gpr[enc::A0] = 0x80180000;
        ctx_.gpr[5] = 4;
        ctx_.gpr[6] = 0x80190000;
    }

    TempDir cache_;
};
