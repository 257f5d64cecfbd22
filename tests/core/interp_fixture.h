// Shared set-up of the interpreter tests: a fresh machine with a zero BIOS, scripted devices
// with no events, every RAM address above the kernel area interpretable, no held load value.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"
#include "base/lockstep.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_interp.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/support/fake_devices.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/temp_dir.h"

class InterpTest : public ::testing::Test {
protected:
    static constexpr uint32_t kGameLoad = 0x80010000;
    static constexpr uint32_t kResults = 0x80100000;

    void SetUp() override {
        g_ls_replay_active = 0;
        g_ls_mode = LS_MODE_OFF;
        g_event_step_conservative = 0;
        memory_init(bios_dir_.write_file("bios.bin", std::vector<uint8_t>(PSX_BIOS_SIZE)).c_str());
        psx_cycles_reset_for_boot();
        fake_devices_install(0);
        saved_text_lo_ = g_text_image_lo;
        g_text_image_lo = PSX_RAM_SIZE;  // no compiled game text: RAM code is interpreted
        g_precise_mode = 0;
        g_exec_phase = 0;  // a test that left the run by an escape may have left its phase
        g_unsupported_seen = 0;
        g_unsupported_reason = nullptr;
        saved_icache_ = g_psx_icache_active;
        g_psx_icache_active = 0;  // instruction-fetch costs only where a test asks for them
        dirty_ram_ld_delay_discard();
        guest_runner_context(&ctx_);
    }
    void TearDown() override {
        dirty_ram_ld_delay_discard();
        g_text_image_lo = saved_text_lo_;
        g_psx_icache_active = saved_icache_;
        g_precise_mode = 0;
        fake_devices_uninstall();
        psx_cycles_reset_for_boot();
    }

    // Loads a built guest program and runs it to its marker.
    GuestRun run_program(const std::string& name, uint32_t load = kGameLoad, uint64_t max_steps = 100000) {
        std::string error;
        EXPECT_TRUE(guest_runner_load(guest_artefact_path(name + ".bin"), load, &error)) << error;
        return guest_runner_run(&ctx_, load, max_steps);
    }

    // Places words at address (RAM) and runs exactly that many instructions from there.
    GuestRun run_words(uint32_t address, const std::vector<uint32_t>& words, uint64_t steps = 0) {
        for (size_t i = 0; i < words.size(); i++) psx_write_word(address + uint32_t(4 * i), words[i]);
        return guest_runner_run(&ctx_, address, steps != 0 ? steps : words.size());
    }

    TempDir bios_dir_;
    GuestCpuContext ctx_;
    uint32_t saved_text_lo_ = 0;
    int32_t saved_icache_ = -1;
};

/* Instruction encoders for the hand-built sequences. */
namespace enc {
enum : uint32_t { ZERO = 0, AT = 1, V0 = 2, V1 = 3, A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, T6 = 14, T7 = 15, S0 = 16, S1 = 17, S2 = 18, S3 = 19, S4 = 20, SP = 29, RA = 31 };
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}
constexpr uint32_t nop() { return 0; }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rs, rt, uint32_t(imm)); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, 0, rt, imm); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 0x21); }
constexpr uint32_t lb(uint32_t rt, int32_t off, uint32_t base) { return i_type(32, base, rt, uint32_t(off)); }
constexpr uint32_t lh(uint32_t rt, int32_t off, uint32_t base) { return i_type(33, base, rt, uint32_t(off)); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i_type(35, base, rt, uint32_t(off)); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i_type(43, base, rt, uint32_t(off)); }
constexpr uint32_t sh(uint32_t rt, int32_t off, uint32_t base) { return i_type(41, base, rt, uint32_t(off)); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return i_type(4, rs, rt, uint32_t(words)); }
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 0, 8); }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return r_type(rs, 0, rd, 0, 9); }
constexpr uint32_t mult(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x18); }
constexpr uint32_t div(uint32_t rs, uint32_t rt) { return r_type(rs, rt, 0, 0, 0x1A); }
constexpr uint32_t mflo(uint32_t rd) { return r_type(0, 0, rd, 0, 0x12); }
}  // namespace enc
