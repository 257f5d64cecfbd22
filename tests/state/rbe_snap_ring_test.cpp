// Rollback snapshot ring: depth clamps, fills, replacement of a held tick (the old blob freed,
// which ASan checks), eviction of the smallest tick (the lasting ones last), drops, and the host
// save/load path. Blobs are
// tagged with their tick so a test can tell which snapshot it got back.
#include "state/rbe_snap_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <memory>
#include <vector>

#include "state/rbe_mono_ms.h"

namespace {

constexpr uint64_t kBlobBytes = 64;

void* tagged_blob(uint32_t tag) {
    auto* b = static_cast<uint32_t*>(std::malloc(kBlobBytes));
    for (uint64_t i = 0; i < kBlobBytes / 4; ++i) b[i] = tag;
    return b;
}

uint32_t tag_of(const void* blob) { return blob ? *static_cast<const uint32_t*>(blob) : 0xDEADu; }

std::set<uint32_t> held_ticks(const RbeSnapRing* ring) {
    std::set<uint32_t> ticks;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->entries[i].valid) ticks.insert(ring->entries[i].tick);
    return ticks;
}

struct RingDeleter {
    void operator()(RbeSnapRing* r) const { rbe_snap_ring_destroy(r); }
};
using RingPtr = std::unique_ptr<RbeSnapRing, RingDeleter>;

RingPtr ring_with(uint32_t depth, std::initializer_list<uint32_t> ticks) {
    RingPtr ring(rbe_snap_ring_create(depth));
    for (uint32_t t : ticks) EXPECT_EQ(rbe_snap_ring_store(ring.get(), t, tagged_blob(t), kBlobBytes), 1);
    return ring;
}

TEST(SnapRing, DepthClamps) {
    struct Case { uint32_t asked, depth; } cases[] = {{0, 40}, {1, 1}, {40, 40}, {512, 512}, {600, 512}};
    for (const Case& c : cases) {
        RingPtr ring(rbe_snap_ring_create(c.asked));
        ASSERT_TRUE(ring);
        EXPECT_EQ(rbe_snap_ring_depth(ring.get()), c.depth) << c.asked;
        EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
    }
}

TEST(SnapRing, StoreEvictReplaceTable) {
    struct Case {
        const char* what;
        uint32_t depth;
        std::vector<uint32_t> stores;
        std::set<uint32_t> held;
        int64_t keep = -1;  // the tick eviction passes over (-1: none)
    } cases[] = {
        {"full ring of 3 evicts its oldest", 3, {10, 20, 30, 40}, {20, 30, 40}},
        {"re-storing a held tick keeps the count", 3, {10, 20, 30, 40, 30}, {20, 30, 40}},
        {"eviction goes by tick, not arrival", 2, {50, 40, 60}, {50, 60}},
        {"a smaller tick than all held is evicted at once next time", 2, {50, 60, 40, 70}, {60, 70}},
        {"depth 1 keeps the last", 1, {5, 9, 3}, {3}},
        {"the kept tick outlives older and newer ones", 3, {10, 20, 30, 40, 50}, {10, 40, 50}, 10},
        {"a kept tick not held changes nothing", 3, {10, 20, 30, 40}, {20, 30, 40}, 15},
        {"depth 1 evicts even the kept tick", 1, {5, 9}, {9}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RingPtr ring(rbe_snap_ring_create(c.depth));
        if (c.keep >= 0) rbe_snap_ring_keep(ring.get(), uint32_t(c.keep));
        for (uint32_t t : c.stores) ASSERT_EQ(rbe_snap_ring_store(ring.get(), t, tagged_blob(t * 100 + 1), kBlobBytes), 1);
        EXPECT_EQ(held_ticks(ring.get()), c.held);
        EXPECT_EQ(rbe_snap_ring_count(ring.get()), uint32_t(c.held.size()));
        for (uint32_t t : c.held) {
            uint64_t size = 0;
            EXPECT_EQ(tag_of(rbe_snap_ring_peek(ring.get(), t, &size)), t * 100 + 1);
            EXPECT_EQ(size, kBlobBytes);
        }
    }
}

TEST(SnapRing, ReplacingATickFreesTheOldBlobAndRestoringTheSameBlobKeepsIt) {
    RingPtr ring = ring_with(3, {10, 20, 30});
    void* second = tagged_blob(77);
    ASSERT_EQ(rbe_snap_ring_store(ring.get(), 20, second, kBlobBytes), 1);  // the first blob is freed (ASan: no leak)
    EXPECT_EQ(rbe_snap_ring_peek(ring.get(), 20, nullptr), second);
    // Handing the ring the blob it already owns must not free it.
    ASSERT_EQ(rbe_snap_ring_store(ring.get(), 20, second, kBlobBytes / 2), 1);
    uint64_t size = 0;
    EXPECT_EQ(tag_of(rbe_snap_ring_peek(ring.get(), 20, &size)), 77u);
    EXPECT_EQ(size, kBlobBytes / 2);
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 3u);
}

TEST(SnapRing, DroppedEntryIsRefilledWithoutEviction) {
    RingPtr ring = ring_with(3, {10, 20, 30});
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring.get(), 20), 1);
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring.get(), 20), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 2u);
    ASSERT_EQ(rbe_snap_ring_store(ring.get(), 5, tagged_blob(5), kBlobBytes), 1);
    EXPECT_EQ(held_ticks(ring.get()), (std::set<uint32_t>{5, 10, 30}));
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 3u);
}

TEST(SnapRing, DropAfterCountsAndOldestNewest) {
    RingPtr ring = ring_with(8, {30, 10, 40, 20});
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.get()), 10u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 40u);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.get(), 25), 2);
    EXPECT_EQ(held_ticks(ring.get()), (std::set<uint32_t>{10, 20}));
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 2u);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.get(), 25), 0);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring.get(), 0xFFFFFFFF), 0);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.get()), 20u);

    RingPtr wide = ring_with(4, {0xFFFFFFF0u, 3});
    EXPECT_EQ(rbe_snap_ring_oldest_tick(wide.get()), 3u) << "unsigned comparison";
    EXPECT_EQ(rbe_snap_ring_newest_tick(wide.get()), 0xFFFFFFF0u);
    EXPECT_EQ(rbe_snap_ring_drop_after(wide.get(), 3), 1);

    RingPtr empty(rbe_snap_ring_create(4));
    EXPECT_EQ(rbe_snap_ring_oldest_tick(empty.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(empty.get()), 0u);
    RingPtr zero = ring_with(4, {0});
    EXPECT_EQ(rbe_snap_ring_oldest_tick(zero.get()), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(zero.get()), 0u);
    EXPECT_TRUE(rbe_snap_ring_has(zero.get(), 0));
}

TEST(SnapRing, RefusedStoresLeaveTheBlobWithTheCaller) {
    RingPtr ring(rbe_snap_ring_create(2));
    void* blob = tagged_blob(1);
    EXPECT_EQ(rbe_snap_ring_store(ring.get(), 1, blob, 0), 0);
    EXPECT_EQ(rbe_snap_ring_store(ring.get(), 1, nullptr, 8), 0);
    EXPECT_EQ(rbe_snap_ring_store(nullptr, 1, blob, 8), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
    std::free(blob);  // still ours
    uint64_t size = 123;
    EXPECT_EQ(rbe_snap_ring_peek(ring.get(), 1, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// With a release function set, every blob that leaves the ring goes there instead of to free:
// replaced, evicted, dropped, dropped after, cleared and destroyed.
std::vector<uint32_t> s_released;
void note_release(void* blob) {
    s_released.push_back(tag_of(blob));
    std::free(blob);
}

TEST(SnapRing, BlobsLeavingTheRingGoToItsReleaseFunction) {
    s_released.clear();
    RbeSnapRing* ring = rbe_snap_ring_create(3);
    ASSERT_NE(ring, nullptr);
    rbe_snap_ring_set_release(ring, note_release);
    for (uint32_t t : {10u, 20u, 30u}) ASSERT_EQ(rbe_snap_ring_store(ring, t, tagged_blob(t), kBlobBytes), 1);
    ASSERT_EQ(rbe_snap_ring_store(ring, 20, tagged_blob(21), kBlobBytes), 1);   // replaces 20
    ASSERT_EQ(rbe_snap_ring_store(ring, 40, tagged_blob(40), kBlobBytes), 1);   // evicts 10
    EXPECT_EQ(rbe_snap_ring_drop_tick(ring, 30), 1);
    ASSERT_EQ(rbe_snap_ring_store(ring, 50, tagged_blob(50), kBlobBytes), 1);
    EXPECT_EQ(rbe_snap_ring_drop_after(ring, 45), 1);                           // 50
    EXPECT_EQ(s_released, (std::vector<uint32_t>{20, 10, 30, 50}));
    rbe_snap_ring_clear(ring);
    EXPECT_EQ(s_released.size(), 6u) << "21 and 40 on clear";
    ASSERT_EQ(rbe_snap_ring_store(ring, 60, tagged_blob(60), kBlobBytes), 1);
    rbe_snap_ring_destroy(ring);
    EXPECT_EQ(s_released.back(), 60u);
    EXPECT_EQ(s_released.size(), 7u);
}

TEST(SnapRing, ClearEmptiesAndTheRingIsReusable) {
    RingPtr ring = ring_with(3, {1, 2, 3});
    rbe_snap_ring_clear(ring.get());
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(ring.get(), 2));
    EXPECT_EQ(rbe_snap_ring_store(ring.get(), 4, tagged_blob(4), kBlobBytes), 1);
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 1u);
    // A missing ring counts as empty everywhere.
    EXPECT_EQ(rbe_snap_ring_count(nullptr), 0u);
    EXPECT_EQ(rbe_snap_ring_depth(nullptr), 0u);
    EXPECT_FALSE(rbe_snap_ring_has(nullptr, 0));
    EXPECT_EQ(rbe_snap_ring_drop_after(nullptr, 0), 0);
    rbe_snap_ring_clear(nullptr);
    rbe_snap_ring_destroy(nullptr);
}

// Two rings fed the same interval ticks (multiples of 16) among different dense ones keep the
// same interval ticks: a full ring evicts its smallest other tick first, and an interval tick only
// once nothing else is left (the kept tick passed over throughout).
TEST(SnapRing, LastingTicksOutlastTheOthersSoTwoRingsKeepTheSame) {
    RingPtr a = ring_with(4, {});
    RingPtr b = ring_with(4, {});
    rbe_snap_ring_keep_multiples(a.get(), 16, 0);
    rbe_snap_ring_keep_multiples(b.get(), 16, 0);
    for (uint32_t t : {16u, 17u, 32u, 33u, 34u, 35u, 48u, 49u})
        EXPECT_EQ(rbe_snap_ring_store(a.get(), t, tagged_blob(t), kBlobBytes), 1);
    for (uint32_t t : {16u, 20u, 32u, 40u, 48u, 50u})
        EXPECT_EQ(rbe_snap_ring_store(b.get(), t, tagged_blob(t), kBlobBytes), 1);
    EXPECT_EQ(held_ticks(a.get()), (std::set<uint32_t>{16, 32, 48, 49}));
    EXPECT_EQ(held_ticks(b.get()), (std::set<uint32_t>{16, 32, 48, 50}));
    // Only lasting ticks and the kept one: the smallest lasting one but the kept one goes.
    rbe_snap_ring_keep(a.get(), 16);
    EXPECT_EQ(rbe_snap_ring_store(a.get(), 64, tagged_blob(64), kBlobBytes), 1);
    EXPECT_EQ(rbe_snap_ring_store(a.get(), 80, tagged_blob(80), kBlobBytes), 1);
    EXPECT_EQ(held_ticks(a.get()), (std::set<uint32_t>{16, 48, 64, 80}));
    rbe_snap_ring_keep_multiples(a.get(), 0, 0);  // off: the smallest tick but the kept one goes
    EXPECT_EQ(rbe_snap_ring_store(a.get(), 81, tagged_blob(81), kBlobBytes), 1);
    EXPECT_EQ(held_ticks(a.get()), (std::set<uint32_t>{16, 64, 80, 81}));
}

// Bounded, only the newest lasting ticks outlast the others: an old one goes before the ticks
// near the newest (the kept tick is neither counted nor given up).
TEST(SnapRing, OnlyTheNewestLastingTicksOutlastTheOthers) {
    RingPtr r = ring_with(5, {});
    rbe_snap_ring_keep_multiples(r.get(), 16, 2);
    rbe_snap_ring_keep(r.get(), 0);
    for (uint32_t t : {0u, 16u, 32u, 48u, 49u})
        EXPECT_EQ(rbe_snap_ring_store(r.get(), t, tagged_blob(t), kBlobBytes), 1);
    const struct {
        uint32_t store;
        std::set<uint32_t> held;
    } steps[] = {
        {50, {0, 32, 48, 49, 50}},  // three lasting ticks held: the oldest goes
        {51, {0, 32, 48, 50, 51}},  // two: the smallest other tick goes
        {64, {0, 48, 50, 51, 64}},  // a third lasting one comes: the oldest lasting goes
    };
    for (const auto& s : steps) {
        EXPECT_EQ(rbe_snap_ring_store(r.get(), s.store, tagged_blob(s.store), kBlobBytes), 1);
        EXPECT_EQ(held_ticks(r.get()), s.held) << "after storing " << s.store;
    }
}

// A host whose machine is one tick-stamped word.
struct WordHost {
    uint32_t machine = 0;
    int fail_save = 0;
    int empty_blob = 0;
    uint32_t loaded_tick = 0;

    static int save(void* ctx, uint32_t tick, void** blob, uint64_t* size) {
        auto* h = static_cast<WordHost*>(ctx);
        if (h->fail_save) return 0;
        *blob = std::malloc(8);
        *size = h->empty_blob ? 0 : 8;
        std::memcpy(*blob, &h->machine, 4);
        std::memcpy(static_cast<char*>(*blob) + 4, &tick, 4);
        return 1;
    }
    static long load(void* ctx, uint32_t tick, const void* blob, uint64_t size) {
        auto* h = static_cast<WordHost*>(ctx);
        if (size != 8) return -1;
        std::memcpy(&h->machine, blob, 4);
        h->loaded_tick = tick;
        return 42;
    }
};

TEST(SnapRing, HostSaveAndLoad) {
    RingPtr ring(rbe_snap_ring_create(4));
    WordHost host;
    RbeSnapHost rec{&host, &WordHost::save, &WordHost::load};
    host.machine = 0x1234;
    EXPECT_EQ(rbe_snap_ring_save(ring.get(), 7, &rec), 1);
    host.machine = 0;
    EXPECT_EQ(rbe_snap_ring_load(ring.get(), 7, &rec), 42);
    EXPECT_EQ(host.machine, 0x1234u);
    EXPECT_EQ(host.loaded_tick, 7u);
    EXPECT_TRUE(rbe_snap_ring_has(ring.get(), 7)) << "the blob stays in the ring";
    EXPECT_EQ(rbe_snap_ring_load(ring.get(), 8, &rec), 0);

    host.fail_save = 1;
    EXPECT_EQ(rbe_snap_ring_save(ring.get(), 9, &rec), 0);
    host.fail_save = 0;
    host.empty_blob = 1;  // handed over with size 0: refused, and not leaked
    EXPECT_EQ(rbe_snap_ring_save(ring.get(), 9, &rec), 0);
    EXPECT_EQ(rbe_snap_ring_count(ring.get()), 1u);

    RbeSnapHost no_callbacks{&host, nullptr, nullptr};
    EXPECT_EQ(rbe_snap_ring_save(ring.get(), 9, &no_callbacks), 0);
    EXPECT_EQ(rbe_snap_ring_load(ring.get(), 7, &no_callbacks), 0);
    EXPECT_EQ(rbe_snap_ring_save(ring.get(), 9, nullptr), 0);
}

TEST(MonoMs, ReadingsMoveForwardInMilliseconds) {
    uint32_t a = rbe_mono_ms();
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    uint32_t b = rbe_mono_ms();
    EXPECT_GE(uint32_t(b - a), 15u);
    EXPECT_LT(uint32_t(b - a), 5000u);
}

}  // namespace
