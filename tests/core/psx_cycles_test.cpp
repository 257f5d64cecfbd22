// Cycle clock: device catch-up, batching, replay and conservative modes, lifecycle, idle skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/guest_cpu_context.h"
#include "base/lockstep.h"
#include "core/bios_backend.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "tests/support/fake_devices.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr FakeDeviceId kAllDevices[] = {FAKE_SIO, FAKE_CDROM, FAKE_DMA, FAKE_TIMERS,
                                        FAKE_INTERRUPTS};

// Clock and fakes agree at cycle c, with a catch-up due at the next charge.
void start_at(uint64_t c) {
    psx_cycles_reset_for_boot();
    psx_cycle_count = c;
    psx_cycles_resync_after_restore(nullptr);
    fake_devices_install(c);
}

// Devices exact and the next service point taken from them; the log starts empty.
void settle(void) {
    psx_devices_mmio_sync();
    fake_devices_clear_log();
}

// The log a catch-up in these chunks writes: every device per chunk, in advance order, each
// seeing the counter at the chunk's end.
std::vector<FakeAdvance> expected_log(uint64_t from, const std::vector<uint32_t>& chunks) {
    std::vector<FakeAdvance> log;
    uint64_t at = from;
    for (uint32_t c : chunks) {
        at += c;
        for (FakeDeviceId id : kAllDevices) log.push_back({fake_device_name(id), c, at});
    }
    return log;
}

void expect_log_eq(const std::vector<FakeAdvance>& want) {
    const std::vector<FakeAdvance>& got = fake_devices_log();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("log entry " + std::to_string(i));
        EXPECT_EQ(got[i].device, want[i].device);
        EXPECT_EQ(got[i].cycles, want[i].cycles);
        EXPECT_EQ(got[i].counter, want[i].counter);
    }
}

void expect_all_devices_advanced(const std::vector<uint32_t>& chunks) {
    for (FakeDeviceId id : kAllDevices) {
        SCOPED_TRACE(fake_device_name(id));
        EXPECT_EQ(fake_device_advances(id), chunks);
    }
}

// Cycles waiting everywhere they can, a catch-up marked as running, and stale limits.
void make_everything_pending(uint32_t* acc) {
    *acc = 9;
    g_psx_cyc_local_acc = acc;
    g_psx_cyc_batch = 4;
    g_psx_cyc_batch_limit = 64;
    g_psx_cyc_bb_defer = 1;
    psx_in_device_service = 1;
    psx_next_service_cycle = 999999;
    g_psx_cycle_fast_limit = 999999;
}

// No cycle waits anywhere and no catch-up is marked as running.
void expect_nothing_pending(uint32_t acc) {
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(psx_in_device_service, 0u);
}

void expect_device_clocks(uint64_t c) {
    for (FakeDeviceId id : kAllDevices) EXPECT_EQ(fake_device_clock(id), c) << fake_device_name(id);
}

class CycleClock : public ::testing::Test {
protected:
    void SetUp() override {
        g_ls_replay_active = 0;
        g_ls_mode = LS_MODE_OFF;
        g_event_step_conservative = 0;
        g_plp_cycle_diag = 1;
        g_plp_svc_calls = 0;
        start_at(0);
    }
    void TearDown() override {
        fake_devices_uninstall();
        g_ls_replay_active = 0;
        g_event_step_conservative = 0;
        g_plp_cycle_diag = 0;
        psx_cycles_reset_for_boot();
    }
};

/* ---------------------------------------------------------------------------------------------
 * Device service
 * ------------------------------------------------------------------------------------------ */

TEST_F(CycleClock, CatchUpAdvancesEveryDeviceInChunksEndingOnEvents) {
    struct Case {
        const char* name;
        uint64_t synced, now;
        std::vector<std::pair<FakeDeviceId, uint64_t>> events;
        std::vector<uint32_t> chunks;
    };
    const Case cases[] = {
        {"VBlank inside the gap", 1000, 1500, {{FAKE_INTERRUPTS, 1200}}, {199, 1, 300}},
        {"nothing pending", 1000, 1500, {}, {500}},
        {"event on the first cycle", 1000, 1500, {{FAKE_DMA, 1001}}, {1, 499}},
        {"event on the last cycle", 1000, 1500, {{FAKE_CDROM, 1500}}, {499, 1}},
        {"event after the gap", 1000, 1500, {{FAKE_TIMERS, 9000}}, {500}},
        {"events of two devices",
         1000,
         1500,
         {{FAKE_SIO, 1300}, {FAKE_TIMERS, 1100}},
         {99, 1, 199, 1, 200}},
        {"gap wider than 32 bits", 0, (1ull << 32) + 10, {}, {0xFFFFFFFE, 1, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_at(c.synced);
        for (auto [id, at] : c.events) fake_device_schedule(id, at);
        psx_cycle_count = c.now;
        psx_devices_service_to_now();
        expect_log_eq(expected_log(c.synced, c.chunks));
        EXPECT_EQ(psx_cycle_count, c.now);
        expect_device_clocks(c.now);
        EXPECT_EQ(psx_in_device_service, 0u);
    }
}

TEST_F(CycleClock, NextServicePointIsTheNearestEventAtMost16384CyclesAway) {
    struct Case {
        const char* name;
        std::vector<std::pair<FakeDeviceId, uint64_t>> events;  // relative to the sync point
        uint64_t ahead;
    };
    const Case cases[] = {
        {"nothing pending", {}, 0x4000},
        {"timer interrupt", {{FAKE_TIMERS, 100}}, 100},
        {"nearest of several", {{FAKE_SIO, 900}, {FAKE_DMA, 7}, {FAKE_CDROM, 50}}, 7},
        {"event exactly at the cap", {{FAKE_CDROM, 0x4000}}, 0x4000},
        {"event beyond the cap", {{FAKE_CDROM, 0x4001}}, 0x4000},
        {"event due now counts as one cycle", {{FAKE_INTERRUPTS, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_at(1000);
        psx_cycle_count = 1500;
        psx_devices_service_to_now();
        for (auto [id, at] : c.events) fake_device_schedule(id, 1500 + at);
        psx_devices_service_to_now();  // already synced: only the service point moves
        EXPECT_EQ(psx_next_service_cycle - psx_cycle_count, c.ahead);
    }
}

TEST_F(CycleClock, CatchUpDuringCatchUpDoesNothingAndChargesInsideOnlyMoveTheCounter) {
    start_at(1000);
    settle();
    fake_device_schedule(FAKE_INTERRUPTS, 1200);
    psx_cyc_charge(2);  // a batch left open by the executor
    ASSERT_EQ(g_psx_cyc_batch, 2u);
    bool charged = false;
    uint64_t moved = 0;
    fake_devices_set_advance_hook([&](FakeDeviceId id, uint32_t) {
        if (id != FAKE_TIMERS || charged) return;
        charged = true;
        const uint64_t before = psx_cycle_count;
        psx_cyc_charge(5);
        psx_cyc_charge(3);
        moved = psx_cycle_count - before;
        psx_devices_service_to_now();
        psx_devices_mmio_sync();  // folds the open batch, but catches nothing up
    });
    psx_cycle_count = 1500;
    psx_devices_service_to_now();

    EXPECT_EQ(moved, 8u);
    expect_all_devices_advanced({199, 1, 300});
    expect_device_clocks(1500);
    EXPECT_EQ(psx_cycle_count, 1510u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_plp_svc_calls, 1u) << "the inner calls return before counting";

    // The devices see the cycles charged inside at the next catch-up.
    fake_devices_clear_log();
    psx_devices_mmio_sync();
    expect_all_devices_advanced({10});
    expect_device_clocks(1510);
}

TEST_F(CycleClock, IoSyncFoldsAccumulatorAndBatchAndCatchesUp) {
    settle();
    psx_cyc_charge(3);
    ASSERT_EQ(g_psx_cyc_batch, 3u);
    uint32_t acc = 7;
    g_psx_cyc_local_acc = &acc;

    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 10u);
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);  // handed back to its owner
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    expect_all_devices_advanced({10});
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(CycleClock, IoSyncOnExactDevicesOnlyPullsTheServicePointIn) {
    start_at(500);
    settle();
    EXPECT_EQ(psx_next_service_cycle, 500u + 0x4000);
    fake_device_schedule(FAKE_DMA, 550);
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_next_service_cycle, 550u);
    EXPECT_TRUE(fake_devices_log().empty());
}

/* ---------------------------------------------------------------------------------------------
 * Batching
 * ------------------------------------------------------------------------------------------ */

TEST_F(CycleClock, ChargeRules) {
    struct Case {
        const char* name;
        uint64_t service_ahead;  // next service point minus counter; 0 = reached
        uint32_t batch, limit;
        int32_t defer;
        uint32_t n;
        uint64_t counter_delta;
        uint32_t batch_after, limit_after;
        uint64_t catch_ups;
    };
    const Case cases[] = {
        {"first cycle opens a batch of at most 64", 1000, 0, 0, 0, 1, 0, 1, 64, 0},
        {"batch limited to the service point", 10, 0, 0, 0, 1, 0, 1, 10, 0},
        {"one cycle before the service point is charged", 1, 0, 0, 0, 1, 1, 0, 0, 1},
        {"service point reached is charged", 0, 0, 0, 0, 1, 1, 0, 0, 1},
        {"charge that would reach the point is charged", 20, 0, 0, 0, 30, 30, 0, 0, 1},
        {"batch grows below its limit", 1000, 5, 64, 0, 1, 0, 6, 64, 0},
        {"batch reaching the limit folds", 1000, 63, 64, 0, 1, 64, 0, 0, 0},
        {"batch reaching the service point folds and catches up", 10, 9, 10, 0, 1, 10, 0, 0, 1},
        {"charge larger than the room folds", 1000, 10, 64, 0, 60, 70, 0, 0, 0},
        {"stale limit with no batch is recomputed", 5, 0, 64, 0, 1, 0, 1, 5, 0},
        {"deferred block grows past the limit", 10, 9, 10, 1, 5, 0, 14, 10, 0},
        {"deferred block opens a batch at the service point", 0, 0, 0, 1, 1, 0, 1, 0, 0},
        {"nothing charged changes nothing", 1000, 0, 0, 0, 0, 0, 0, 0, 0},
        {"fold that overflows 32 bits", 1000, 10, 64, 0, 0xFFFFFFFF, 0x100000009, 0, 0, 1},
        {"deferred batch that would overflow folds", 1000, 0xFFFFFFF0, 0, 1, 0x20, 0x100000010, 0,
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_at(1000);
        settle();
        psx_next_service_cycle = 1000 + c.service_ahead;
        g_psx_cyc_batch = c.batch;
        g_psx_cyc_batch_limit = c.limit;
        g_psx_cyc_bb_defer = c.defer;
        g_plp_svc_calls = 0;

        psx_cyc_charge(c.n);
        EXPECT_EQ(psx_cycle_count - 1000, c.counter_delta);
        EXPECT_EQ(g_psx_cyc_batch, c.batch_after);
        EXPECT_EQ(g_psx_cyc_batch_limit, c.limit_after);
        EXPECT_EQ(g_plp_svc_calls, c.catch_ups);
        g_psx_cyc_bb_defer = 0;
    }
}

// A straight run's charge of n cycles leaves counter, batch, limit and catch-ups exactly as n
// single one-cycle charges from the same state, or refuses and changes nothing.
TEST_F(CycleClock, RunChargeEqualsSingleChargesOrChangesNothing) {
    struct Case {
        const char* name;
        uint64_t service_ahead;
        uint32_t batch, limit;
        int32_t defer;
        uint32_t conservative;
        bool local_acc;
        uint32_t charged_up_to;  // the largest n the run charge takes (0: none)
    };
    const Case cases[] = {
        {"open batch with room", 1000, 5, 64, 0, 0, false, 200},
        {"no batch: opens one", 1000, 0, 0, 0, 0, false, 200},
        {"no batch, service point 40 ahead", 40, 0, 0, 0, 0, false, 39},
        {"batch folds on the way, service point far", 1000, 60, 64, 0, 0, false, 200},
        {"batch above the limit a nearer service point set", 1000, 10, 8, 0, 0, false, 200},
        {"batches fold and reopen short of a service point 100 ahead", 100, 30, 64, 0, 0, false, 69},
        {"batch folds on the way, service point inside", 62, 60, 62, 0, 0, false, 1},
        {"service point reached", 0, 0, 0, 0, 0, false, 0},
        {"service point inside the run", 5, 0, 0, 0, 0, false, 1},
        {"deferred block, batch open", 1000, 5, 64, 1, 0, false, 200},
        {"conservative mode", 1000, 5, 64, 0, 1, false, 0},
        {"local accumulator", 1000, 5, 64, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        for (uint32_t n : {1u, 7u, 16u, 70u, 130u}) {
            SCOPED_TRACE(std::string(c.name) + ", n=" + std::to_string(n));
            uint64_t counter[2] = {}, catch_ups[2] = {};
            uint32_t batch[2] = {}, limit[2] = {}, acc = 0;
            int charged = 0;
            for (int single = 0; single < 2; single++) {
                start_at(1000);
                settle();
                psx_next_service_cycle = 1000 + c.service_ahead;
                g_psx_cyc_batch = c.batch;
                g_psx_cyc_batch_limit = c.limit;
                g_psx_cyc_bb_defer = c.defer;
                g_event_step_conservative = c.conservative;
                acc = 0;
                g_psx_cyc_local_acc = c.local_acc ? &acc : nullptr;
                g_plp_svc_calls = 0;
                if (single) {
                    if (charged)
                        for (uint32_t i = 0; i < n; i++) psx_cyc_charge(1);
                } else {
                    charged = psx_cyc_charge_run(n);
                }
                counter[single] = psx_cycle_count;
                batch[single] = g_psx_cyc_batch;
                limit[single] = g_psx_cyc_batch_limit;
                catch_ups[single] = g_plp_svc_calls;
                g_psx_cyc_local_acc = nullptr;
                g_psx_cyc_bb_defer = 0;
                g_event_step_conservative = 0;
            }
            EXPECT_EQ(charged != 0, n <= c.charged_up_to);
            EXPECT_EQ(counter[0], counter[1]);
            EXPECT_EQ(batch[0], batch[1]);
            EXPECT_EQ(limit[0], limit[1]);
            EXPECT_EQ(catch_ups[0], 0u) << "a run never catches devices up";
            EXPECT_EQ(catch_ups[0], catch_ups[1]);
            EXPECT_EQ(acc, 0u);
        }
    }
}

TEST_F(CycleClock, BatchesNeverCrossTheServicePointAndEventsStayExact) {
    uint64_t x = 0x2545F4914F6CDD1Dull;
    auto next_random = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    std::vector<uint64_t> events[FAKE_DEVICE_COUNT];
    for (int i = 0; i < 300; ++i) {
        const auto id = FakeDeviceId(next_random() % FAKE_DEVICE_COUNT);
        const uint64_t at = 1 + next_random() % 150000;
        fake_device_schedule(id, at);
        events[id].push_back(at);
    }

    uint64_t charged = 0;
    while (charged < 160000) {
        const uint32_t r = uint32_t(next_random());
        const uint32_t n = (r & 0xF) == 0 ? 1 + (r >> 8) % 100 : 1 + (r >> 8) % 4;
        psx_cyc_charge(n);
        charged += n;
        ASSERT_EQ(psx_get_cycle_count(), charged);
        if (g_psx_cyc_batch != 0) {
            ASSERT_LT(psx_cycle_count + g_psx_cyc_batch, psx_next_service_cycle);
            ASSERT_LE(psx_next_service_cycle - psx_cycle_count, PSX_SERVICE_MAX_AHEAD);
        }
    }
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, charged);
    expect_device_clocks(charged);

    // Every event cycle is the end of one of its device's chunks.
    for (FakeDeviceId id : kAllDevices) {
        std::vector<uint64_t> ends;
        uint64_t at = 0;
        for (uint32_t c : fake_device_advances(id)) ends.push_back(at += c);
        for (uint64_t ev : events[id])
            EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), ev))
                << fake_device_name(id) << " event at " << ev;
    }
}

TEST_F(CycleClock, CycleCountIncludesBatchAndLocalAccumulator) {
    start_at(100);
    settle();
    psx_cyc_charge(3);
    uint32_t acc = 5;
    g_psx_cyc_local_acc = &acc;
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(psx_get_cycle_count(), 108u);
    psx_cyc_charge(2);  // joins the accumulator while one is set
    EXPECT_EQ(acc, 7u);
    EXPECT_EQ(psx_get_cycle_count(), 110u);
    g_psx_cyc_local_acc = nullptr;
    EXPECT_EQ(psx_get_cycle_count(), 103u);
}

TEST_F(CycleClock, LocalAccumulatorIsChargedBeforeItPasses0x0FFFFFFF) {
    struct Case {
        const char* name;
        uint32_t acc, batch, n;
        uint32_t acc_after;
        uint64_t counter_delta;
    };
    const Case cases[] = {
        {"accumulates", 10, 0, 5, 15, 0},
        {"reaches the cap", 0x0FFFFFFE, 0, 1, 0x0FFFFFFF, 0},
        {"one past the cap restarts at one", 0x0FFFFFFF, 0, 1, 1, 0x0FFFFFFF},
        {"restart folds the open batch", 0x0FFFFFFF, 4, 1, 1, 0x10000003},
        {"restart keeps the new charge", 0x0FFFFFF0, 0, 0x20, 0x20, 0x0FFFFFF0},
        {"charge beyond the cap is charged too", 5, 0, 0x10000000, 0, 0x10000005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_at(0);
        settle();
        uint32_t acc = c.acc;
        g_psx_cyc_local_acc = &acc;
        g_psx_cyc_batch = c.batch;
        g_psx_cyc_batch_limit = c.batch ? 64 : 0;
        psx_cyc_charge(c.n);
        EXPECT_EQ(acc, c.acc_after);
        EXPECT_EQ(psx_cycle_count, c.counter_delta);
        EXPECT_EQ(g_psx_cyc_batch, c.counter_delta ? 0u : c.batch);
        EXPECT_EQ(g_psx_cyc_local_acc, &acc);
        g_psx_cyc_local_acc = nullptr;
    }
}

TEST_F(CycleClock, CommitChargesEverythingPendingAndDropDiscardsIt) {
    settle();
    psx_cyc_charge(4);
    uint32_t acc = 6;
    g_psx_cyc_local_acc = &acc;
    const uint64_t pending = psx_get_cycle_count();
    psx_cycles_commit_pending();
    EXPECT_EQ(psx_cycle_count, pending);
    EXPECT_EQ(psx_get_cycle_count(), pending);
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc) << "handed back to its owner";

    make_everything_pending(&acc);
    psx_cycles_drop_pending();
    expect_nothing_pending(acc);
    EXPECT_EQ(psx_get_cycle_count(), pending);
}

/* ---------------------------------------------------------------------------------------------
 * Shadow replay, clock swap, conservative mode, netplay pacing
 * ------------------------------------------------------------------------------------------ */

TEST_F(CycleClock, ShadowReplayWithoutSwapLeavesTheClockAlone) {
    start_at(1000);
    settle();
    g_ls_replay_active = 1;
    for (int i = 0; i < 100; ++i) psx_cyc_charge(1);
    psx_advance_cycles(500);
    psx_advance_cycles_slow(70000);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(psx_get_cycle_count(), 1000u);
    EXPECT_EQ(psx_cycles_net_pump_throttle(), 0u);
    EXPECT_TRUE(fake_devices_log().empty());
}

TEST_F(CycleClock, ReplaySwapRunsOnItsOwnClockAndRestoresTheLiveOne) {
    start_at(1000);
    settle();
    EXPECT_EQ(psx_cycle_replay_begin(5000), 0) << "refused without the shadow replay flag";
    EXPECT_EQ(psx_cycle_count, 1000u);

    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(5000), 1);
    EXPECT_EQ(psx_cycle_count, 5000u);
    EXPECT_EQ(psx_cycle_replay_begin(7000), 0) << "refused while a swap is active";
    EXPECT_EQ(psx_cycle_count, 5000u);

    psx_cyc_charge(3);
    psx_advance_cycles(10);
    EXPECT_EQ(psx_cycle_replay_end(), 5013u);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(psx_cycle_replay_end(), 1000u);
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_TRUE(fake_devices_log().empty());
}

TEST_F(CycleClock, ConservativeModeStepsDevicesOneCycleAtATime) {
    start_at(1000);
    settle();
    psx_cyc_charge(2);  // an open batch is folded into the stepped charge
    ASSERT_EQ(g_psx_cyc_batch, 2u);
    g_event_step_conservative = 1;
    psx_cyc_charge(4);

    expect_log_eq(expected_log(1000, {1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(psx_cycle_count, 1006u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    fake_devices_clear_log();
    psx_devices_mmio_sync();
    EXPECT_TRUE(fake_devices_log().empty()) << "devices already exact";
}

TEST_F(CycleClock, ConservativeModeFirstCatchesUpCyclesChargedBeforeIt) {
    start_at(1000);
    settle();
    psx_advance_cycles(300);
    ASSERT_TRUE(fake_devices_log().empty());
    g_event_step_conservative = 1;
    psx_cyc_charge(2);
    expect_all_devices_advanced({300, 1, 1});
    expect_device_clocks(1302);
}

TEST_F(CycleClock, ConservativeModeSwitchedOffMidChargeJumpsFromVBlankToVBlank) {
    start_at(1000);
    settle();
    fake_device_schedule(FAKE_INTERRUPTS, 1010);
    fake_device_schedule(FAKE_INTERRUPTS, 1110);
    int steps = 0;
    fake_devices_set_advance_hook([&](FakeDeviceId id, uint32_t) {
        if (id == FAKE_INTERRUPTS && ++steps == 2) g_event_step_conservative = 0;
    });
    g_event_step_conservative = 1;
    psx_cyc_charge(1000);
    expect_all_devices_advanced({1, 1, 8, 100, 890});
    EXPECT_EQ(psx_cycle_count, 2000u);
}

TEST_F(CycleClock, ConservativeModeChargesFromDevicesOnlyMoveTheCounter) {
    start_at(1000);
    settle();
    bool charged = false;
    fake_devices_set_advance_hook([&](FakeDeviceId id, uint32_t) {
        if (id == FAKE_DMA && !charged) {
            charged = true;
            psx_cyc_charge(2);
        }
    });
    g_event_step_conservative = 1;
    psx_cyc_charge(3);
    expect_all_devices_advanced({1, 1, 1});
    EXPECT_EQ(psx_cycle_count, 1005u);

    fake_devices_clear_log();
    psx_cyc_charge(1);  // the device's cycles are caught up before the next step
    expect_all_devices_advanced({2, 1});
    expect_device_clocks(1006);
}

TEST_F(CycleClock, NetplayPumpIsPacedByCyclesChargedThroughTheSlowPath) {
    // Netplay is never active in this build, so the pump itself is not observable here; its
    // pacing counter is.
    struct Step {
        uint32_t n;
        uint32_t throttle_after;
    };
    const Step steps[] = {
        {0x8000, 0x8000}, {0x7FFF, 0xFFFF}, {1, 0}, {0xFFFFFFFF, 0}, {5, 5}, {0, 5},
    };
    settle();
    for (const Step& s : steps) {
        psx_advance_cycles_slow(s.n);
        EXPECT_EQ(psx_cycles_net_pump_throttle(), s.throttle_after) << "after " << s.n;
    }
    psx_advance_cycles(100);  // the plain charge does not count
    EXPECT_EQ(psx_cycles_net_pump_throttle(), 5u);
    g_event_step_conservative = 1;
    psx_cyc_charge(3);  // conservative charges do
    EXPECT_EQ(psx_cycles_net_pump_throttle(), 8u);
}

/* ---------------------------------------------------------------------------------------------
 * Boot and state restore
 * ------------------------------------------------------------------------------------------ */

TEST_F(CycleClock, ResetForBootZeroesTheClock) {
    uint32_t acc;
    psx_cycle_count = 123456;
    make_everything_pending(&acc);
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(10), 1);
    g_ls_replay_active = 0;

    psx_cycles_reset_for_boot();
    EXPECT_EQ(psx_cycle_count, 0u);
    expect_nothing_pending(acc);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
    EXPECT_EQ(psx_cycle_replay_end(), 0u) << "no swap survives a boot";
    EXPECT_EQ(psx_cycle_count, 0u);

    fake_devices_install(0);
    psx_cyc_charge(10);  // devices synced at 0: a catch-up of exactly the new cycles
    expect_all_devices_advanced({10});
}

TEST_F(CycleClock, ResyncAfterRestoreTakesDevicesAsSyncedAtTheRestoredCount) {
    for (bool with_context : {true, false}) {
        SCOPED_TRACE(with_context ? "with a context" : "without a context");
        start_at(0);
        settle();
        psx_cycle_count = 3000;  // as a state load restores it, devices at 0
        uint32_t acc;
        make_everything_pending(&acc);
        GuestCpuContext ctx;
        std::memset(&ctx, 0xA5, sizeof(ctx));

        psx_cycles_resync_after_restore(with_context ? &ctx : nullptr);
        EXPECT_EQ(psx_cycle_count, 3000u);
        expect_nothing_pending(acc);
        EXPECT_EQ(psx_next_service_cycle, 0u) << "a catch-up is due at the next charge";
        EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
        if (with_context) {
            for (uint8_t a : ctx.read_absorb) EXPECT_EQ(a, 0);
            EXPECT_EQ(ctx.read_absorb_which, 0);
            EXPECT_EQ(uint32_t(ctx.read_fudge), uint32_t(GUEST_NO_REGISTER));
            EXPECT_EQ(uint32_t(ctx.ld_which), uint32_t(GUEST_NO_REGISTER));
            EXPECT_EQ(ctx.ld_absorb, 0u);
            EXPECT_EQ(ctx.muldiv_busy_until, 3000u);
            EXPECT_EQ(ctx.gte_busy_until, 3000u);
            EXPECT_EQ(ctx.gpr[5], 0xA5A5A5A5u) << "registers are the state's, not the clock's";
        }

        // The next charge catches up, and only over the cycles after the restored count.
        g_plp_svc_calls = 0;
        psx_cyc_charge(1);
        EXPECT_EQ(g_plp_svc_calls, 1u);
        expect_all_devices_advanced({1});
    }
}

/* ---------------------------------------------------------------------------------------------
 * Idle-loop skip
 * ------------------------------------------------------------------------------------------ */

constexpr uint32_t kLoopPc = 0x80012340;
constexpr int kCounter = 8;  // the loop's counting register (t0)
constexpr int kSpin = 0;     // no counting register

class IdleSkip : public CycleClock {
public:
    void SetUp() override {
        CycleClock::SetUp();
        idle_env_.emplace("PSX_IDLE_SKIP", "1");
        g_idle_skip_enabled = -1;
        g_idle_note_suppress = 0;
        g_psx_call_bail = 0;
        g_precise_mode = 0;
        g_i_mask = 1u << IRQ_DMA;
        g_guest_store_count = 0;
        g_mmio_access_count = 0;
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.gpr[9] = 0x1234;  // loop-invariant state
        ctx.hi = 0x55;
        ASSERT_EQ(psx_idle_skip_is_enabled(), 1);
    }
    void TearDown() override {
        g_i_mask = 0;
        g_idle_skip_enabled = -1;
        idle_env_.reset();
        CycleClock::TearDown();
    }
    std::optional<ScopedEnv> idle_env_;

    // A fresh clock at cycle 0 and a loop about to start with its counter at counter; with
    // dma_irq_at, an enabled DMA interrupt is due then.
    void restart(uint32_t counter, int64_t dma_irq_at = -1) {
        start_at(0);
        settle();
        if (dma_irq_at >= 0) fake_device_schedule(FAKE_DMA, uint64_t(dma_irq_at), IRQ_DMA);
        g_idle_skip_count = 0;
        g_idle_skip_cycles = 0;
        ctx.gpr[kCounter] = counter;
    }

    // One loop iteration: q cycles of work, the counting register down by 1, then the loop's
    // interrupt check.
    void iterate(uint32_t q, int counter_reg, uint32_t pc = kLoopPc) {
        psx_advance_cycles(q);
        if (counter_reg > 0) ctx.gpr[counter_reg] -= 1;
        psx_idle_note_check(&ctx, pc);
    }

    GuestCpuContext ctx;
};

TEST_F(IdleSkip, CountdownLoopJumpsToTheInterruptAfterFourIdenticalIterations) {
    restart(100000, 50000);
    for (int i = 1; i <= 5; ++i) iterate(12, kCounter);
    EXPECT_EQ(g_idle_skip_count, 0u) << "first check tracks, second snapshots, then 3 matches";
    ASSERT_EQ(psx_cycle_count, 60u);

    iterate(12, kCounter);  // the fourth identical iteration
    ASSERT_EQ(g_idle_skip_count, 1u);
    const uint64_t skipped = psx_cycle_count - 72;
    EXPECT_GE(psx_cycle_count, 50000u);
    EXPECT_LT(psx_cycle_count, 50000u + 12);
    EXPECT_EQ(skipped % 12, 0u);
    EXPECT_EQ(ctx.gpr[kCounter], 100000u - 6 - skipped / 12);
    EXPECT_EQ(g_idle_skip_cycles, skipped);
    EXPECT_EQ(g_idle_skip_last_quantum, 12u);
    EXPECT_EQ(g_idle_skip_last_pc, kLoopPc);
    EXPECT_EQ(fake_device_last_irq_mask(FAKE_DMA), g_i_mask);
    expect_device_clocks(psx_cycle_count);  // the jump caught the devices up through the event
}

TEST_F(IdleSkip, CountdownRegisterIsNeverCountedBelowOne) {
    struct Case {
        uint32_t start;
        uint32_t after;      // register after the sixth iteration
        uint64_t skipped;    // cycles jumped
    };
    const Case cases[] = {
        {10, 1, 36},  // four left at the skip: three iterations jumped
        {8, 1, 12},
        {7, 1, 0},    // already at 1: the loop ends by itself
        {6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("counter starting at " + std::to_string(c.start));
        restart(c.start, 50000);
        for (int i = 0; i < 6; ++i) iterate(12, kCounter);
        EXPECT_EQ(ctx.gpr[kCounter], c.after);
        EXPECT_EQ(g_idle_skip_cycles, c.skipped);
        EXPECT_EQ(psx_cycle_count, 72 + c.skipped);
    }
}

TEST_F(IdleSkip, PureSpinJumpsToTheNearestEnabledInterruptWithinTheCap) {
    struct Case {
        const char* name;
        int64_t event_at;  // -1: none
        int irq_line;
        bool skips;
    };
    // Six iterations of 10 cycles: the skip decision is taken at cycle 60.
    const Case cases[] = {
        {"interrupt ahead", 30005, IRQ_DMA, true},
        {"jump of exactly 1,200,000 cycles", 60 + 1200000, IRQ_DMA, true},
        {"jump just over 1,200,000 cycles", 60 + 1200001, IRQ_DMA, false},
        {"no interrupt pending", -1, IRQ_DMA, false},
        {"interrupt masked off", 30005, IRQ_CDROM, false},
        {"interrupt closer than one iteration", 65, IRQ_DMA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(0);
        if (c.event_at >= 0) fake_device_schedule(FAKE_CDROM, uint64_t(c.event_at), c.irq_line);
        for (int i = 0; i < 6; ++i) iterate(10, kSpin);
        EXPECT_EQ(g_idle_skip_count, c.skips ? 1u : 0u);
        if (c.skips) {
            EXPECT_GE(psx_cycle_count, uint64_t(c.event_at));
            EXPECT_LT(psx_cycle_count, uint64_t(c.event_at) + 10);
        } else {
            EXPECT_EQ(psx_cycle_count, 60u);
        }
    }
}

TEST_F(IdleSkip, LoopsThatDoAnythingElseAreNotSkipped) {
    struct Case {
        const char* name;
        std::function<void(IdleSkip&, int)> iteration;
    };
    const Case cases[] = {
        {"stores to memory",
         [](IdleSkip& t, int) {
             ++g_guest_store_count;
             t.iterate(12, kCounter);
         }},
        {"touches I/O",
         [](IdleSkip& t, int) {
             ++g_mmio_access_count;
             t.iterate(12, kSpin);
         }},
        {"irregular quantum", [](IdleSkip& t, int i) { t.iterate(12 + (i & 1), kCounter); }},
        {"two registers change",
         [](IdleSkip& t, int) {
             t.ctx.gpr[10] += 4;
             t.iterate(12, kCounter);
         }},
        {"counts down by two",
         [](IdleSkip& t, int) {
             t.ctx.gpr[kCounter] -= 1;
             t.iterate(12, kCounter);
         }},
        {"counts up", [](IdleSkip& t, int) {
             t.ctx.gpr[kCounter] += 2;
             t.iterate(12, kCounter);
         }},
        {"HI changes",
         [](IdleSkip& t, int) {
             t.ctx.hi += 1;
             t.iterate(12, kSpin);
         }},
        {"quantum above 0x8000", [](IdleSkip& t, int) { t.iterate(0x8001, kSpin); }},
        {"no cycles between checks", [](IdleSkip& t, int) { t.iterate(0, kSpin); }},
        {"two check points alternate",
         [](IdleSkip& t, int i) { t.iterate(12, kSpin, kLoopPc + 8 * (i & 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(100000, 500000);
        for (int i = 0; i < 20; ++i) c.iteration(*this, i);
        EXPECT_EQ(g_idle_skip_count, 0u);
    }
}

TEST_F(IdleSkip, NothingIsSkippedWhileDisabled) {
    struct Case {
        const char* name;
        void (*set)(int on);
        uint32_t pc;
    };
    const Case cases[] = {
        {"switched off by start-up", [](int on) { g_idle_skip_enabled = on ? 0 : -1; }, kLoopPc},
        {"shadow replay", [](int on) { g_ls_replay_active = on; }, kLoopPc},
        {"shard check wrapper", [](int on) { g_idle_note_suppress = on; }, kLoopPc},
        {"call bail", [](int on) { g_psx_call_bail = on; }, kLoopPc},
        {"precise slice", [](int on) { g_precise_mode = on; }, kLoopPc},
        {"lockstep recording", [](int on) { g_ls_mode = on ? LS_MODE_RECORD : LS_MODE_OFF; }, kLoopPc},
        {"check point without a PC", [](int) {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restart(1000, 50000);
        c.set(1);
        for (int i = 0; i < 20; ++i) iterate(12, kCounter, c.pc);
        c.set(0);
        EXPECT_EQ(g_idle_skip_count, 0u);
        EXPECT_EQ(ctx.gpr[kCounter], 980u);
    }
}

TEST_F(IdleSkip, StateRestoreForgetsTheLoop) {
    restart(1000, 50000);
    for (int i = 0; i < 5; ++i) iterate(12, kCounter);
    psx_cycles_resync_after_restore(&ctx);
    for (int i = 0; i < 5; ++i) iterate(12, kCounter);
    EXPECT_EQ(g_idle_skip_count, 0u) << "the loop is tracked afresh after the restore";
    iterate(12, kCounter);
    EXPECT_EQ(g_idle_skip_count, 1u);
}

TEST(CycleClockSwitches, OnOnlyWhenTheValueStartsWithOne) {
    struct Switch {
        const char* name;
        int (*read)(void);
    };
    const Switch switches[] = {
        {"PSX_IDLE_SKIP",
         [] {
             g_idle_skip_enabled = -1;
             return psx_idle_skip_is_enabled();
         }},
        {"PSX_EVENT_STEP_CONSERVATIVE",
         [] {
             g_event_step_conservative = 0;
             psx_event_step_conservative_env_init();
             return int(g_event_step_conservative);
         }},
    };
    const std::pair<const char*, int> values[] = {
        {nullptr, 0}, {"", 0}, {"0", 0}, {"yes", 0}, {"true", 0}, {"1", 1}, {"10", 1},
    };
    for (const Switch& sw : switches) {
        for (auto [value, on] : values) {
            SCOPED_TRACE(env_case_name(sw.name, value));
            ScopedEnv env(sw.name, value);
            EXPECT_EQ(sw.read(), on);
        }
    }
    g_idle_skip_enabled = -1;
    g_event_step_conservative = 0;
}

// Netplay and the state self-check each turn the skip off, whatever the switch says; the core
// asks them through the machine hook table.
TEST_F(IdleSkip, NetplayOrTheSelfCheckTurnsItOff) {
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.netplay_active = [] { return 1; };
    machine_hooks_install(&hooks);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    hooks = *machine_hooks_neutral();
    hooks.selfcheck_enabled = [] { return 1; };
    machine_hooks_install(&hooks);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    machine_hooks_install(nullptr);
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
}

}  // namespace
