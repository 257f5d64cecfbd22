// The decode cache changes nothing a guest program can observe. Every guest program runs twice,
// once with the cache and once decoding each instruction at every step, and both runs must leave
// the same registers and timing fields, RAM, cycle count, interpreter counters and, for programs
// booted through the run loop, the same entries into guest code (interrupt handlers among them)
// at the same cycles, and the same decoded-PC map. Self-modifying code is seen at the next fetch with the cache as without.
// With the cache the interpreter also takes straight-line runs whole and takes the check point
// after a transfer inline when it is quiet; the same comparisons cover both, and hand-built
// sequences drive runs through each place where a run must fall back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codecache/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dma.h"
#include "core/interp_decode_cache.h"
#include "core/interrupt_check.h"
#include "core/psx_timing.h"
#include "gpu/ws_config.h"
#include "gpu/ws_sites.h"
#include "tests/core/interp_fixture.h"
#include "tests/support/test_backends.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kEntryLogCap = 4096;
constexpr uint32_t kMachineFrames = 4;

// What a run leaves behind.
struct Outcome {
    GuestCpuContext ctx{};
    std::vector<uint8_t> ram;
    std::vector<uint32_t> icache_tags;
    std::vector<uint32_t> executed_pcs;  // the decoded-PC map
    uint64_t cycles = 0;
    uint64_t insns = 0;
    uint64_t decodes = 0;
    uint64_t runs_taken = 0;
    uint64_t stepped_runs_taken = 0;
    uint64_t quiet_pumps = 0;  // check points after transfers taken inline
    std::vector<TestRomEntry> entries;
    uint32_t entry_count = 0;
    std::string stop;
    std::vector<FakeAdvance> advances;  // the fake devices' catch-ups, with the counter at each
};

uint64_t s_runs_before;
uint64_t s_stepped_runs_before;
uint64_t s_quiet_pumps_before;

Outcome capture(const GuestCpuContext& ctx, uint64_t insns_before, uint64_t decodes_before) {
    Outcome o;
    o.runs_taken = g_interp_runs_taken - s_runs_before;
    o.stepped_runs_taken = g_interp_stepped_runs_taken - s_stepped_runs_before;
    o.quiet_pumps = g_dirty_quiet_pumps - s_quiet_pumps_before;
    o.ctx = ctx;
    o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    o.icache_tags.assign(g_psx_icache_tv, g_psx_icache_tv + 1024);
    o.executed_pcs.assign(g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + DIRTY_RAM_PC_BITMAP_WORDS);
    o.cycles = psx_get_cycle_count();
    o.insns = g_dirty_ram_insns_run - insns_before;
    o.decodes = interp_decode_cache_decodes() - decodes_before;
    o.advances = fake_devices_log();
    return o;
}

void expect_same(const Outcome& cached, const Outcome& plain, const std::string& what) {
    SCOPED_TRACE(what);
    const GuestCpuContext& a = cached.ctx;
    const GuestCpuContext& b = plain.ctx;
    for (int i = 0; i < 32; i++) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "gpr " << i;
    EXPECT_EQ(a.pc, b.pc);
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
    for (int i = 0; i < 32; i++) EXPECT_EQ(a.cop0[i], b.cop0[i]) << "cop0 " << i;
    EXPECT_EQ(0, std::memcmp(a.gte_data, b.gte_data, sizeof a.gte_data));
    EXPECT_EQ(0, std::memcmp(a.gte_ctrl, b.gte_ctrl, sizeof a.gte_ctrl));
    EXPECT_EQ(a.muldiv_busy_until, b.muldiv_busy_until);
    EXPECT_EQ(a.gte_busy_until, b.gte_busy_until);
    EXPECT_EQ(0, std::memcmp(a.read_absorb, b.read_absorb, sizeof a.read_absorb));
    EXPECT_EQ(a.read_absorb_which, b.read_absorb_which);
    EXPECT_EQ(a.read_fudge, b.read_fudge);
    EXPECT_EQ(a.ld_which, b.ld_which);
    EXPECT_EQ(a.ld_absorb, b.ld_absorb);
    const auto diff = std::mismatch(cached.ram.begin(), cached.ram.end(), plain.ram.begin());
    EXPECT_TRUE(diff.first == cached.ram.end())
        << "RAM differs at 0x" << std::hex << (diff.first - cached.ram.begin());
    EXPECT_TRUE(cached.icache_tags == plain.icache_tags) << "instruction-cache tags";
    EXPECT_TRUE(cached.executed_pcs == plain.executed_pcs) << "decoded-PC map";
    EXPECT_EQ(cached.cycles, plain.cycles);
    EXPECT_EQ(cached.insns, plain.insns);
    EXPECT_EQ(cached.stop, plain.stop);
    ASSERT_EQ(cached.advances.size(), plain.advances.size()) << "device catch-ups";
    for (size_t i = 0; i < cached.advances.size(); i++) {
        EXPECT_EQ(cached.advances[i].device, plain.advances[i].device) << "catch-up " << i;
        EXPECT_EQ(cached.advances[i].cycles, plain.advances[i].cycles) << "catch-up " << i;
        EXPECT_EQ(cached.advances[i].counter, plain.advances[i].counter) << "catch-up " << i;
    }
    ASSERT_EQ(cached.entry_count, plain.entry_count);
    for (size_t i = 0; i < cached.entries.size(); i++) {
        EXPECT_EQ(cached.entries[i].pc, plain.entries[i].pc) << "entry " << i;
        EXPECT_EQ(cached.entries[i].cycle, plain.entries[i].cycle) << "entry " << i;
    }
    EXPECT_EQ(plain.decodes, 0u) << "decoding at every step uses no records";
    EXPECT_EQ(plain.runs_taken, 0u) << "without the cache no run is taken";
    EXPECT_EQ(plain.quiet_pumps, 0u) << "without the cache every check point takes the whole pump";
}

std::vector<std::string> guest_programs_with_suffix(const std::string& suffix) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(guest_artefact_path("")))) {
        const std::string file = e.path().filename().string();
        if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DecodeCacheTest : public InterpTest {
protected:
    void TearDown() override {
        interp_decode_cache_set_enabled(1);
        test_rom_log_entries(nullptr, 0);
        psx_bios_registry_set(nullptr, 0);
        InterpTest::TearDown();
    }

    // A fresh machine of the interpreter fixture, as SetUp leaves it, with instruction-fetch
    // costs on (the instruction cache's tags are part of what must match).
    void fresh_machine(bool cached) {
        InterpTest::TearDown();
        InterpTest::SetUp();
        psx_icache_reset();
        g_psx_icache_active = 1;
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
        dirty_ram_irq_ambient_resync_after_restore();
        interrupt_check_reset();  // no cool-down or exception state from the run before
        interp_decode_cache_set_enabled(cached);
        s_runs_before = g_interp_runs_taken;
        s_stepped_runs_before = g_interp_stepped_runs_taken;
        s_quiet_pumps_before = g_dirty_quiet_pumps;
    }

    // A test-only stepping run of a raw program, as the instruction-set tests make it.
    Outcome step_program(const std::string& name, uint32_t load, bool cached) {
        fresh_machine(cached);
        const uint64_t insns = g_dirty_ram_insns_run, decodes = interp_decode_cache_decodes();
        const GuestRun run = run_program(name, load);
        Outcome o = capture(ctx_, insns, decodes);
        o.stop = std::string(guest_stop_name(run.stop)) + " after " + std::to_string(run.steps);
        return o;
    }

    // A PS-X EXE booted by the test ROM and run through the run loop, its dispatcher, check
    // points and interrupts.
    Outcome boot_program(const std::string& name, bool cached) {
        fresh_machine(cached);
        fake_devices_uninstall();
        std::string error;
        EXPECT_TRUE(test_rom_machine_init(&error)) << error;
        const auto exe = Krovaneth::PS1ExeParser::parse_file(guest_artefact_path(name + ".exe"), &error);
        EXPECT_TRUE(exe.has_value()) << error;
        if (!exe) return {};
        EXPECT_TRUE(test_rom_load_exe(*exe, &error)) << error;
        std::vector<TestRomEntry> log(kEntryLogCap);
        test_rom_log_entries(log.data(), kEntryLogCap);
        const uint64_t insns = g_dirty_ram_insns_run, decodes = interp_decode_cache_decodes();
        static GuestCpuContext ctx;  // outlives the run loop's non-local exits
        test_rom_run_frames(&ctx, kMachineFrames);
        Outcome o = capture(ctx, insns, decodes);
        o.entry_count = test_rom_logged_entries();
        log.resize(std::min(o.entry_count, kEntryLogCap));
        o.entries = log;
        test_rom_log_entries(nullptr, 0);
        return o;
    }
};

// Programs written for the stepping runner (raw images with a results table), at their load
// address. interp_break is left out: BREAK stops the process by design.
TEST_F(DecodeCacheTest, SteppedProgramsEndTheSameWithAndWithoutTheCache) {
    struct Program {
        const char* name;
        uint32_t load;
    };
    const Program programs[] = {
        {"interp_alu", kGameLoad},          {"interp_muldiv", kGameLoad},      {"interp_loadstore", kGameLoad},
        {"interp_branch", kGameLoad},       {"interp_system", kGameLoad},      {"interp_adel", kGameLoad},
        {"interp_delay_branch", kGameLoad}, {"interp_ldelay_kernel", 0x80001000}, {"interp_ldelay_game", kGameLoad},
        {"gte_registers", kGameLoad},       {"selftest_smoke", kGameLoad},     {"spu_voice_upload", kGameLoad},
    };
    for (const Program& p : programs) {
        const Outcome cached = step_program(p.name, p.load, true);
        const Outcome plain = step_program(p.name, p.load, false);
        expect_same(cached, plain, p.name);
        EXPECT_GT(cached.decodes, 0u) << p.name;
    }
}

// Every other PS-X EXE the build assembled, booted through the test ROM's kernel. (The
// interp_ programs were written for the stepping runner above, not for a kernel.)
TEST_F(DecodeCacheTest, BootedProgramsEndTheSameWithAndWithoutTheCache) {
    const std::vector<std::string> programs = guest_programs_with_suffix(".exe");
    ASSERT_GE(programs.size(), 20u) << "the guest programs were not built";
    uint64_t runs_taken = 0, stepped_runs_taken = 0, quiet_pumps = 0;
    for (const std::string& name : programs) {
        if (name.rfind("interp_", 0) == 0) continue;
        const Outcome cached = boot_program(name, true);
        const Outcome plain = boot_program(name, false);
        expect_same(cached, plain, name);
        runs_taken += cached.runs_taken;
        stepped_runs_taken += cached.stepped_runs_taken;
        quiet_pumps += cached.quiet_pumps;
        EXPECT_GT(cached.insns, 0u) << name << " ran no interpreted code";
        auto word = [&](uint32_t address) {
            uint32_t w;
            std::memcpy(&w, &cached.ram[address & 0x1FFFFF], 4);
            return w;
        };
        if (name == "exe_vblank_irq") {
            EXPECT_GE(cached.entry_count, 2u) << "the VBlank handler is among the entries";
            EXPECT_GT(cached.runs_taken, 0u) << "the interrupted code ran in straight-line runs";
            // Each VBlank is taken twice, the second time inside the loop's linked runs.
            EXPECT_GE(word(0x80100000), 4u) << "handler entries";
        }
        if (name == "exe_irq_calls") {
            EXPECT_GT(word(0x80100000), 500u) << "timer interrupts taken";
            EXPECT_GT(word(0x80100004), 100u) << "software interrupts taken after the moves to SR";
            EXPECT_GT(cached.quiet_pumps, 10000u) << "the calls and returns took quiet check points inline";
            EXPECT_GT(cached.stepped_runs_taken, 1000u) << "the calls closed runs";
        }
    }
    EXPECT_GT(runs_taken, 100u) << "the programs ran straight-line runs";
    EXPECT_GT(stepped_runs_taken, 10u) << "the programs ran runs holding loads, stores or calls";
    EXPECT_GT(quiet_pumps, 100u) << "the programs' transfers took quiet check points inline";
}

// The cache skips the widescreen questions only on pages without a registered site: an angle
// site (ADDIU rt, r0, imm) is asked at every execution, with the cache as without it.
TEST_F(DecodeCacheTest, RegisteredSitesAreStillAskedWithTheCache) {
    using namespace enc;
    constexpr uint32_t kSite = 0x80030010;
    const uint32_t word = addiu(V0, ZERO, 300);
    for (bool cached : {true, false}) {
        fresh_machine(cached);
        const uint32_t pcs[] = {kSite};
        const uint32_t words[] = {word};
        gpu_ws_set_angle_sites(pcs, words, 1);
        constexpr uint32_t kPage = (kSite & 0x1FFFFF) >> 12;
        EXPECT_EQ(g_ws_site_pages[kPage >> 5], 1u << (kPage & 31)) << "the site's page is marked";
        for (int pass = 0; pass < 3; pass++) {
            const GuestRun run = run_words(kSite, {word, addiu(V1, ZERO, 1)});
            EXPECT_EQ(run.stop, GuestStop::StepLimit);
        }
        GpuWsDebug debug{};
        gpu_ws_get_debug(&debug);
        EXPECT_EQ(debug.terrain_angle_calls, 3u) << (cached ? "with the cache" : "without the cache");
        EXPECT_EQ(ctx_.gpr[V0], 300u) << "at 4:3 the angle stays the game's";
        gpu_ws_set_angle_sites(nullptr, nullptr, 0);
        EXPECT_EQ(g_ws_site_pages[kPage >> 5], 0u) << "replacing the table clears its pages";
    }
}

/* Self-modifying code, with the cache holding the old decode of the changed word. */

class DecodeCacheSelfModifyTest : public DecodeCacheTest {
protected:
    static constexpr uint32_t kCode = 0x80020044;
    static constexpr uint32_t kPatch = enc::addiu(enc::V0, enc::V0, 0x100);

    // Runs the dispatcher from pc until it returns at stop (at most a few dispatches).
    void dispatch_until(uint32_t pc, uint32_t stop) {
        ctx_.pc = pc;
        for (int i = 0; i < 8 && ctx_.pc != stop && ctx_.pc != 0; i++) ASSERT_EQ(dirty_ram_dispatch(&ctx_, ctx_.pc, stop), 1);
        ASSERT_EQ(ctx_.pc, stop);
    }

    template <typename Scenario>
    void run_both_ways(Scenario scenario, uint32_t expected_v0) {
        Outcome outcomes[2];
        for (int cached = 1; cached >= 0; cached--) {
            fresh_machine(cached != 0);
            const uint64_t insns = g_dirty_ram_insns_run, decodes = interp_decode_cache_decodes();
            scenario();
            outcomes[cached] = capture(ctx_, insns, decodes);
            EXPECT_EQ(ctx_.gpr[enc::V0], expected_v0) << (cached ? "with the cache" : "without the cache");
        }
        expect_same(outcomes[1], outcomes[0], "self-modifying code");
    }
};

// The loop rewrites its own first instruction on the first pass: the second pass runs the new
// word although the block was decoded and is still running.
TEST_F(DecodeCacheSelfModifyTest, StoreIntoTheBlockBeingExecuted) {
    using namespace enc;
    run_both_ways(
        [&] {
            for (uint32_t i = 0; i < 6; i++) psx_write_word(kCode + 4 * i, 0);
            const std::vector<uint32_t> code = {
                addiu(V0, V0, 1),            // rewritten to addiu v0, v0, 0x100
                sw(T1, 0, S0),
                addiu(T0, T0, -1),
                i_type(5, T0, ZERO, uint32_t(-4)),  // bne t0, zero, start
                nop(),
            };
            for (size_t i = 0; i < code.size(); i++) psx_write_word(kCode + uint32_t(4 * i), code[i]);
            ctx_.gpr[S0] = kCode;
            ctx_.gpr[T1] = kPatch;
            ctx_.gpr[T0] = 2;
            dispatch_until(kCode, kCode + 20);
        },
        0x101);
}

// A store into the very next instruction, after that instruction was decoded by an earlier run.
TEST_F(DecodeCacheSelfModifyTest, StoreIntoTheNextInstruction) {
    using namespace enc;
    run_both_ways(
        [&] {
            psx_write_word(kCode, sw(T1, 4, S0));
            psx_write_word(kCode + 4, addiu(V0, V0, 1));
            psx_write_word(kCode + 8, nop());
            ctx_.gpr[S0] = kCode;
            ctx_.gpr[T1] = addiu(V0, V0, 1);  // first run: the word stays what it was
            dispatch_until(kCode, kCode + 8);
            ctx_.gpr[T1] = kPatch;
            dispatch_until(kCode, kCode + 8);
        },
        0x101);
}

// The ordering-table clearer (DMA channel 6) rewrites the loop's first word while the loop runs:
// from the next pass on it is SLL zero, v0, 1 (the link word 0x00020040) and v0 stops counting.
TEST_F(DecodeCacheSelfModifyTest, DmaIntoRunningCode) {
    using namespace enc;
    run_both_ways(
        [&] {
            const std::vector<uint32_t> code = {
                addiu(V0, V0, 1),
                addiu(T0, T0, -1),
                i_type(5, T0, T3, 2),  // bne t0, t3, +2: start the DMA only when t0 == t3
                nop(),
                sw(T4, 0, S1),         // CHCR: start the clear
                i_type(5, T0, ZERO, uint32_t(-6)),  // bne t0, zero, start
                nop(),
            };
            for (size_t i = 0; i < code.size(); i++) psx_write_word(kCode + uint32_t(4 * i), code[i]);
            psx_write_word(DMA_DPCR, psx_read_word(DMA_DPCR) | 0x08000000);
            psx_write_word(DMA_BASE + 0x60, kCode);  // MADR: the clear starts at the loop
            psx_write_word(DMA_BASE + 0x64, 2);      // two words: the loop's first and the one below
            ctx_.gpr[S1] = DMA_BASE + 0x68;
            ctx_.gpr[T4] = 0x11000002;
            ctx_.gpr[T0] = 10;
            ctx_.gpr[T3] = 7;
            dispatch_until(kCode, kCode + 28);
            EXPECT_EQ(psx_read_word(kCode), 0x00020040u) << "the clear linked the word to the one below";
        },
        3);
}

/* Straight-line runs, each driven to a place where it must fall back to single instructions. */

class DecodeCacheRunTest : public DecodeCacheSelfModifyTest {
protected:
    static constexpr uint32_t kLoop = 0x80021000;
};

// One program per fallback: each runs through the dispatcher with and without the cache and must
// end the same (registers, timing fields, RAM, tags, cycles, counts), and the cached run must have
// taken runs whole where nothing forbids it.
TEST_F(DecodeCacheRunTest, RunsEndTheSameAsSingleInstructions) {
    using namespace enc;
    constexpr uint32_t kEnd = kLoop + 0x100;
    struct Case {
        const char* name;
        std::vector<uint32_t> code;  // at kLoop; ends by reaching kEnd
        bool takes_runs;
        bool takes_stepped_runs = false;
        std::function<void(int pass)> setup = nullptr;  // before each pass (0 fills the instruction cache)
    };
    const uint32_t back = uint32_t(-1);  // patched: branch to the start
    constexpr uint32_t kCallee = kLoop + 0x40;
    auto sb = [](uint32_t rt, int32_t off, uint32_t base) { return i_type(40, base, rt, uint32_t(off)); };
    // The word a device catch-up flips while the loop runs, and its other form.
    constexpr uint32_t kFlipAt = kLoop + 36;
    const uint32_t flip_a = addiu(V0, V0, 1), flip_b = addiu(V0, V0, 0x100);
    // The same for a run after a stepped one.
    constexpr uint32_t kFlipAfterAt = kLoop + 44;
    const uint32_t flip_after = addiu(V0, V0, 2);
    constexpr uint32_t kFlipReadAt = kLoop + 24;
    const uint32_t flip_read = addiu(V0, V0, 3);
    // A setup (first pass only) of 400 device catch-ups `spacing` cycles apart, each flipping the
    // word at `at` between `word` and flip_b.
    auto flip_at_catch_ups = [flip_b](uint32_t at, uint32_t word, uint64_t spacing) {
        return [at, word, flip_b, spacing](int pass) {
            if (pass != 0) return;
            for (uint64_t k = 0; k < 400; k++) fake_device_schedule(FAKE_DMA, 3000 + spacing * k);
            fake_devices_set_advance_hook([at, word, flip_b](FakeDeviceId id, uint32_t) {
                if (id == FAKE_DMA) psx_write_word(at, psx_read_word(at) == word ? flip_b : word);
            });
        };
    };
    // A call loop: the callee at kCallee adds t1 to v0 and returns through link.
    auto call_loop = [&](uint32_t call, uint32_t link = RA) {
        std::vector<uint32_t> code = {addiu(T1, T1, 1), call, addiu(T2, T2, 1), addiu(T0, T0, -1),
                                      i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()};
        code.resize((kCallee - kLoop) / 4, 0);
        code.insert(code.end(), {addu(V0, V0, T1), jr(link), nop()});
        return code;
    };
    // A call chain: the loop calls kCallee, which saves ra, calls kCallee + 0x20 and returns.
    constexpr uint32_t kInner = kCallee + 0x20;
    std::vector<uint32_t> call_chain = {addiu(T1, T1, 1), jal(kCallee), addiu(T2, T2, 1), addiu(T0, T0, -1),
                                        i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()};
    call_chain.resize((kCallee - kLoop) / 4, 0);
    call_chain.insert(call_chain.end(), {addiu(SP, SP, -8), sw(RA, 4, SP), jal(kInner), addu(V0, V0, T1), lw(RA, 4, SP),
                                         nop(), jr(RA), addiu(SP, SP, 8)});
    call_chain.resize((kInner - kLoop) / 4, 0);
    call_chain.insert(call_chain.end(), {addu(V1, V1, V0), addiu(T3, T3, 1), jr(RA), addiu(T4, T4, 1)});
    // A callee outside the interpreter (a kernel-area address, run by the backend) that rewrites
    // the word after its caller's delay slot at every other call, and comes back. (In between, the
    // run there is taken unchanged once.)
    constexpr uint32_t kOutside = 0x80000200, kRewritten = kLoop + 12;
    static const PsxBiosBackend outside_backend = test_backend_recording(nullptr);
    const PsxBiosBackend* const saved_backend = psx_bios_active;
    uint32_t outside_calls = 0;
    auto rewrite_on_call = [&](int pass, uint32_t every = 2) {
        psx_bios_active = &outside_backend;
        if (pass == 0) outside_calls = 0;
        test_backend_set_action([&, every](GuestCpuContext*, uint32_t pc) {
            if (pc == kOutside && outside_calls++ % every == every - 1)
                psx_write_word(kRewritten, psx_read_word(kRewritten) == flip_a ? flip_b : flip_a);
        });
    };
    // The loop's last pass jumps to a call out whose return address is kEnd, where the run ends.
    std::vector<uint32_t> call_out_to_end = {addiu(T1, T1, 1), addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(),
                                             j(kEnd - 8), nop()};
    call_out_to_end.resize((kEnd - 8 - kLoop) / 4, 0);
    call_out_to_end.insert(call_out_to_end.end(), {jal(kOutside), addiu(T2, T2, 1)});
    // A branch at word `at` to word `to` (op 1 is REGIMM, its rt field choosing BLTZ or BGEZ).
    auto branch = [](uint32_t op, uint32_t rs, uint32_t rt, size_t at, size_t to) {
        return i_type(op, rs, rt, uint32_t(int32_t(to) - int32_t(at) - 1));
    };
    // Runs closed by each kind of branch, taken and not taken as t1 cycles through -1..2, each
    // delay slot writing a register the branch does not read (such a slot runs inside the body).
    const std::vector<uint32_t> every_branch = {
        addiu(T0, T0, -1), i_type(12, T0, T1, 3), addiu(T1, T1, -1),
        branch(6, T1, ZERO, 3, 6), addiu(T2, T2, 1), addiu(T3, T3, 1),       // BLEZ
        branch(7, T1, ZERO, 6, 9), addiu(T4, T4, 1), addiu(T5, T5, 1),       // BGTZ
        branch(1, T1, 0, 9, 12), addiu(T6, T6, 1), addiu(T7, T7, 1),         // BLTZ
        branch(1, T1, 1, 12, 15), addu(V0, V0, T1), addiu(V1, V1, 1),        // BGEZ
        branch(4, T1, ZERO, 15, 18), addu(S1, S1, T0), addiu(S2, S2, 1),     // BEQ
        branch(5, T1, T0, 18, 21), r_type(0, T0, S3, 2, 0x00), addiu(S4, S4, 1),  // BNE
        branch(5, T0, ZERO, 21, 0), lui(A0, 0x1234),                           // BNE, back
        j(kEnd), addiu(AT, AT, 7)};
    // Delay slots writing the register the branch reads, as rs and then as rt: the branch must
    // see the value from before its slot (the BEQ is taken once, only when it does).
    const std::vector<uint32_t> slot_writes_operand = {
        addiu(T1, T1, 1),  branch(5, T0, ZERO, 1, 0), addiu(T0, T0, -1),
        addiu(T0, ZERO, 40), addiu(T2, T2, 1), branch(5, ZERO, T0, 5, 4), addiu(T0, T0, -1),
        addiu(T0, ZERO, 42), addiu(T3, T3, 2), branch(4, T3, T0, 9, 12), addiu(T3, T3, 1), addiu(T4, T4, 1),
        branch(5, T0, ZERO, 12, 8), addiu(T0, T0, -1), j(kEnd), nop()};
    // A loop that goes round through JR t5 (t5 = kLoop, which no body instruction writes), with
    // the given delay slot.
    auto jr_loop = [&](uint32_t slot) {
        return std::vector<uint32_t>{branch(4, T0, ZERO, 0, 6), nop(), addiu(T1, T1, 1), addiu(T0, T0, -1), jr(T5),
                                     slot, j(kEnd), nop()};
    };
    const Case cases[] = {
        // Hundreds of passes: batches fold and device service points fall inside runs.
        {"counted ALU loop",
         {addiu(T1, T1, 3), addu(T2, T2, T1), r_type(0, T2, T3, 2, 0x00), addiu(T0, T0, -1),
          i_type(5, T0, ZERO, back), r_type(T3, T2, T4, 0, 0x26), j(kEnd), nop()},
         true},
        // A load just before the run: its latency is absorbed instruction by instruction.
        {"load latency before a run",
         {lw(T1, 0, S0), addiu(T2, T2, 1), addu(T3, T3, T2), addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(),
          j(kEnd), nop()},
         true},
        // JR to a misaligned address closing a run: the address error comes before the delay slot.
        {"misaligned JR",
         {addiu(T0, ZERO, 0), lui(T5, kEnd >> 16), addiu(T5, T5, int32_t(kEnd & 0xFFFF) + 2), addiu(T6, T6, 1), jr(T5),
          addiu(T7, T7, 1)},
         true},
        // The same with the register aligned at the run's start: only the body makes it misaligned.
        {"misaligned JR through a register the run writes",
         {addiu(T0, ZERO, 0), lui(T5, kEnd >> 16), addiu(T5, T5, int32_t(kEnd & 0xFFFF) + 2), addiu(T6, T6, 1), jr(T5),
          addiu(T7, T7, 1)},
         true, false, [&](int) { ctx_.gpr[T5] = kLoop; }},
        // JR closing a run, to an aligned target.
        {"JR", {addiu(T0, ZERO, 0), lui(T5, kEnd >> 16), addiu(T5, T5, int32_t(kEnd & 0xFFFF)), addiu(T6, T6, 1), jr(T5), addiu(T7, T7, 1)},
         true},
        // JR through a register the run leaves alone: its delay slot's step joins the run's, and
        // a slot that writes the register runs after the target is read.
        {"JR through a register the run leaves alone", jr_loop(addiu(T2, T2, 3)), true,
         false, [&](int) { ctx_.gpr[T5] = kLoop; }},
        {"JR whose delay slot writes its register", jr_loop(addiu(T5, T5, 0)), true, false,
         [&](int) { ctx_.gpr[T5] = kLoop; }},
        // The same towards a misaligned target on the second pass: the address error comes before
        // the delay slot runs or is charged.
        {"misaligned JR through a register the run leaves alone", jr_loop(addiu(T2, T2, 3)), true, false,
         [&](int pass) { ctx_.gpr[T5] = pass == 0 ? kLoop : kLoop + 2; }},
        // The stop PC inside a run.
        {"stop inside a run", {addiu(T1, T1, 1), addiu(T1, T1, 1), addiu(T1, T1, 1), addiu(T1, T1, 1), j(kEnd), nop()}, false},
        // Loaded registers named inside the run, at each distance from the load.
        {"loaded register named in a run",
         {lw(T1, 0, S0), addiu(T2, T2, 1), addu(T3, T3, T1), addiu(T0, T0, -1), lw(T2, 4, S0), addiu(T4, T4, 1),
          addiu(T5, T5, 1), addiu(T6, T6, 1), addiu(T7, T7, 1), addu(T3, T3, T2), i_type(5, T0, ZERO, back), nop(),
          j(kEnd), nop()},
         true},
        // Loads and stores of each width inside runs, one in the branch's delay slot.
        {"loads and stores",
         {lw(T1, 0, S0), addu(T2, T2, T1), sw(T2, 4, S0), lh(T3, 6, S0), sb(T3, 9, S0), lb(T4, 9, S0),
          i_type(37, S0, T5, 6), i_type(36, S0, T6, 9), sh(T4, 12, S0), addiu(T0, T0, -1), i_type(5, T0, ZERO, back),
          sw(T3, 16, S0), j(kEnd), nop()},
         true, true},
        // A store into the run's own page rewrites a later word of the run on the second pass: the
        // new word runs at once, not the run's copy. (A dispatch takes its first instruction alone.)
        {"store into the run's own page",
         {addiu(T2, T2, 1), addiu(T2, T2, 1), sw(T1, 20, S1), addiu(V0, V0, 1), addiu(V0, V0, 1), addiu(V0, V0, 1),
          addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, true,
         [&](int pass) {
             ctx_.gpr[S1] = pass == 0 ? 0x80030100 : kLoop;
             ctx_.gpr[T1] = addiu(V1, V1, 5);
         }},
        // A device register store on the second pass starts the ordering-table clear over the run's
        // next word (it becomes SLLV v0, v0, zero): the cleared word runs, not the run's copy.
        {"device store clearing the run's next word",
         {addiu(V1, V1, 1), sw(T4, 0, S1), addiu(V0, V0, 1), addiu(V0, V0, 1), j(kEnd), nop()},
         true, true,
         [&](int pass) {
             psx_write_word(DMA_DPCR, psx_read_word(DMA_DPCR) | 0x08000000);
             psx_write_word(DMA_BASE + 0x60, kLoop + 8);  // MADR: the word after the store
             psx_write_word(DMA_BASE + 0x64, 2);          // the store's own word gets the list end
             ctx_.gpr[S1] = pass == 0 ? 0x80030100 : DMA_BASE + 0x68;
             ctx_.gpr[T4] = 0x11000002;
         }},
        // A device catch-up inside a run rewrites a later word of the loop, hundreds of times at
        // varying places: each new word runs from the next fetch on.
        {"device catch-up rewriting the run",
         {lw(T1, 0, S0), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1),
          addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), flip_a, addiu(T0, T0, -1), i_type(5, T0, ZERO, back),
          nop(), j(kEnd), nop()},
         true, true,
         flip_at_catch_ups(kFlipAt, flip_a, 29)},
        // The same with a register-only loop, which goes from pass to pass through the link as a
        // chain of linked runs: a catch-up at a check point ends the chain, and the rewritten
        // run has its words looked at again.
        {"device catch-up rewriting a linked run",
         {addiu(T1, T1, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1),
          addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), flip_a, addiu(T0, T0, -1), i_type(5, T0, ZERO, back),
          nop(), j(kEnd), nop()},
         true, false,
         flip_at_catch_ups(kFlipAt, flip_a, 29)},
        // Address errors inside a run and in a run's delay slot.
        {"misaligned load inside a run",
         {addiu(T1, T1, 1), sw(T1, 0, S0), lw(T2, 0, S1), addiu(T3, T3, 1), j(kEnd), nop()}, true, true,
         [&](int pass) { ctx_.gpr[S1] = pass == 0 ? 0x80030000 : 0x80030002; }},
        {"misaligned store in a delay slot", {addiu(T1, T1, 1), lw(T2, 0, S0), j(kEnd), sh(T2, 3, S0)}, true, true},
        // GTE moves, a command, LWC2 and SWC2 inside stepped runs: their stalls and the read
        // latency of MFC2 fall on each instruction's own step.
        {"GTE operations",
         {lw(T1, 0, S0), (18u << 26) | (4u << 21) | (T1 << 16) | (0u << 11), i_type(50, S0, 1, 4), 0x4A180001,
          (18u << 26) | (0u << 21) | (T2 << 16) | (14u << 11), addu(T3, T3, T2), i_type(58, S0, 14, 8),
          (18u << 26) | (2u << 21) | (T4 << 16) | (31u << 11), addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(),
          j(kEnd), nop()},
         true, true},
        // The multiply/divide unit inside stepped runs: a result read at once (the full wait), after
        // a few instructions (part of it, down to its last cycle) and after a load; HI and LO written
        // and read back, and a divide by zero.
        {"multiply and divide",
         {lw(T1, 0, S0), mult(T1, T0), mflo(T2), addu(T3, T3, T2), div(T3, T0), addiu(T4, T4, 1), addu(T5, T5, T4),
          r_type(0, 0, T6, 0, 0x10), r_type(T6, T1, 0, 0, 0x19), lw(T2, 4, S0), r_type(0, 0, T7, 0, 0x12),
          r_type(T5, 0, 0, 0, 0x11), r_type(T4, 0, 0, 0, 0x13), r_type(T7, ZERO, 0, 0, 0x1B),
          r_type(0, 0, V0, 0, 0x10), addu(V1, V1, V0), mult(T0, T0), addiu(S2, S2, 1), addiu(S2, S2, 1),
          addiu(S2, S2, 1), addiu(S2, S2, 1), mflo(S3), mult(T0, T0), addiu(S2, S2, 1), addiu(S2, S2, 1),
          addiu(S2, S2, 1), addiu(S2, S2, 1), addiu(S2, S2, 1), mflo(S4), addiu(T0, T0, -1), i_type(5, T0, ZERO, back),
          r_type(0, 0, S1, 0, 0x12), j(kEnd), nop()},
         true, true},
        // Two GTE reads while a command runs, then a load: their latencies are still pending in their
        // registers after the load, and the instructions after it name those registers.
        {"GTE read latencies named after a load",
         {0x4A180001, (18u << 26) | (0u << 21) | (T1 << 16) | (14u << 11), 0x4A180001,
          (18u << 26) | (0u << 21) | (T2 << 16) | (15u << 11), lw(T3, 0, S0), addu(T4, T0, T1), addu(T5, T2, T0),
          addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, true},
        // Calls closing runs, to an interpreted callee.
        // Register-only results aimed at r0, in a run's body and in its delay slot, then r0 read.
        {"results aimed at r0",
         {addu(ZERO, T1, T2), addiu(T1, T1, 1), lui(ZERO, 0x1234), r_type(0, T1, ZERO, 3, 0x00), addu(T3, T3, ZERO),
          i_type(13, T1, ZERO, 0xFF), addiu(T0, T0, -1), i_type(5, T0, ZERO, back), addiu(ZERO, T1, 5), addu(T4, ZERO, T1),
          j(kEnd), nop()},
         true},
        // Loads of each width and sign through RAM's segments and mirrors (KSEG0, KSEG1, KUSEG, the
        // mirror above 2 MiB) and the scratchpad, with device catch-ups falling on the loads' own
        // charges at varying places.
        {"loads through segments and mirrors",
         {lw(T1, 0, S0), lb(T2, 1, S1), i_type(36, S2, T3, 3), lh(T4, 2, S3), i_type(37, S1, T5, 2), lw(T6, 4, S4),
          addu(T7, T7, T1), lh(T2, 6, S2), addiu(T0, T0, -1), i_type(5, T0, ZERO, back), lb(T3, 7, S0), j(kEnd), nop()},
         true, true,
         [&](int pass) {
             psx_write_word(0x80030000, 0x80FF817F);
             psx_write_word(0x80030004, 0x7F0180FE);
             psx_write_word(0x1F800004, 0x12345678);
             ctx_.gpr[S1] = 0xA0030000;
             ctx_.gpr[S2] = 0x80230000;
             ctx_.gpr[S3] = 0x00030000;
             ctx_.gpr[S4] = 0x1F800000;
             if (pass != 0) return;
             for (uint64_t k = 0; k < 300; k++) fake_device_schedule(FAKE_TIMERS, 2000 + 37 * k);
         }},
        // The same loads while the poll-proof charge is on: half and byte loads take the whole timed path.
        {"loads with the poll-proof charge",
         {lw(T1, 0, S0), lb(T2, 1, S0), i_type(37, S0, T5, 2), addu(T7, T7, T1), addiu(T0, T0, -1),
          i_type(5, T0, ZERO, back), lh(T2, 6, S0), j(kEnd), nop()},
         true, true,
         [&](int) {
             g_psx_poll_proof_read = 1;
             g_psx_poll_proof_cycles = 3;
         }},
        {"every branch kind closing a run", every_branch, true},
        // On the second pass the loop stores a word with no instruction (SPECIAL function 0x28)
        // into itself: the interpreter refuses that word where it stands, and nothing after it runs.
        {"undefined instruction inside a run",
         {addiu(T1, T1, 1), addiu(T2, T2, 1), addiu(T3, T3, 1), addiu(T4, T4, 1), addiu(T0, T0, -1),
          branch(5, T0, T5, 5, 8), nop(), sw(T6, 8, S1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, false,
         [&](int pass) {
             ctx_.gpr[T5] = pass == 0 ? 0xFFFF : 100;
             ctx_.gpr[S1] = 0x80030100;
             if (pass != 0) ctx_.gpr[S1] = kLoop;
             ctx_.gpr[T6] = r_type(T1, T2, T3, 0, 0x28);
         }},
        // A stepped run and a register-only run going from one to the other through the link as a
        // chain: a device catch-up inside the stepped run (hundreds, at varying places) rewrites the
        // register-only run, which must have its words looked at again.
        {"device catch-up in a linked stepped run rewriting the run after it",
         {lw(T1, 0, S0), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1),
          addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), branch(4, ZERO, ZERO, 9, 11), nop(), flip_after,
          addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, true,
         flip_at_catch_ups(kFlipAfterAt, flip_after, 97)},
        // The same with a stepped run that stores to a data page and the scratchpad, stores that
        // leave code alone: the chain trusts the stepped run, never the run the catch-ups rewrite.
        {"stores in a linked stepped run, the run after it rewritten by catch-ups",
         {sw(T0, 0, S0), i_type(43, S2, T0, 8), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1),
          addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), branch(4, ZERO, ZERO, 9, 11), nop(), flip_after,
          addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, true,
         [&, flip = flip_at_catch_ups(kFlipAfterAt, flip_after, 97)](int pass) {
             ctx_.gpr[S2] = 0x1F800000;
             flip(pass);
         }},
        // A delay slot storing into the run after it, a word that changes at every pass: the store
        // clears the page's decoded PCs, so the run the slot closes is never taken whole, and the
        // run after it is looked at again every time.
        {"delay-slot store into the run after it",
         {lw(T1, 0, S0), r_type(T3, T4, T3, 0, 0x26), branch(4, ZERO, ZERO, 2, 4), sw(T3, 16, S3), flip_a,
          addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, false,
         [&](int) {
             ctx_.gpr[S3] = kLoop;
             ctx_.gpr[T3] = flip_a;
             ctx_.gpr[T4] = flip_a ^ flip_b;
         }},
        // The same where the stepped run ends early at a device read (LWC2, which leaves no load in
        // flight, so the chain goes on after it): the devices catch up at the read and rewrite the
        // run after it at every third pass.
        {"device read in a linked stepped run rewriting the run after it",
         {i_type(50, S2, 0, 0x70), addiu(T2, T2, 1), addiu(T2, T2, 1), addiu(T2, T2, 1), branch(4, ZERO, ZERO, 4, 6),
          nop(), flip_read, addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(), j(kEnd), nop()},
         true, true,
         [&](int pass) {
             ctx_.gpr[S2] = 0x1F801000;
             if (pass != 0) return;
             fake_devices_set_advance_hook([&, syncs = 0u](FakeDeviceId id, uint32_t) mutable {
                 if (id == FAKE_DMA && syncs++ % 3 == 2)
                     psx_write_word(kFlipReadAt, psx_read_word(kFlipReadAt) == flip_read ? flip_b : flip_read);
             });
         }},
        // A register-only run rewritten by a single instruction (SWL writing the whole word) between
        // two of its passes, the runs around it going from one to the next through the link: the
        // new word runs from the next pass on, with the run's fetches and decoded PCs looked at again.
        {"single-stepped store into a linked run",
         {addiu(T1, T1, 1), addiu(V0, V0, 1), addiu(T0, T0, -1), branch(4, ZERO, ZERO, 3, 5), nop(),
          i_type(42, S1, T3, 7), branch(5, T0, ZERO, 6, 0), nop(), j(kEnd), nop()},
         true, false,
         [&](int pass) {
             ctx_.gpr[S1] = kLoop;
             ctx_.gpr[T3] = pass == 0 ? addiu(V0, V0, 0x100) : addiu(V0, V0, 1);
         }},
        // A register-only run closed by a call to the backend, whose callee rewrites the run after
        // it; the runs go from one to the next through the link and on after the returned call.
        {"call out rewriting the linked run after it",
         {addiu(T1, T1, 1), jal(kOutside), addiu(T2, T2, 1), flip_a, addiu(T0, T0, -1), i_type(5, T0, ZERO, back),
          nop(), j(kEnd), nop()},
         true, false, [&](int pass) { rewrite_on_call(pass); }},
        {"call out returning to the stop", call_out_to_end, true, false,
         [&](int) { psx_bios_active = &outside_backend; }},
        // Calls and returns two deep, with the return address saved on the stack.
        {"call and return chain", call_chain, true, true, [&](int) { ctx_.gpr[SP] = 0x801FFF00; }},
        {"JAL", call_loop(jal(kCallee)), true},
        // A loop starting with a JAL whose delay slot reads the link (which the callee's return
        // moves on): the link is written before the slot runs, inside a register-only run.
        {"JAL whose delay slot reads the link",
         [&] {
             std::vector<uint32_t> code = {jal(kCallee), addu(T3, T3, RA), addiu(T0, T0, -1), i_type(5, T0, ZERO, back),
                                           nop(), j(kEnd), nop()};
             code.resize((kCallee - kLoop) / 4, 0);
             code.insert(code.end(), {addu(V0, V0, T3), jr(RA), addiu(RA, RA, 4)});
             return code;
         }(),
         true},
        {"JALR", call_loop(jalr(RA, T5)), true, true, [&](int) { ctx_.gpr[T5] = kCallee; }},
        // The same with a stepped run closed by the call.
        {"stepped call out rewriting the linked run after it",
         {lw(T1, 0, S0), jal(kOutside), addiu(T2, T2, 1), flip_a, addiu(T0, T0, -1), i_type(5, T0, ZERO, back), nop(),
          j(kEnd), nop()},
         true, true, [&](int pass) { rewrite_on_call(pass, 5); }},
        {"JALR linking another register", call_loop(jalr(T7, T5), T7), true, true, [&](int) { ctx_.gpr[T5] = kCallee; }},
        {"misaligned JALR", call_loop(jalr(RA, T5)), true, true,
         [&](int pass) { ctx_.gpr[T5] = pass == 0 ? kCallee : kCallee + 2; }},
    };
    for (const Case& c : cases) {
        Outcome outcomes[2];
        for (int cached = 1; cached >= 0; cached--) {
            fresh_machine(cached != 0);
            ctx_.cop0[12] = 0;  // the misaligned JR's exception vector is 0x80000080: end there
            for (uint32_t i = 0; i < 0x80; i++) psx_write_word(kLoop + 4 * i, 0);
            for (size_t i = 0; i < c.code.size(); i++) {
                uint32_t w = c.code[i];
                if (w == i_type(5, T0, ZERO, back)) w = i_type(5, T0, ZERO, uint32_t(-int32_t(i) - 1));
                psx_write_word(kLoop + uint32_t(4 * i), w);
            }
            psx_write_word(0x80000080, jr(RA));
            ctx_.gpr[S0] = 0x80030000;
            const uint64_t insns = g_dirty_ram_insns_run, decodes = interp_decode_cache_decodes();
            const bool stop_inside = std::string(c.name) == "stop inside a run";
            const uint32_t stop = stop_inside ? kLoop + 8 : kEnd;
            for (int pass = 0; pass < 2; pass++) {  // the first pass fills the instruction cache
                ctx_.gpr[T0] = 300;
                if (c.setup) c.setup(pass);
                ctx_.pc = kLoop;
                for (int i = 0; i < 64 && ctx_.pc != stop && ctx_.pc != 0 && (ctx_.pc & 0x1FFFFFFF) >= 0x10000; i++)
                    dirty_ram_dispatch(&ctx_, ctx_.pc, stop);
            }
            outcomes[cached] = capture(ctx_, insns, decodes);
            g_psx_poll_proof_read = -1;  // read from the switch again
            if (stop_inside) {
                EXPECT_EQ(ctx_.pc, stop) << c.name;
            }
        }
        expect_same(outcomes[1], outcomes[0], c.name);
        if (c.takes_runs) {
            EXPECT_GT(outcomes[1].runs_taken, 0u) << c.name;
        }
        if (c.takes_stepped_runs) {
            EXPECT_GT(outcomes[1].stepped_runs_taken, 0u) << c.name;
        }
        psx_bios_active = saved_backend;
        test_backend_set_action({});
        test_backend_clear_log();
    }
}

// A run whose word changes between two passes is not used with its old words.
TEST_F(DecodeCacheRunTest, ARunSeesItsWordsChange) {
    using namespace enc;
    run_both_ways(
        [&] {
            const std::vector<uint32_t> code = {addiu(V0, V0, 1), addiu(V1, V1, 1), addiu(T1, T1, 1), j(kCode + 24), nop()};
            for (size_t i = 0; i < code.size(); i++) psx_write_word(kCode + uint32_t(4 * i), code[i]);
            psx_write_word(kCode + 24, nop());
            dispatch_until(kCode, kCode + 24);
            dispatch_until(kCode, kCode + 24);
            psx_write_word(kCode, kPatch);
            dispatch_until(kCode, kCode + 24);
        },
        0x102);
}

// A start where no run can begin is remembered with the word after it: once that word changes,
// a run starts there again. (Were the refusal kept, the loop would run from its second word, in
// runs without the load.)
TEST_F(DecodeCacheRunTest, ARefusedStartIsRetriedWhenTheNextWordChanges) {
    using namespace enc;
    uint64_t stepped_after_patch[2] = {};  // by whether the cache is on
    run_both_ways(
        [&] {
            // LWL has no handler of its own: no run takes it.
            const std::vector<uint32_t> code = {lw(T3, 0, S0), i_type(34, S0, T4, 1), addiu(T0, T0, -1),
                                                i_type(5, T0, ZERO, uint32_t(-4)), nop()};
            for (size_t i = 0; i < code.size(); i++) psx_write_word(kCode + uint32_t(4 * i), code[i]);
            ctx_.gpr[S0] = 0x80030000;
            for (int pass = 0; pass < 2; pass++) {
                ctx_.gpr[T0] = 50;
                dispatch_until(kCode, kCode + 20);
            }
            const uint64_t before = g_interp_stepped_runs_taken;
            psx_write_word(kCode + 4, addiu(V0, V0, 1));
            for (int pass = 0; pass < 2; pass++) {
                ctx_.gpr[T0] = 50;
                dispatch_until(kCode, kCode + 20);
            }
            stepped_after_patch[interp_decode_cache_enabled()] = g_interp_stepped_runs_taken - before;
        },
        100);
    EXPECT_GT(stepped_after_patch[1], 50u) << "the start refused before the patch runs whole after it";
    EXPECT_EQ(stepped_after_patch[0], 0u);
}

}  // namespace
