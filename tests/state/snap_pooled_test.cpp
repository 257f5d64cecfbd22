// The rollback ring's pooled snapshots: a snapshot written into a recycled buffer (copying only the
// RAM pages, VRAM rows and sound RAM pages written since that buffer was last written) must be byte for byte the
// blob a full raw write makes of the same machine, and loading one (which copies only what differs
// from the machine) must leave the machine exactly as loading the full blob does. The per-page RAM
// digest must equal the CRC of the whole of RAM throughout.
//
// The guest (state_lockstep) writes RAM, VRAM, SPU RAM and the scratchpad every frame. Snapshots
// go through a small ring that gives its blobs back to the pool, so buffers are recycled from
// ticks of varying age. The frame hook runs inside guest execution (left by longjmp): its data is
// file-level and holds nothing with a destructor.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/spu.h"
#include "base/crc32.h"
#include "base/frame_count.h"
#include "base/ram_written.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "state/netplay_state_digest.h"
#include "state/rbe_snap_ring.h"
#include "tests/state/state_machine.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr uint32_t kFirst = 20, kLast = 60;  // frames whose end state is snapshotted
constexpr uint32_t kRingDepth = 6;
constexpr uint32_t kRunCap = 100000;

GuestCpuContext s_pooled_ctx;
RbeSnapRing* s_ring;
void* s_full[kLast + 1];  // full raw blobs, by frame
uint64_t s_full_size[kLast + 1];
uint32_t s_blob_mismatches, s_ram_crc_mismatches, s_first_bad_frame;
uint32_t s_taken;

void note_bad(uint32_t f, uint32_t* counter) {
    if (!*counter && !s_first_bad_frame) s_first_bad_frame = f;
    ++*counter;
}

bool ram_digest_matches(const GuestCpuContext* ctx) {
    NetplayCoreDigestParts parts;
    netplay_core_digest_parts(ctx, &parts);
    return parts.ram == crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE);
}

void frame_hook(void) {
    const uint32_t f = uint32_t(s_frame_count);
    if (f >= kFirst && f <= kLast) {
        if (!ram_digest_matches(&s_pooled_ctx)) note_bad(f, &s_ram_crc_mismatches);
        void* pooled = nullptr;
        uint64_t pooled_size = 0;
        if (!boot_state_save_buffer_pooled(&s_pooled_ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY, &pooled, &pooled_size))
            std::abort();
        if (!boot_state_save_buffer_raw(&s_pooled_ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY, &s_full[f], &s_full_size[f]))
            std::abort();
        if (pooled_size != s_full_size[f] || std::memcmp(pooled, s_full[f], pooled_size) != 0)
            note_bad(f, &s_blob_mismatches);
        if (!rbe_snap_ring_store(s_ring, f, pooled, pooled_size)) std::abort();
        // Every third frame gives a recent snapshot back at once, as the dense window does.
        if (f % 3 == 0) rbe_snap_ring_drop_tick(s_ring, f - 1);
        ++s_taken;
    }
    if (f >= kLast) psx_request_return_to_lobby();
}

struct Memories {
    std::vector<uint8_t> ram, vram, spu_ram;
};

Memories machine_memories(void) {
    Memories m;
    m.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    const uint8_t* vram = reinterpret_cast<const uint8_t*>(gpu_get_vram());
    m.vram.assign(vram, vram + BOOT_STATE_VRAM_BYTES);
    m.spu_ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
    return m;
}

class PooledSnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        gpu_vram_dirty_set_tracking(1);  // as the rollback layer runs
        boot_state_vram_mirror_reset();
        s_ring = rbe_snap_ring_create(kRingDepth);
        ASSERT_NE(s_ring, nullptr);
        rbe_snap_ring_set_release(s_ring, boot_state_pool_release);
        s_blob_mismatches = s_ram_crc_mismatches = s_first_bad_frame = s_taken = 0;
        std::memset(s_full, 0, sizeof s_full);
        test_rom_set_frame_hook(frame_hook);
        s_pooled_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_pooled_ctx, kRunCap);
        test_rom_set_frame_hook(nullptr);
    }
    void TearDown() override {
        rbe_snap_ring_destroy(s_ring);
        s_ring = nullptr;
        boot_state_pool_trim();
        for (void*& blob : s_full) {
            std::free(blob);
            blob = nullptr;
        }
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        psx_bios_registry_set(nullptr, 0);
    }

    // Loads frame f's pooled blob over whatever the machine holds, then its full blob, and
    // compares the two machines.
    void expect_loads_agree(uint32_t f, const char* before) {
        SCOPED_TRACE(std::string("frame ") + std::to_string(f) + " after " + before);
        GuestCpuContext pooled_ctx{}, full_ctx{};
        uint64_t size = 0;
        const void* pooled = rbe_snap_ring_peek(s_ring, f, &size);
        ASSERT_NE(pooled, nullptr);
        ASSERT_EQ(boot_state_load_buffer(pooled, size, STATE_TEST_BIOS, STATE_TEST_ENTRY, &pooled_ctx), 1);
        const MachineDigests pooled_digests = machine_digests(&pooled_ctx);
        EXPECT_TRUE(ram_digest_matches(&pooled_ctx));
        const Memories loaded = machine_memories();
        ASSERT_EQ(boot_state_load_buffer(s_full[f], s_full_size[f], STATE_TEST_BIOS, STATE_TEST_ENTRY, &full_ctx), 1);
        EXPECT_EQ(pooled_digests, machine_digests(&full_ctx)) << describe(pooled_digests);
        EXPECT_TRUE(ram_digest_matches(&full_ctx));
        const Memories full = machine_memories();
        EXPECT_TRUE(loaded.ram == full.ram);
        EXPECT_TRUE(loaded.vram == full.vram);
        EXPECT_TRUE(loaded.spu_ram == full.spu_ram);
    }

    // Loads the pooled blob of frame f alone (the machine keeps whatever the last load left).
    void load_pooled(uint32_t f) {
        uint64_t size = 0;
        const void* pooled = rbe_snap_ring_peek(s_ring, f, &size);
        ASSERT_NE(pooled, nullptr);
        GuestCpuContext ctx{};
        ASSERT_EQ(boot_state_load_buffer(pooled, size, STATE_TEST_BIOS, STATE_TEST_ENTRY, &ctx), 1);
    }

    std::vector<uint32_t> held_frames() const {
        std::vector<uint32_t> held;
        for (uint32_t f = kFirst; f <= kLast; f++)
            if (rbe_snap_ring_has(s_ring, f)) held.push_back(f);
        return held;
    }
};

TEST_F(PooledSnapshotTest, RecycledSnapshotsAreTheFullBlobsByteForByte) {
    EXPECT_EQ(s_taken, kLast - kFirst + 1);
    EXPECT_EQ(s_blob_mismatches, 0u) << "first at frame " << s_first_bad_frame;
    EXPECT_EQ(s_ram_crc_mismatches, 0u) << "first at frame " << s_first_bad_frame;
    EXPECT_GE(held_frames().size(), 3u);
}

// A load of a pooled blob copies only what differs from the machine, judged by the versions of
// pages and rows: after another snapshot's load, and after writes to RAM, VRAM and sound RAM (through
// the bus and the devices, and direct writes that note their pages) that the snapshot does not
// hold, it must still restore all of it.
TEST_F(PooledSnapshotTest, PooledLoadsRestoreWhatFullLoadsRestore) {
    const std::vector<uint32_t> held = held_frames();
    ASSERT_GE(held.size(), 3u);
    const uint32_t newest = held.back(), older = held[held.size() - 3];

    expect_loads_agree(newest, "the run");
    load_pooled(newest);
    load_pooled(older);
    expect_loads_agree(newest, "an older snapshot's load");
    load_pooled(newest);
    expect_loads_agree(older, "a newer snapshot's load");

    struct Write {
        const char* what;
        void (*apply)(void);
    };
    const Write writes[] = {
        {"a bus store to RAM", [] { psx_write_word(0x80100000u, 0xDEADBEEFu); }},
        {"a bus byte store at RAM's last byte", [] { psx_write_byte(0x801FFFFFu, 0x5Au); }},
        {"a marked direct RAM write", [] {
             memory_get_ram_ptr()[0x12345] ^= 0xFF;
             ram_written_mark_range(0x12345, 1);
         }},
        {"a VRAM transfer", [] {
             const uint16_t pixels[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
             gr_vram_transfer_in(100, 300, 4, 1, pixels);
         }},
        {"an SPU DMA word", [] { spu_dma_write(0xA5A5A5A5u); }},
        {"a marked direct SPU RAM write", [] {
             spu_get_ram_ptr()[0x40000] ^= 0xFF;
             spu_ram_written_note(0x40000);
         }},
    };
    for (const Write& w : writes) {
        load_pooled(older);
        load_pooled(older);
        w.apply();
        expect_loads_agree(older, w.what);
        load_pooled(newest);
        w.apply();
        expect_loads_agree(newest, w.what);
    }
}

// The rollback pin holds a ring snapshot by reference: once retained, a blob the ring gives back
// must stay as it was while the pool writes new snapshots, and be recycled only after the last
// holder lets it go.
TEST_F(PooledSnapshotTest, ARetainedSnapshotOutlivesTheRingAndIsNotRewritten) {
    const std::vector<uint32_t> held = held_frames();
    ASSERT_FALSE(held.empty());
    const uint32_t f = held.front();
    uint64_t size = 0;
    void* pinned = const_cast<void*>(rbe_snap_ring_peek(s_ring, f, &size));
    ASSERT_NE(pinned, nullptr);
    ASSERT_EQ(boot_state_pool_retain(pinned), 1);
    const std::vector<uint8_t> kept(static_cast<const uint8_t*>(pinned), static_cast<const uint8_t*>(pinned) + size);
    rbe_snap_ring_drop_tick(s_ring, f);

    // Take more snapshots than the pool keeps spare, each of another machine, and hold them all,
    // so that every spare buffer is written.
    std::vector<void*> taken;
    for (uint32_t k = 0; k < 3 * kRingDepth; k++) {
        psx_write_word(0x80100000u + 4 * k, 0xC0DE0000u + k);
        void* blob = nullptr;
        uint64_t blob_size = 0;
        ASSERT_EQ(boot_state_save_buffer_pooled(&s_pooled_ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY, &blob, &blob_size), 1);
        EXPECT_NE(blob, pinned) << "a held blob was lent out again";
        taken.push_back(blob);
    }
    EXPECT_TRUE(std::memcmp(pinned, kept.data(), size_t(size)) == 0) << "a held blob was rewritten";
    for (void* blob : taken) boot_state_pool_release(blob);

    // Once the last holder lets go, the blob is the pool's again.
    boot_state_pool_release(pinned);
    EXPECT_EQ(boot_state_pool_retain(pinned), 0);
}

}  // namespace
