// Instruction-cache timing: miss costs, line fills, eviction, the switch and the shadow copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/guest_cpu_context.h"
#include "base/lockstep.h"
#include "core/psx_cycles.h"
#include "core/psx_icache.h"
#include "tests/support/fake_devices.h"
#include "tests/support/scoped_env.h"
#include "tests/support/timing_probe.h"

namespace {


// Drives the instruction cache with guest addresses and compares the cycles each fetch charges,
// and the tag array it leaves, with worked-out values. The cache state lives in process-wide
// globals (the tags, the on/off switch, the lockstep replay flag), so the fixture puts them into a
// known state before a test and clears the replay state after it. Most tests go through the
// fixture's fetch, which measures one fetch on the shared context; the expected costs depend on
// the order of the addresses, because each miss changes what later fetches find. The shadow tests
// then run record, replay and end or abort in sequence over the same tags.
std::vector<uint32_t> tags(void) { return {std::begin(g_psx_icache_tv), std::end(g_psx_icache_tv)}; }

// The cache on (whatever the environment says; the switch has its own test), empty, the clock
// at 0 with scripted devices.
class Icache : public ::testing::Test {
protected:
    void SetUp() override {
        g_ls_replay_active = 0;
        // This has to come before the reset: aborting in the middle of a replay puts the saved
        // live tags back, which would refill a cache that had just been emptied.
        psx_icache_shadow_abort();
        psx_icache_reset();
        g_psx_icache_active = 1;
        psx_cycles_reset_for_boot();
        fake_devices_install(0);
        ctx_ = neutral_context();
    }
    void TearDown() override {
        fake_devices_uninstall();
        // A test may end while still recording or replaying, as the state-machine test does, so
        // the shadow state is dropped here and the next test starts idle.
        psx_icache_shadow_abort();
        g_ls_replay_active = 0;
        psx_cycles_reset_for_boot();
    }

    // Returns only the cycles this one fetch charged, not the clock, so costs can be compared
    // wherever the clock stands. The tags persist between calls.
    uint64_t fetch(uint32_t address) {
        return charged([&] { psx_icache_fetch(&ctx_, address); });
    }
    // Fetches strictly in the order given; a cost in the result depends on the lines that the
    // earlier addresses filled or evicted.
    std::vector<uint64_t> fetch_all(const std::vector<uint32_t>& addresses) {
        std::vector<uint64_t> costs;
        for (uint32_t a : addresses) costs.push_back(fetch(a));
        return costs;
    }

    GuestCpuContext ctx_;
};

// The costs follow one pattern: a cached miss charges 3 plus one for each word from the fetched
// one to the end of its 16-byte line. Offset 0 fills four words for 7, offset 4 three for 6,
// offset 8 two for 5 and offset 12 one for 4. A hit is free and an uncached fetch charges 4 every
// time.
TEST_F(Icache, FetchCostsFollowTheLineFill) {
    struct Case {
        const char* name;
        std::vector<uint32_t> addresses;
        std::vector<uint64_t> costs;
    };
    // In the third case the fetch at offset 8 fills only offsets 8 and 12, so offset 0 still
    // misses and pays the full 7, after which offsets 4 and 8 hit. In the 4 KiB case both
    // addresses have the same low 12 bits and so the same line, and each fetch evicts the other's
    // tag.
    const Case cases[] = {
        {"aligned: miss fills the line, then hits", {0x80010000, 0x80010000, 0x8001000C}, {7, 0, 0}},
        {"each line offset fills from there", {0x80020004, 0x80020048, 0x8002008C}, {6, 5, 4}},
        {"words before the fetched one stay unfilled",
         {0x80010008, 0x8001000C, 0x80010000, 0x80010004, 0x80010008}, {5, 0, 7, 0, 0}},
        {"KSEG1 and the ROM are never cached", {0xBFC00000, 0xBFC00000, 0xA0010000, 0xA0010000}, {4, 4, 4, 4}},
        {"4 KiB apart share a line", {0x80010000, 0x80011000, 0x80010000, 0x80011000}, {7, 7, 7, 7}},
        {"segments are distinct tags", {0x00010000, 0x80010000, 0x00010000}, {7, 7, 7}},
        {"neighbouring lines do not disturb each other", {0x80010000, 0x80010010, 0x80010000}, {7, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case assumes an empty cache; a line left by the case before could turn an expected
        // miss into a hit.
        psx_icache_reset();
        EXPECT_EQ(fetch_all(c.addresses), c.costs);
    }
}

// Expects one tag per word, holding the word's full address. After a fetch at offset 8 the two
// skipped words carry their address with bit 1 set (0x80010002, 0x80010006), which no word-aligned
// fetch address can equal, so they miss later.
TEST_F(Icache, ResetEmptiesAndFillWritesTheLine) {
    fetch(0x80010008);
    fetch(0x80023450);
    const std::vector<uint32_t> line = {g_psx_icache_tv[0], g_psx_icache_tv[1], g_psx_icache_tv[2],
                                        g_psx_icache_tv[3]};
    EXPECT_EQ(line, (std::vector<uint32_t>{0x80010002, 0x80010006, 0x80010008, 0x8001000C}));
    // The tag index is the low 12 bits of the address divided by 4: 0x80023450 gives 0x450 / 4 =
    // 0x114.
    EXPECT_EQ(g_psx_icache_tv[0x114], 0x80023450u);

    psx_icache_reset();
    EXPECT_EQ(tags(), std::vector<uint32_t>(PSX_ICACHE_TAG_WORDS, PSX_ICACHE_TAG_INVALID));
    fetch(0xBFC00100);
    EXPECT_EQ(tags(), std::vector<uint32_t>(PSX_ICACHE_TAG_WORDS, PSX_ICACHE_TAG_INVALID))
        << "uncached fetches leave the tags alone";
}

// Register 5 has 3 cycles left to absorb. A hit on the line already filled leaves them alone,
// while a miss on another line clears both the entry and the register number that points to it.
TEST_F(Icache, MissEndsLoadAbsorptionAndHitDoesNot) {
    fetch(0x80010000);
    ctx_.read_absorb[5] = 3;
    ctx_.read_absorb_which = 5;
    EXPECT_EQ(fetch(0x80010004), 0u);
    EXPECT_EQ(ctx_.read_absorb[5], 3);
    EXPECT_EQ(ctx_.read_absorb_which, 5);
    EXPECT_EQ(fetch(0x80010100), 7u);
    EXPECT_EQ(ctx_.read_absorb[5], 0);
    EXPECT_EQ(ctx_.read_absorb_which, 0);
}

// All three entry points must do their own hit check: even the one named for misses charges 0 when
// the word is present. The sequence covers a partial fill (5), a hit (0), an unfilled word of the
// same line (7) and an uncached address (4).
TEST_F(Icache, EveryEntryPointBehavesTheSame) {
    const std::pair<const char*, void (*)(GuestCpuContext*, uint32_t)> entries[] = {
        {"fetch", psx_icache_fetch}, {"fetch_miss", psx_icache_fetch_miss}, {"fetch_fn", psx_icache_fetch_fn}};
    for (auto [name, entry] : entries) {
        SCOPED_TRACE(name);
        psx_icache_reset();
        std::vector<uint64_t> costs;
        for (uint32_t a : {0x80030008u, 0x80030008u, 0x80030000u, 0xBFC00000u})
            costs.push_back(charged([&, entry = entry] { entry(&ctx_, a); }));
        EXPECT_EQ(costs, (std::vector<uint64_t>{5, 0, 7, 4}));
    }
}

TEST_F(Icache, LockstepReplayFetchesCountOnlyInTheShadowReplay) {
    g_ls_replay_active = 1;
    ASSERT_EQ(psx_cycle_replay_begin(psx_cycle_count), 1);  // so that replayed charges are seen
    EXPECT_EQ(fetch(0x80010000), 0u);
    EXPECT_EQ(fetch(0xBFC00000), 0u);
    EXPECT_EQ(tags(), std::vector<uint32_t>(PSX_ICACHE_TAG_WORDS, PSX_ICACHE_TAG_INVALID));

    // From here the replay flag is still set, but the fetches run inside a shadow replay, so they
    // charge and fill again: 7 for the miss, then 0 for the hit.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(fetch(0x80010000), 7u);
    EXPECT_EQ(fetch(0x80010000), 0u);
    psx_icache_shadow_replay_end();
    psx_cycle_replay_end();
}

// The second run of the shadow check starts from the tags the first run started from; the live
// tags come back afterwards.
TEST_F(Icache, ShadowReplayStartsFromTheRecordedTags) {
    // This line must be cached before recording starts. All three addresses fetched next map to
    // it, so the first hits and the other two evict it in turn; a replay that began from the tags
    // left by the recorded run would pay 7 instead of 0 on its first fetch.
    fetch(0x80010000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(fetch_all({0x80010000, 0x80020000, 0x80011000}), (std::vector<uint64_t>{0, 7, 7}));
    const std::vector<uint32_t> live = tags();

    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(fetch_all({0x80010000, 0x80020000, 0x80011000}), (std::vector<uint64_t>{0, 7, 7}));
    // An extra miss that the recorded run never made, so that the replay's tags differ from the
    // live ones and the comparison after the end shows a real restore.
    EXPECT_EQ(fetch(0x80040000), 7u);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(tags(), live);

    // An abort in the middle of a replay puts the live tags back too.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    fetch(0x80050000);
    psx_icache_shadow_abort();
    EXPECT_EQ(tags(), live);

    // An abort while recording keeps what the recorded run did.
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    fetch(0x80060000);
    const std::vector<uint32_t> recorded_run = tags();
    psx_icache_shadow_abort();
    EXPECT_EQ(tags(), recorded_run);
}

// Walks the states idle, recording and replaying. Record is accepted only when idle and replay
// only when recording; end acts only on a replay, which is why the replay at step 5 still succeeds
// after the end at step 4. Abort returns to idle from either active state and is harmless when
// idle.
TEST_F(Icache, ShadowOperationsOnlyActInTheirState) {
    enum Op { RECORD, REPLAY, END, ABORT };
    struct Step {
        Op op;
        int answer;  // for RECORD and REPLAY
    };
    const std::vector<Step> steps = {
        {REPLAY, 0}, {END, 0},  {RECORD, 1}, {RECORD, 0}, {END, 0},    {REPLAY, 1}, {REPLAY, 0},
        {RECORD, 0}, {END, 0},  {REPLAY, 0}, {RECORD, 1}, {ABORT, 0},  {REPLAY, 0}, {ABORT, 0},
        {RECORD, 1}, {REPLAY, 1}, {ABORT, 0}, {RECORD, 1},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        switch (steps[i].op) {
        case RECORD: EXPECT_EQ(psx_icache_shadow_record_begin(), steps[i].answer); break;
        case REPLAY: EXPECT_EQ(psx_icache_shadow_replay_begin(), steps[i].answer); break;
        case END: psx_icache_shadow_replay_end(); break;
        case ABORT: psx_icache_shadow_abort(); break;
        }
    }
}

// The switch is latched once per process; the registry's test entry re-reads it for each value.
TEST(IcacheSwitch, OffOnlyWhenTheValueStartsWithZero) {
    const std::pair<const char*, int> values[] = {
        {nullptr, 1}, {"", 1}, {"1", 1}, {"yes", 1}, {"0", 0}, {"0ff", 0},
    };
    for (auto [value, on] : values) {
        SCOPED_TRACE(env_case_name("PSX_ICACHE", value));
        ScopedEnv env("PSX_ICACHE", value);
        psx_cycles_reset_for_boot();
        fake_devices_install(0);
        GuestCpuContext ctx = neutral_context();
        // Must be checked before any cache call, since first use replaces -1 with the decision.
        EXPECT_EQ(g_psx_icache_active, -1);  // undecided until first use
        psx_icache_reset();
        EXPECT_EQ(psx_icache_enabled(), on);
        EXPECT_EQ(g_psx_icache_active, on);
        const uint64_t cost = charged([&] {
            psx_icache_fetch(&ctx, 0x80010000);
            psx_icache_fetch(&ctx, 0xBFC00000);
        });
        // With the cache on this is 7 for the line fill plus 4 for the uncached fetch. Off, even
        // the uncached fetch is free.
        EXPECT_EQ(cost, on ? 11u : 0u);
        EXPECT_EQ(g_psx_icache_tv[0] == 0x80010000, on == 1);
        fake_devices_uninstall();
    }
}

}  // namespace
