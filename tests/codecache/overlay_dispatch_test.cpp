// Native dispatch with a real shard: an interpreted program calling shard code, cycle flushing
// before bus stores, self-modification blacklisting, bad entries, misses and the interrupt-check
// gates with their switches.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "codecache/codecache_wiring.h"
#include "codecache/overlay_dispatch.h"
#include "core/codecache_hooks.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "tests/codecache/shard_fixture.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr uint32_t kMainStop = 0x80010100;
constexpr uint32_t kOut = 0x80190000;

struct ProgramResult {
    uint32_t gpr[32];
    std::vector<uint8_t> out;
};

class DispatchShardTest : public ShardTest {
protected:
    ProgramResult run_main() {
        guest_runner_context(&ctx_);
        EXPECT_EQ(dirty_ram_dispatch(&ctx_, kGameLoad, kMainStop), 1);
        EXPECT_EQ(ctx_.pc, kMainStop);
        ProgramResult r;
        std::memcpy(r.gpr, ctx_.gpr, sizeof r.gpr);
        const uint8_t* ram = memory_get_ram_ptr() + (kOut & 0x1FFFFF);
        r.out.assign(ram, ram + 64 * 4);
        return r;
    }
    OverlayDispatchCounters counters() {
        OverlayDispatchCounters c;
        overlay_loader_dispatch_counters(&c);
        return c;
    }
};

TEST_F(DispatchShardTest, InterpretedProgramRunsTheShardAndGetsTheInterpretersResults) {
    const auto shard = place("gcc", "00100000_CAFE0001.so");
    init();
    const uint64_t cycles_before = psx_get_cycle_count();
    const ProgramResult native = run_main();
    const OverlayDispatchCounters c = counters();
    EXPECT_EQ(c.native, 32u) << "every checksum call ran natively";
    // The bad entry is tried at the JAL and again when the interpreter lands on its entry.
    EXPECT_EQ(c.calls_total, 34u);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 1);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    EXPECT_EQ(g_exec_phase, 0);

    auto stores = reinterpret_cast<uint32_t (*)(void)>(shard_loaded_symbol(shard, "fixture_stores"));
    auto misses = reinterpret_cast<uint32_t (*)(void)>(shard_loaded_symbol(shard, "fixture_flush_misses"));
    auto charged = reinterpret_cast<uint64_t (*)(void)>(shard_loaded_symbol(shard, "fixture_cycles_charged"));
    ASSERT_NE(stores, nullptr);
    EXPECT_EQ(stores(), 32u * 64u);
    EXPECT_EQ(misses(), 0u) << "the bus charged the shard's cycles before every store";
    EXPECT_EQ(charged(), 32u * (1 + 64 * 9 + 2));
    EXPECT_GE(psx_get_cycle_count() - cycles_before, charged());

    // The same program with native code off: the interpreter alone.
    ShardTest::TearDown();
    ShardTest::SetUp();
    overlay_loader_set_native_exec(0);
    const ProgramResult interp = run_main();
    EXPECT_EQ(counters().native, 0u);
    for (int r = 1; r < 32; r++) EXPECT_EQ(native.gpr[r], interp.gpr[r]) << "r" << r;
    EXPECT_EQ(native.out, interp.out);
    EXPECT_EQ(native.gpr[2], 42u) << "the bad entry's function was interpreted";
}

TEST_F(DispatchShardTest, StoreIntoTheRunningCandidateBlacklistsItOnce) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    ASSERT_EQ(overlay_loader_dispatch(&ctx_, kSelfMod), 1) << "the running function finishes normally";
    EXPECT_EQ(ctx_.gpr[enc::V0], 7u);
    uint64_t count = 0;
    uint32_t address = 0, size = 0;
    overlay_loader_selfmod_stats(&count, &address, &size);
    EXPECT_EQ(count, 1u) << "two stores, one blacklisting";
    EXPECT_EQ(address, 0x00100120u);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00100100 (write 0x00100120)");
    const int32_t cand = candidate_exact_head(kSelfMod & 0x1FFFFFFF);
    ASSERT_GE(cand, 0);
    EXPECT_EQ(g_cand[cand].state, CAND_BLACKLISTED);

    // Even with its old bytes back it never runs again.
    psx_write_word(0x80100120, 0);
    psx_write_word(0x80100124, 0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSelfMod), 0);
    overlay_loader_selfmod_stats(&count, nullptr, nullptr);
    EXPECT_EQ(count, 1u);
    // Stores into other candidates' code while nothing runs blacklist nothing.
    psx_write_word(0x80100008, guest_runner_word(0x80100008));
    EXPECT_EQ(g_cand[candidate_exact_head(kSum & 0x1FFFFFFF)].state, CAND_VALID);
}

TEST_F(DispatchShardTest, BadEntryTurnsTheCallIntoAnInterpretedOne) {
    place("tcc", "00100000_CAFE0001.so");
    init();
    sum_args();
    ASSERT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1);
    const OverlayDispatchCounters before = counters();
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kBad), 0);
    const OverlayDispatchCounters after = counters();
    EXPECT_EQ(after.native, before.native);
    EXPECT_EQ(after.interp, before.interp + 1);
    EXPECT_EQ(g_native_bad_entry, 0);
    int32_t owner = -1;
    uint32_t pc = 0;
    uint64_t n = 0;
    overlay_loader_bad_entry_stats(&owner, &pc, &n);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(pc, kBad);
}

TEST_F(DispatchShardTest, MissesAreRememberedUntilCodeIsWrittenOrAShardLoads) {
    init();  // an empty cache
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0);
    EXPECT_EQ(overlay_loader_miss_cached(kSum & 0x1FFFFFFF), 1);
    dirty_ram_mark_executable_range(0x100000, 4);  // code written
    EXPECT_EQ(overlay_loader_miss_cached(kSum & 0x1FFFFFFF), 0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0);
    place("gcc", "00100000_CAFE0001.so");
    overlay_loader_rescan();
    EXPECT_EQ(overlay_loader_miss_cached(kSum & 0x1FFFFFFF), 0) << "a rescan forgets misses";
    sum_args();
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1);
    // Image code (below the overlay floor, clean) never triggers a lazy load and leaves no miss.
    g_text_image_lo = 0x10000;
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, 0x80020000), 0);
    EXPECT_EQ(overlay_loader_miss_cached(0x20000), 0);
}

// A call target with no native code is remembered after its first interpreted call, and the
// calls that follow go straight to it. After each change that can give the target native code or
// take it out of the interpreter, the program must run as it runs with nothing remembered.
TEST_F(DispatchShardTest, ARememberedCallTargetWithoutNativeCodeIsAskedAgainAfterEachChange) {
    struct Outcome {
        GuestRun run;
        uint32_t gpr[32];
        std::vector<uint8_t> out;
        uint64_t native;
    };
    // Stepped singly, so that every call is offered to native code by the call itself (a
    // dispatcher offers the targets it lands on once more).
    auto run = [&] {
        Outcome o{};
        guest_runner_context(&ctx_);
        const uint64_t native_before = counters().native;
        o.run = guest_runner_run(&ctx_, kGameLoad, 100000);
        std::memcpy(o.gpr, ctx_.gpr, sizeof o.gpr);
        const uint8_t* ram = memory_get_ram_ptr() + (kOut & 0x1FFFFF);
        o.out.assign(ram, ram + 64 * 4);
        o.native = counters().native - native_before;
        return o;
    };
    const uint32_t saved_floor = g_overlay_region_floor;
    const std::vector<uint32_t> no_pages(DIRTY_RAM_BITMAP_WORDS, 0);
    // The overlay interpreted only through the dirty pages or only through a bound.
    auto overlay_by_bound = [&] {
        dirty_ram_set_bitmap_words(no_pages.data(), DIRTY_RAM_BITMAP_WORDS);
        g_text_image_lo = kOverlay & 0x1FFFFFFF;  // the program below it stays interpreted
        g_overlay_region_floor = kOverlay & 0x1FFFFFFF;
    };
    auto place_shard = [&] { place("gcc", "00100000_CAFE0001.so"); };
    // native: the checksum calls that run natively after the change (every one or none).
    struct Case {
        const char* name;
        std::function<void()> before, change;
        uint64_t native;
    };
    const Case cases[] = {
        {"a shard placed and the cache rescanned", [&] { init(); },
         [&] {
             place_shard();
             overlay_loader_rescan();
         },
         32},
        {"native code switched on",
         [&] {
             place_shard();
             init();
             overlay_loader_set_native_exec(0);
         },
         [&] { overlay_loader_set_native_exec(1); }, 32},
        {"the code cache's hooks installed",
         [&] {
             place_shard();
             init();
             codecache_hooks_install(nullptr);
         },
         [&] { codecache_install_hooks(); }, 32},
        {"the target's page no longer dirty",
         [&] {
             init();
             g_text_image_lo = kOverlay & 0x1FFFFFFF;
             g_overlay_region_floor = PSX_RAM_SIZE;
         },
         [&] { dirty_ram_set_bitmap_words(no_pages.data(), DIRTY_RAM_BITMAP_WORDS); }, 0},
        {"the overlay floor raised", [&] { init(); overlay_by_bound(); },
         [&] { g_overlay_region_floor = PSX_RAM_SIZE; }, 0},
        {"the text image's start lowered",
         [&] {
             init();
             overlay_by_bound();
             g_overlay_region_floor = PSX_RAM_SIZE;
             g_text_image_lo = (kOverlay & 0x1FFFFFFF) + 0x1000;
         },
         [&] { g_text_image_lo = kOverlay & 0x1FFFFFFF; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShardTest::TearDown();
        ShardTest::SetUp();
        // Each case starts from an empty cache (a shard file still mapped by an earlier case is
        // removed, never overwritten in place).
        std::filesystem::remove_all(dir("gcc"));
        c.before();
        const uint64_t hits_before = g_call_no_native_hits;
        const Outcome first = run();
        EXPECT_EQ(first.native, 0u);
        EXPECT_GE(g_call_no_native_hits - hits_before, 30u) << "the later checksum calls went straight to it";
        c.change();
        const Outcome remembered = run();
        g_codecache_gen++;  // nothing remembered
        const Outcome fresh = run();
        EXPECT_EQ(remembered.run.stop, GuestStop::StepLimit);
        EXPECT_EQ(remembered.run.pc, fresh.run.pc);
        EXPECT_EQ(remembered.native, c.native);
        EXPECT_EQ(fresh.native, c.native);
        for (int r = 1; r < 32; r++) EXPECT_EQ(remembered.gpr[r], fresh.gpr[r]) << "r" << r;
        EXPECT_EQ(remembered.out, fresh.out);
        g_overlay_region_floor = saved_floor;
    }
    codecache_install_hooks();
}

TEST_F(DispatchShardTest, NativeOffAndTheBlockListCountWouldRunNative) {
    ScopedEnv block("PSX_NATIVE_BLOCK", "0x80100000, 0 junk\t0x80100000");
    place("gcc", "00100000_CAFE0001.so");
    init();
    EXPECT_STREQ(overlay_loader_last_msg(),
                 "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x80100000, 0 junk\t0x80100000'");
    sum_args();
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0);
    EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
    EXPECT_EQ(counters().would_run_native, 1u);
    overlay_loader_native_block_clear();
    overlay_loader_set_native_exec(0);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 0);
    EXPECT_EQ(counters().would_run_native, 2u);
    EXPECT_EQ(overlay_loader_call_native(&ctx_, kSum), 0);
    overlay_loader_set_native_exec(1);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1);
    for (uint32_t i = 1; i <= NATIVE_BLOCK_CAP; i++) EXPECT_GE(overlay_loader_native_block_add(4 * i), 1);
    EXPECT_EQ(overlay_loader_native_block_add(0x1000), -1);
    EXPECT_EQ(overlay_loader_native_block_add(4), int(NATIVE_BLOCK_CAP)) << "present already";
}

// The shard's function at 0x80100300 makes eight interrupt checks. A VBlank is pending and
// enabled, but SR lacks bit 10, so every check that passes the rate gates stops at the SR gate.
TEST_F(DispatchShardTest, InterruptCheckGatesAndTheirSwitches) {
    struct Case {
        const char* name;
        const char* env;
        const char* value;
        bool through_call;  // made from an interpreted call site (call-unit deferral)
        uint64_t unit, suppressed, sr;
    };
    const Case cases[] = {
        {"no switch", nullptr, nullptr, false, 0, 0, 8},
        {"rate limit 4", "PSX_OVERLAY_IRQ_RATELIMIT", "4", false, 0, 6, 2},
        {"rate limit 0 reads as 1", "PSX_OVERLAY_IRQ_RATELIMIT", "0", false, 0, 0, 8},
        {"suppressed", "PSX_OVERLAY_IRQ_SUPPRESS", "1", false, 0, 8, 0},
        {"budget of many cycles", "PSX_OVERLAY_IRQ_BUDGET", "1000000", false, 0, 7, 1},
        {"inside a call unit", nullptr, nullptr, true, 8, 0, 0},
        {"call unit deferral off", "PSX_OVERLAY_UNIT_DEFER", "no", true, 0, 0, 8},
    };
    for (const Case& c : cases) {
        ScopedEnv env(c.env ? c.env : "PSX_OVERLAY_UNUSED_FOR_TEST", c.value);
        overlay_loader_reset();
        std::filesystem::remove_all(cache_.path() / kGame);
        place("gcc", "00100000_CAFE0001.so");
        init();
        g_i_stat = 1;
        g_i_mask = 1;
        ctx_.cop0[COP0_SR] = 0x00000001;
        const int ran = c.through_call ? overlay_loader_call_native(&ctx_, kIrq) : overlay_loader_dispatch(&ctx_, kIrq);
        EXPECT_EQ(ran, 1) << c.name;
        uint64_t unit, supp, none, sr, deliv, entered;
        overlay_loader_get_ci_skip_diag(&unit, &supp, &none, &sr, &deliv, &entered);
        EXPECT_EQ(unit, c.unit) << c.name;
        EXPECT_EQ(supp, c.suppressed) << c.name;
        EXPECT_EQ(sr, c.sr) << c.name;
        EXPECT_EQ(none + deliv + entered, 0u) << c.name;
        EXPECT_EQ(g_call_unit_depth, 0) << c.name << ": depth restored";
    }
    g_i_stat = g_i_mask = 0;
}

TEST_F(DispatchShardTest, SwitchesLogTheirLines) {
    struct Case {
        const char* env;
        const char* value;
        const char* msg;
    };
    const Case cases[] = {
        {"PSX_OVERLAY_NATIVE_OFF", "1", "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot"},
        {"PSX_OVERLAY_IRQ_RATELIMIT", "3", "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 3 call(s)"},
        {"PSX_OVERLAY_IRQ_BUDGET", "500", "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 500 guest cycle(s)"},
        {"PSX_OVERLAY_IRQ_NO_CDROM", "1", "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed"},
        {"PSX_OVERLAY_IRQ_DEFER_CDROM", "1", "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred"},
        {"PSX_OVERLAY_IRQ_POST_PUMP", "1", "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled"},
    };
    for (const Case& c : cases) {
        ScopedEnv env(c.env, c.value);
        overlay_loader_reset();
        init();
        EXPECT_STREQ(overlay_loader_last_msg(), c.msg) << c.env;
    }
    {
        ScopedEnv off("PSX_OVERLAY_NATIVE_OFF", "0");
        overlay_loader_reset();
        init();
        EXPECT_EQ(overlay_loader_get_native_exec(), 1);
    }
}

}  // namespace

namespace {

// Range mode: a PC inside a loaded candidate's ranges runs that candidate, and the probe records
// the lookup.
TEST_F(DispatchShardTest, RangeModeRunsTheCoveringCandidateAndTheProbeRecordsIt) {
    const auto shard = place("gcc", "00100000_CAFE0001.so");
    init();
    ASSERT_EQ(overlay_loader_dispatch(&ctx_, kIrq), 1);  // loads the shard
    auto entry_pc = reinterpret_cast<uint32_t (*)(void)>(shard_loaded_symbol(shard, "fixture_entry_pc"));
    ASSERT_NE(entry_pc, nullptr);
    EXPECT_EQ(entry_pc(), 0u) << "an exact entry runs with the PC cleared";
    const uint32_t interior = (kIrq & 0x1FFFFFFF) + 4;
    overlay_loader_cps_probe_set(interior);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kIrq + 4), 0) << "range mode off";
    g_psx_cps_mode = 1;
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kIrq + 4), 0) << "answered from the miss cache";
    dirty_ram_mark_executable_range(interior, 4);  // code written: the miss is forgotten
    const OverlayDispatchCounters before = counters();
    ctx_.pc = 0x12345678;
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kIrq + 4), 1);
    EXPECT_EQ(counters().native, before.native + 1);
    EXPECT_EQ(entry_pc(), kIrq + 4) << "range mode enters with the PC as passed";
    uint32_t address = 0;
    uint64_t lookups = 0;
    int32_t found = 0, cand = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
    overlay_loader_cps_probe_get(&address, &lookups, &found, &cand, &nranges, &matched, &outcome, &in_range);
    EXPECT_EQ(address, interior);
    EXPECT_EQ(lookups, 1u);
    EXPECT_EQ(cand, candidate_exact_head(kIrq & 0x1FFFFFFF));
    EXPECT_EQ(nranges, 1);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(outcome, 2) << "ran natively";
    EXPECT_EQ(in_range, 1);
}

// Every branch delay slot must lie inside a record's ranges and hold no branch, even when the
// checksum matches. On the load path a record that cuts its function's delay slot off loads
// nothing; on the validation path a loaded candidate whose checksummed bytes put a branch into the
// delay slot stays stale when those bytes arrive.
TEST_F(DispatchShardTest, DelaySlotRuleHoldsOnTheLoadAndValidationPaths) {
    std::vector<ShardFunc> cut = shard_overlay_funcs();
    cut[3].ranges[0].size = 4;  // the JR without its delay slot
    shard_cache_place(dir("gcc"), "00100000_CAFE0001.so", fixture_so("gcc"), shard_manifest_from_ram(cut));
    init();
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kIrq), 0);
    EXPECT_EQ(overlay_loader_loaded_path_count(), 0) << "no record matched, so no shard loaded";

    overlay_loader_reset();
    std::filesystem::remove_all(cache_.path() / kGame);
    uint8_t* slot = memory_get_ram_ptr() + ((kIrq + 4) & 0x1FFFFF);
    uint32_t original = 0;
    std::memcpy(&original, slot, 4);
    const uint32_t branch = 0x1000FFFF;  // BEQ zero, zero, -1
    std::memcpy(slot, &branch, 4);
    const std::string with_branch = shard_manifest_from_ram(shard_overlay_funcs());
    std::memcpy(slot, &original, 4);
    shard_cache_place(dir("gcc"), "00100000_CAFE0001.so", fixture_so("gcc"), with_branch);
    init();
    sum_args();
    ASSERT_EQ(overlay_loader_dispatch(&ctx_, kSum), 1) << "the shard loads through another function";
    psx_write_word(kIrq + 4, branch);
    EXPECT_EQ(overlay_loader_dispatch(&ctx_, kIrq), 0) << "checksum matches, delay slot holds a branch";
    const int32_t cand = candidate_exact_head(kIrq & 0x1FFFFFFF);
    ASSERT_GE(cand, 0);
    EXPECT_NE(g_cand[cand].state, CAND_VALID);
}

jmp_buf s_escape;
void escaping_write(uint32_t, uint32_t) { longjmp(s_escape, 1); }

// A run-loop escape out of native code (here from the guest store callback of the running
// function) abandons its frame: afterwards nothing counts as running, so a later store into its
// code blacklists nothing, and its cycles were charged on the way out.
TEST_F(DispatchShardTest, RunLoopEscapeForgetsTheAbandonedNativeFrame) {
    place("gcc", "00100000_CAFE0001.so");
    init();
    ctx_.write_word = escaping_write;
    const int32_t saved_phase = g_exec_phase;
    if (setjmp(s_escape) == 0) {
        overlay_loader_dispatch(&ctx_, kSelfMod);
        FAIL() << "the store did not escape";
    }
    g_exec_phase = saved_phase;
    EXPECT_EQ(overlay_loader_native_inprogress(), kSelfMod & 0x1FFFFFFF);
    EXPECT_NE(g_overlay_flush_pending_cycles, nullptr);
    overlay_loader_shadow_scheduler_escape_fixup();
    EXPECT_EQ(overlay_loader_native_inprogress(), 0u);
    EXPECT_EQ(g_overlay_flush_pending_cycles, nullptr);
    guest_runner_context(&ctx_);
    psx_write_word(0x80100120, 0x5555);
    uint64_t count = 0;
    overlay_loader_selfmod_stats(&count, nullptr, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(g_cand[candidate_exact_head(kSelfMod & 0x1FFFFFFF)].state, CAND_BLACKLISTED);
}

}  // namespace
