// CD-ROM snapshot: the section's size and refusals, relative times, the read slot, and lockstep:
// a section taken mid-read or mid-command and restored later (clock set back to the moment it
// was taken) replays exactly what the controller did after it was taken.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/frame_count.h"
#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_harness.h"

namespace {

using Blob = std::vector<uint8_t>;

Blob snapshot() {
    Blob b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

uint32_t get_u32(const Blob& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void put_u32(Blob& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

enum : size_t {
    OFF_CYCLES_TO_PRESENT = 17,
    OFF_PARAM_COUNT = 37,
    OFF_RESPONSE_READ = 57,
    OFF_SLOT_DATA = 65,
    OFF_SLOT_POS = 2405,
    OFF_SLOT_SIZE = 2413,
    OFF_LAST_LBA = 4757,
    OFF_LAST_SIZE = 4761,
    OFF_READ_MIN = 4807,
    OFF_CDDA_TRACK = 4832,
    OFF_HIST_L = 4856,
    OFF_QUEUED_COUNT = 4921,
    OFF_PENDING_STAGE = 4900,
};

class CdromSnapshotTest : public CdromHarness {
protected:
    // Everything the guest and the machine could observe of one scripted continuation: IRQ 2
    // cycles, interrupt codes, response bytes, FIFO bytes and DMA words.
    using Script = std::function<void(std::vector<uint64_t>&)>;

    // Runs script from now, then sets the clock back, restores blob and runs it again; both
    // recordings must be identical.
    void expect_lockstep(const Blob& blob, const Script& script) {
        const uint64_t t = now();
        const std::vector<uint64_t> raises_before = raises_;
        std::vector<uint64_t> original, replay;
        script(original);
        ASSERT_FALSE(original.empty());
        psx_cycle_count = t;
        raises_ = raises_before;
        ASSERT_EQ(cdrom_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
        script(replay);
        EXPECT_EQ(original, replay);
    }

    void record_interrupt(std::vector<uint64_t>& out) {
        out.push_back(run_to_irq());
        out.push_back(flag());
        for (uint8_t b : response()) out.push_back(b);
    }

    // Setmode, Setloc and ReadN with the first answer taken.
    void start_read(uint8_t mode) {
        ASSERT_EQ(exchange(0x0E, {mode}), 3);
        ASSERT_EQ(exchange(0x02, {0x00, 0x02, 0x05}), 3);
        command(0x06);
        ASSERT_EQ(next_interrupt(), 3);
        ack();
    }
};

TEST_F(CdromSnapshotTest, SizeIsFixedAndAnyOtherLengthChangesNothing) {
    EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
    mount("size.iso", cd_cooked_image(32));
    command(0x01);
    run(2000);
    EXPECT_EQ(cdrom_snapshot_bytes(), 4931u);
    const Blob before = snapshot();
    Blob other = before;
    other[1] ^= 0xFF;  // another status byte
    other.resize(before.size() + 1);
    for (uint32_t length : {4930u, 4932u, 0u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(cdrom_snapshot_read(other.data(), length), 0);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4931), 0);
    EXPECT_EQ(snapshot(), before);
    other.resize(before.size());
    EXPECT_EQ(cdrom_snapshot_read(other.data(), 4931), 1);
    EXPECT_EQ(snapshot(), other);
}

TEST_F(CdromSnapshotTest, PresentationTimeIsRelativeToTheRestoringCycle) {
    command(0x01);  // GetStat: INT3 presented 5,000 cycles later
    run(3800);
    const Blob blob = snapshot();
    EXPECT_EQ(get_u32(blob, OFF_CYCLES_TO_PRESENT), 1200u);
    psx_cycle_count += 1000000;
    ASSERT_EQ(cdrom_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    const uint64_t restored_at = now();
    EXPECT_EQ(run_to_irq(), restored_at + 1200);

    // A presentation already past restores as immediate.
    ack();
    command(0x01);
    run(6000);
    Blob past = snapshot();
    EXPECT_EQ(get_u32(past, OFF_CYCLES_TO_PRESENT), 0u);
    ASSERT_EQ(cdrom_snapshot_read(past.data(), uint32_t(past.size())), 1);
    CdromDebugState st;
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.cycles_to_irq_present, 0u);
}

TEST_F(CdromSnapshotTest, HostFrameDoesNotReachTheBlob) {
    mount("frames.iso", cd_cooked_image(32));
    start_read(0x80);
    next_interrupt();
    s_frame_count = 100;
    const Blob a = snapshot();
    s_frame_count = 7777;
    EXPECT_EQ(snapshot(), a);
}

TEST_F(CdromSnapshotTest, MidReadRestoreKeepsTheSlotPositionAndRunsInLockstep) {
    mount("read.iso", cd_cooked_image(64));
    start_read(0x80);
    ASSERT_EQ(next_interrupt(), 1);
    request_data(true);
    for (int i = 0; i < 100; i++) cdrom_read(CD_REG2);
    ack();
    run(20000);  // between sectors, in the middle of the slot
    const Blob blob = snapshot();
    EXPECT_EQ(get_u32(blob, OFF_SLOT_POS), 100u);
    EXPECT_EQ(get_u32(blob, OFF_SLOT_SIZE), 2048u);

    expect_lockstep(blob, [&](std::vector<uint64_t>& out) {
        // The rest of the slot through the FIFO, then three more sectors by DMA words.
        for (int i = 0; i < 16; i++) out.push_back(cdrom_read(CD_REG2));
        for (int s = 0; s < 3; s++) {
            record_interrupt(out);
            request_data(false);
            request_data(true);
            for (int w = 0; w < 8; w++) out.push_back(cdrom_dma_read());
            ack();
        }
        bank(0);
        out.push_back(cdrom_read(CD_REG0));
    });
}

TEST_F(CdromSnapshotTest, MidCommandRestoreDeliversTheSecondResponseAndTheQueuedCommand) {
    mount("cmd.iso", cd_cooked_image(32));
    // GetID answered, its second response pending; a GetStat waits in the queue behind an
    // unacknowledged interrupt.
    command(0x1A);
    ASSERT_EQ(next_interrupt(), 3);
    command(0x01);
    const Blob blob = snapshot();
    EXPECT_EQ(get_u32(blob, OFF_QUEUED_COUNT + 4), 1u);  // queued active

    expect_lockstep(blob, [&](std::vector<uint64_t>& out) {
        ack();
        for (int i = 0; i < 2; i++) {
            record_interrupt(out);
            ack();
        }
        out.push_back(now());
    });
}

TEST_F(CdromSnapshotTest, RestoredRingHoldsOnlySlotZero) {
    mount("ring.iso", cd_cooked_image(64));
    start_read(0x80);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    ASSERT_EQ(next_interrupt(), 1);  // a second slot in use
    const Blob blob = snapshot();
    ASSERT_EQ(cdrom_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
    EXPECT_EQ(g_cd.ring_read, 0);
    EXPECT_EQ(g_cd.ring_write, 0);
    EXPECT_EQ(g_cd.sector_ring[0].size, 2048);
    for (uint32_t i = 1; i < CDROM_RING_SLOTS; i++) EXPECT_EQ(g_cd.sector_ring[i].size, 0) << i;
    EXPECT_EQ(0, std::memcmp(g_cd.sector_ring[0].data, blob.data() + OFF_SLOT_DATA, 2048));
}

// Damaged sections: counts and positions the controller indexes with are refused (nothing
// changes), the read slot's size and position are clamped as the format says.
TEST_F(CdromSnapshotTest, DamagedFieldsAreRefusedOrClamped) {
    mount("damaged.iso", cd_cooked_image(32));
    start_read(0x80);
    ASSERT_EQ(next_interrupt(), 1);
    const Blob good = snapshot();
    struct Case {
        size_t at;
        uint32_t value;
    };
    const Case refused[] = {
        {OFF_PARAM_COUNT, 17},          {OFF_PARAM_COUNT, 0xFFFFFFFF}, {OFF_RESPONSE_READ, 0x80000000},
        {OFF_QUEUED_COUNT, 0xFFFFFFF0}, {OFF_LAST_SIZE, 2341},         {OFF_LAST_LBA, 0x80000000},
        {OFF_READ_MIN, 0x7FFFFFFF},     {OFF_CDDA_TRACK, 1000},        {OFF_HIST_L, 40000},
        {OFF_PENDING_STAGE, 2},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.at);
        Blob bad = good;
        put_u32(bad, c.at, c.value);
        ASSERT_EQ(cdrom_snapshot_read(good.data(), uint32_t(good.size())), 1);
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), uint32_t(bad.size())), 0);
        EXPECT_EQ(snapshot(), good);
    }
    for (uint32_t size : {5000u, 0xFFFFFFFFu}) {
        Blob clamped = good;
        put_u32(clamped, OFF_SLOT_SIZE, size);
        ASSERT_EQ(cdrom_snapshot_read(clamped.data(), uint32_t(clamped.size())), 1);
        EXPECT_EQ(g_cd.sector_ring[0].size, 0);
        EXPECT_EQ(g_cd.sector_ring[0].pos, 0);
    }
    Blob far_pos = good;
    put_u32(far_pos, OFF_SLOT_POS, 3000);
    ASSERT_EQ(cdrom_snapshot_read(far_pos.data(), uint32_t(far_pos.size())), 1);
    EXPECT_EQ(g_cd.sector_ring[0].size, 2048);
    EXPECT_EQ(g_cd.sector_ring[0].pos, 0);
}

}  // namespace
