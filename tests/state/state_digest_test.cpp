// Machine state digests, the rollback snapshot adapter over the snapshot ring, and the pad to
// input-frame conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_input/sio.h"
#include "audio_input/spu.h"
#include "core/bios_backend.h"
#include "core/psx_cycles.h"
#include "gpu/gte.h"
#include "state/netplay_input_hist.h"
#include "state/netplay_snap_ring.h"
#include "state/netplay_state_digest.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// Runs the state_lockstep guest for ten frames, then checks the digests mostly by disturbance:
// take a digest, change one register, counter or byte, and see whether the digest moves exactly
// when it should. The device digests read the live machine and not a copy, so those tests put back
// what they changed. The ring tests save and load whole machines through the snapshot adapter and
// read its running statistics. The pad tests need no machine; they convert pads to input frames
// and back.
class StateDigestTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so the tests can rely on a booted guest
    // with ten frames behind it.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        test_rom_run_frames(&ctx_, 10);
    }
    void TearDown() override { psx_bios_registry_set(nullptr, 0); }
    GuestCpuContext ctx_{};
};

TEST_F(StateDigestTest, CpuPartCoversThePcButOnlySrCauseAndEpcOfCop0) {
    GuestCpuContext other = ctx_;
    other.pc += 4;
    EXPECT_NE(netplay_core_digest(&ctx_), netplay_core_digest(&other));
    GuestCpuContext a, b;
    // The two contexts differ only in their PC, so once both copies have it zeroed their digests
    // must meet.
    psx_netplay_rb_cpu_for_present_digest(&a, &ctx_);
    psx_netplay_rb_cpu_for_present_digest(&b, &other);
    EXPECT_EQ(a.pc, 0u);
    EXPECT_EQ(netplay_core_digest(&a), netplay_core_digest(&b));
    // The parts taken without the PC give the live digest back once the live registers replace
    // their CPU part.
    NetplayCoreDigestParts present;
    netplay_core_digest_parts(&b, &present);
    EXPECT_EQ(netplay_core_digest_with_cpu(&present, &other), netplay_core_digest(&other));
    EXPECT_EQ(netplay_core_digest_with_cpu(&present, nullptr), 0u);

    NetplayCoreDigestParts before, after;
    netplay_core_digest_parts(&ctx_, &before);
    other = ctx_;
    // XOR with a nonzero value changes the register whatever it held, so the equality below cannot
    // pass merely because nothing changed.
    other.cop0[8] ^= 0x1234;  // BadVaddr
    netplay_core_digest_parts(&other, &after);
    EXPECT_EQ(before.cpu, after.cpu);
    // The altered register 8 stays in place; it was just shown not to count, so the difference
    // comes from EPC alone.
    other.cop0[COP0_EPC] ^= 4;
    netplay_core_digest_parts(&other, &after);
    EXPECT_NE(before.cpu, after.cpu);

    EXPECT_EQ(netplay_core_digest(nullptr), 0u);
    EXPECT_EQ(netplay_master_digest(nullptr), 0u);
    // The parts still hold the last digest, so a zero here shows that a null context overwrites
    // the output and does not leave it stale.
    netplay_core_digest_parts(nullptr, &after);
    EXPECT_EQ(after.core, 0u);
}

// Forty cycles waiting in the batch must leave the clocks part alone, while a single cycle added
// to the counter must move it. Both are globals of the machine, so each is put back as soon as the
// digest is taken.
TEST_F(StateDigestTest, CyclesPendingInTheBatchDoNotMoveTheClocks) {
    NetplayCoreDigestParts before, after;
    netplay_core_digest_parts(&ctx_, &before);
    const uint32_t batch = g_psx_cyc_batch;
    g_psx_cyc_batch += 40;
    netplay_core_digest_parts(&ctx_, &after);
    g_psx_cyc_batch = batch;
    EXPECT_EQ(before.clocks, after.clocks);
    psx_cycle_count += 1;
    netplay_core_digest_parts(&ctx_, &after);
    psx_cycle_count -= 1;
    EXPECT_NE(before.clocks, after.clocks);
}

TEST_F(StateDigestTest, RegsOnlyModeLeavesSoundRamOut) {
    uint8_t* sound_ram = spu_get_ram_ptr();
    struct Case {
        const char* value;
        bool regs_only;
    };
    // Only the exact text "1" turns the mode on; "1x", "true" and an unset variable leave it off.
    // The cases share one process, so a setting remembered from the first digest would fail the
    // later ones.
    for (const Case& c : {Case{"1", true}, Case{"1x", false}, Case{"true", false}, Case{nullptr, false}}) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ScopedEnv env("PSX_RB_SPU_DIG_REGS_ONLY", c.value);
        // The reference digests are taken under the same setting as the changed ones, so only the
        // flipped byte can tell them apart.
        const uint32_t spu = netplay_spu_digest(), aux = netplay_aux_digest();
        sound_ram[0x7FF00] ^= 0x5A;
        EXPECT_EQ(netplay_spu_digest() == spu, c.regs_only);
        EXPECT_EQ(netplay_aux_digest() == aux, c.regs_only);
        // The same XOR a second time gives the byte its old value, so the next case starts from
        // the same sound RAM.
        sound_ram[0x7FF00] ^= 0x5A;
    }
}

// The SIO digest covers the section up to its pacing part's end: a change in the tail (the pads'
// rumble block) leaves it alone, a change in the registers does not.
TEST_F(StateDigestTest, SioDigestLeavesOutTheRumbleTail) {
    NetplaySioDigestParts parts;
    netplay_sio_digest_parts(&parts);
    for (uint32_t p : parts.part) EXPECT_NE(p, 0u);
    const uint32_t sio = netplay_sio_digest();
    EXPECT_NE(netplay_baseline_ext_digest(), 0u);
    EXPECT_NE(netplay_av_digest(), 0u);
    EXPECT_NE(sio, 0u);

    std::vector<uint8_t> blob(sio_snapshot_bytes());
    sio_snapshot_write(blob.data());
    SioSnapshotEnds ends;
    sio_snapshot_section_ends(&ends);
    // The first case indexes the blob with total - 1, so the reported end must be the real size
    // before it is used.
    ASSERT_EQ(ends.total, blob.size());
    struct Case {
        const char* name;
        uint32_t offset;
        bool digest_changes;
        int part;  // the part the change lands in
    };
    const Case cases[] = {
        {"last byte of the rumble block", ends.total - 1, false, 4},
        {"first byte of the registers", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = blob;
        changed[c.offset] ^= 0x01;
        ASSERT_EQ(sio_snapshot_read(changed.data(), uint32_t(changed.size())), 1);
        NetplaySioDigestParts after;
        netplay_sio_digest_parts(&after);
        // Without this check the rumble case would also pass if the read had dropped the flipped
        // bit, since its whole digest is expected to stay the same.
        EXPECT_NE(after.part[c.part], parts.part[c.part]) << "the change reached the section";
        EXPECT_EQ(netplay_sio_digest() != sio, c.digest_changes);
        ASSERT_EQ(sio_snapshot_read(blob.data(), uint32_t(blob.size())), 1);
        EXPECT_EQ(netplay_sio_digest(), sio);
    }
}

TEST_F(StateDigestTest, SnapRingSavesOneBlobPerTickAndLoadsItBack) {
    RbeSnapRing* ring = rbe_snap_ring_create(4);
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(netplay_snap_ring_save(nullptr, 1, &ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY), 0);
    EXPECT_EQ(netplay_snap_ring_save(ring, 1, nullptr, STATE_TEST_BIOS, STATE_TEST_ENTRY), 0);
    EXPECT_EQ(netplay_snap_ring_load(ring, 7, &ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY), 0) << "no tick 7";

    // The statistics may already hold saves from other tests in the process, so only the growth
    // since this point is compared.
    NetplaySnapTele before;
    netplay_snap_ring_tele(&before);
    ASSERT_EQ(netplay_snap_ring_save(ring, 7, &ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY), 1);
    // Running on between the two saves under tick 7 makes the second machine a different one, so
    // the load below shows which blob was kept.
    test_rom_run_frames(&ctx_, 2);
    ASSERT_EQ(netplay_snap_ring_save(ring, 7, &ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY), 1);
    // A load leaves the GTE registers in canonical form, so the expected digests must be taken
    // from that form too.
    gte_canonicalize_cpu_state(&ctx_);
    const MachineDigests second = machine_digests(&ctx_);
    EXPECT_EQ(rbe_snap_ring_count(ring), 1u) << "the second blob replaced the first";
    NetplaySnapTele after;
    netplay_snap_ring_tele(&after);
    EXPECT_EQ(after.saves, before.saves + 2);
    // The two saves together must add more than 6,000,000 bytes.
    EXPECT_GT(after.bytes_sum, before.bytes_sum + 2 * 3000000);

    test_rom_run_frames(&ctx_, 2);
    EXPECT_EQ(netplay_snap_ring_load(ring, 7, &ctx_, STATE_TEST_BIOS, STATE_TEST_ENTRY), 1);
    EXPECT_EQ(machine_digests(&ctx_), second);
    EXPECT_TRUE(rbe_snap_ring_has(ring, 7)) << "the blob stays in the ring";
    // Tick 7 is still held, so it is the differing BIOS value that makes the load fail.
    EXPECT_EQ(netplay_snap_ring_load(ring, 7, &ctx_, STATE_TEST_BIOS + 1, STATE_TEST_ENTRY), 0);
    rbe_snap_ring_destroy(ring);
}

TEST(SnapRingTele, LineEverySixtyFourthSave) {
    // The statistics line comes at saves 64, 128, ...: count the lines over the next 64 saves.
    std::string error;
    ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
    GuestCpuContext ctx{};
    RbeSnapRing* ring = rbe_snap_ring_create(2);
    testing::internal::CaptureStderr();
    // Any 64 saves in a row cross one multiple of 64, whatever the count was before. With 2 saves
    // already counted, these are saves 3 to 66: the line comes at 64, and 66 - 66 % 64 gives that
    // number below.
    for (uint32_t i = 0; i < NETPLAY_SNAP_TELE_EVERY; i++)
        ASSERT_EQ(netplay_snap_ring_save(ring, i, &ctx, STATE_TEST_BIOS, STATE_TEST_ENTRY), 1);
    const std::string out = testing::internal::GetCapturedStderr();
    rbe_snap_ring_destroy(ring);
    psx_bios_registry_set(nullptr, 0);
    size_t lines = 0;
    for (size_t at = out.find("krovaneth: rb snap tele n="); at != std::string::npos;
         at = out.find("krovaneth: rb snap tele n=", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << out;
    NetplaySnapTele tele;
    netplay_snap_ring_tele(&tele);
    EXPECT_NE(out.find("n=" + std::to_string(tele.saves - tele.saves % 64) + " "), std::string::npos) << out;
}

// One round trip from pad to frame to pad. The result has its own field because the trip loses
// data: the second stick pair comes back centred, and so does a first stick inside the dead zone.
struct PadCase {
    const char* name;
    PsxNetPad pad;
    int8_t stick_x, stick_y;
    uint8_t analog;
    PsxNetPad back;  // after the frame comes back as a pad
};

TEST(PadFrames, PadsBecomeFramesAndBack) {
    // A stick value is the axis less 128: 0xFF gives 127 and 0x00 gives -128. Axes 110 and 150 are
    // -18 and 22 and fall to 0, while 104 and 152 are -24 and 24 and are kept. A digital pad's
    // axes are ignored. The edge case also enters with its valid flag at 0 and comes back with 1.
    const PadCase cases[] = {
        {"full down", {0xFFBF, {0x80, 0xFF, 0x10, 0x20}, 1, 1}, 0, 127, 1, {0xFFBF, {0x80, 0xFF, 0x80, 0x80}, 1, 1}},
        {"inside the dead zone", {0xFFFF, {110, 150, 0x80, 0x80}, 1, 1}, 0, 0, 1, {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1}},
        {"dead zone edges", {0xFFFF, {104, 152, 0x80, 0x80}, 1, 0}, -24, 24, 1, {0xFFFF, {104, 152, 0x80, 0x80}, 1, 1}},
        {"digital pad", {0xFFFE, {0x00, 0xFF, 0x00, 0xFF}, 0, 1}, 0, 0, 0, {0xFFFE, {0x80, 0x80, 0x80, 0x80}, 0, 1}},
        {"full left", {0x7FFF, {0x00, 0x80, 0x80, 0x80}, 1, 1}, -128, 0, 1, {0x7FFF, {0x00, 0x80, 0x80, 0x80}, 1, 1}},
    };
    for (const PadCase& c : cases) {
        SCOPED_TRACE(c.name);
        RbeInputFrame frame;
        netplay_ih_pad_to_frame(&c.pad, 77, 0x100, &frame);
        EXPECT_EQ(frame.tick, 77u);
        EXPECT_EQ(frame.valid, 1);
        EXPECT_EQ(frame.predicted, 0) << "only the flag's low byte counts";
        EXPECT_EQ(frame.buttons, c.pad.buttons);
        EXPECT_EQ(frame.stick_x, c.stick_x);
        EXPECT_EQ(frame.stick_y, c.stick_y);
        EXPECT_EQ(frame.analog, c.analog);
        PsxNetPad back;
        netplay_ih_frame_to_pad(&frame, &back);
        EXPECT_EQ(std::memcmp(&back, &c.back, sizeof back), 0)
            << std::hex << back.buttons << " " << int(back.axes[0]) << "," << int(back.axes[1]) << ","
            << int(back.axes[2]) << "," << int(back.axes[3]) << " a" << int(back.analog) << " v" << int(back.valid);
    }

    RbeInputFrame frame;
    // A null pad still fills the frame, with no button pressed (a pressed button is a clear bit),
    // a centred stick and the caller's predicted flag.
    netplay_ih_pad_to_frame(nullptr, 5, 1, &frame);
    EXPECT_EQ(frame.buttons, 0xFFFF);
    EXPECT_EQ(frame.predicted, 1);
    EXPECT_EQ(frame.stick_x, 0);
    EXPECT_EQ(frame.analog, 0);

    const PsxNetPad idle = {0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 1};
    PsxNetPad pad;
    netplay_ih_frame_to_pad(nullptr, &pad);
    EXPECT_EQ(std::memcmp(&pad, &idle, sizeof pad), 0);
    RbeInputFrame invalid{};
    // All bits clear would read as every button held down, so the idle result shows that the
    // buttons of an invalid frame are not used.
    invalid.buttons = 0x0000;
    netplay_ih_frame_to_pad(&invalid, &pad);
    EXPECT_EQ(std::memcmp(&pad, &idle, sizeof pad), 0) << "an invalid frame is the idle pad";
    // A null output must simply be tolerated; there is no result to check, only that the calls
    // return.
    netplay_ih_pad_to_frame(&idle, 1, 0, nullptr);
    netplay_ih_frame_to_pad(&frame, nullptr);
}

}  // namespace
