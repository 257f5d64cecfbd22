// SPU mixer: the disabled path, the CD audio input ring, capture buffers, main volume, reverb at
// half rate inside its work area, interrupt 9 from capture and reverb accesses, the traces
// spu_render feeds, and block mixing against frame-by-frame mixing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio_input/audio_trace.h"
#include "audio_input/spu.h"
#include "audio_input/spu_debug.h"
#include "audio_input/spu_state.h"
#include "core/interrupts.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kReg = SPU_REG_BASE;

void reg_write(uint32_t index, uint16_t value) { spu_write(kReg + 2 * index, value); }
uint16_t reg_read(uint32_t index) { return uint16_t(spu_read(kReg + 2 * index)); }

int16_t ram16(uint32_t a) { return int16_t(spu_get_ram()[a] | (spu_get_ram()[a + 1] << 8)); }
void put16(uint32_t a, int16_t v) {
    spu_get_ram()[a] = uint8_t(v);
    spu_get_ram()[a + 1] = uint8_t(uint16_t(v) >> 8);
}

std::vector<int16_t> render(int32_t frames) {
    std::vector<int16_t> out(2 * size_t(frames));
    spu_render(out.data(), frames);
    return out;
}

// n CD frames whose left channel counts from `first` and whose right is its negation.
std::vector<int16_t> cd_frames(int32_t n, int32_t first) {
    std::vector<int16_t> f;
    for (int32_t i = 0; i < n; i++) {
        f.push_back(int16_t(first + i));
        f.push_back(int16_t(-(first + i)));
    }
    return f;
}

class SpuMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        spu_init();
        g_i_stat = 0;
    }
};

TEST_F(SpuMixTest, DisabledSpuIsSilentAndAdvancesNothing) {
    const auto cd = cd_frames(100, 1000);
    spu_cd_audio_push(cd.data(), 100);
    reg_write(SPU_R_KON_LO, 1);
    reg_write(SPU_R_MAIN_L, 0x8000 | 0x10);  // a sweep that would move if ticked
    g_spu.rev_out_l = 1234;
    const auto out = render(5000);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(g_spu.cd_frame_count, 100u);
    EXPECT_EQ(g_spu.capture_pos, 0u);
    EXPECT_EQ(g_spu.voices[0].sample_idx, 28) << "the voice was not stepped";
    EXPECT_EQ(g_spu.sweep_main_env[0].counter, 0u);
    EXPECT_EQ(g_spu.noise_timer, 0);
    EXPECT_EQ(g_spu.rev_phase, 0);
    EXPECT_EQ(g_spu.render_frames, 5000u);
    EXPECT_EQ(g_spu.last_peak, 0u);
}

TEST_F(SpuMixTest, CdInputIsDrainedEvenWhenMutedAndLandsInTheCaptureBuffers) {
    reg_write(SPU_R_CTRL, 0x8000);  // CD audio not enabled
    reg_write(SPU_R_MAIN_L, 0x3FFF);
    reg_write(SPU_R_MAIN_R, 0x3FFF);
    reg_write(SPU_R_CD_L, 0x7FFF);
    reg_write(SPU_R_CD_R, 0x7FFF);
    const auto cd = cd_frames(10, 500);
    spu_cd_audio_push(cd.data(), 10);
    auto out = render(12);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(g_spu.cd_frame_count, 0u);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(ram16(0x000 + 2 * i), 500 + i);
        EXPECT_EQ(ram16(0x400 + 2 * i), -(500 + i));
    }
    EXPECT_EQ(ram16(0x000 + 20), 0);
    EXPECT_EQ(g_spu.cd_underflow_frames, 0u) << "not counted while CD audio is disabled";

    // Enabled: heard at the CD volume, and a dry ring counts underflow.
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_CD_ENABLE);
    reg_write(SPU_R_CD_R, 0x4000);
    spu_cd_audio_push(cd.data(), 10);
    out = render(12);
    for (int i = 0; i < 10; i++) {
        const int32_t l = (0x7FFF * (500 + i)) >> 15, r = (0x4000 * -(500 + i)) >> 15;
        EXPECT_EQ(out[2 * i], (l * 0x7FFE) >> 15) << i;
        EXPECT_EQ(out[2 * i + 1], (r * 0x7FFE) >> 15) << i;
    }
    EXPECT_EQ(g_spu.cd_underflow_frames, 2u);
    EXPECT_EQ(g_spu.nonzero_frames, 10u);
    EXPECT_EQ(g_spu.last_peak, uint32_t((((0x7FFF * 509) >> 15) * 0x7FFE) >> 15));
}

TEST_F(SpuMixTest, CdRingOverflowKeepsTheNewestFrames) {
    // 400,000 frames at once into an empty ring: the last 352,800 stay.
    const auto big = cd_frames(400000, 0);
    spu_cd_audio_push(big.data(), 400000);
    EXPECT_EQ(g_spu.cd_overflow_frames, 47200u);
    EXPECT_EQ(g_spu.cd_frame_count, SPU_CD_RING_FRAMES);
    EXPECT_EQ(g_spu.cd_push_frames, uint64_t(SPU_CD_RING_FRAMES));
    EXPECT_EQ(g_spu.cd_ring[g_spu.cd_read_pos][0], int16_t(47200));
    // Ten more into the full ring drop its ten oldest.
    const auto more = cd_frames(10, 7);
    spu_cd_audio_push(more.data(), 10);
    EXPECT_EQ(g_spu.cd_overflow_frames, 47210u);
    EXPECT_EQ(g_spu.cd_frame_count, SPU_CD_RING_FRAMES);
    EXPECT_EQ(g_spu.cd_ring[g_spu.cd_read_pos][0], int16_t(47210));
    // The disabled SPU keeps the fill however long it renders.
    render(4000);
    EXPECT_EQ(g_spu.cd_frame_count, SPU_CD_RING_FRAMES);
    // Partially full: only the excess is dropped.
    spu_cd_audio_reset();
    EXPECT_EQ(g_spu.cd_overflow_frames, 0u);
    spu_cd_audio_push(big.data(), 352000);
    spu_cd_audio_push(more.data(), 10);
    EXPECT_EQ(g_spu.cd_overflow_frames, 0u);
    spu_cd_audio_push(big.data(), 1000);
    EXPECT_EQ(g_spu.cd_overflow_frames, 210u);
    EXPECT_EQ(g_spu.cd_ring[g_spu.cd_read_pos][0], int16_t(210));
    // Ignored arguments.
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(big.data(), 0);
    EXPECT_EQ(g_spu.cd_push_frames, 353010u);
}

TEST_F(SpuMixTest, CaptureBuffersWrapAndFlipStatusBit11) {
    reg_write(SPU_R_CTRL, 0x8000);
    render(255);
    EXPECT_EQ(g_spu.capture_pos, 0x1FEu);
    EXPECT_EQ(reg_read(SPU_R_STATUS) & 0x0800, 0);
    render(1);
    EXPECT_EQ(g_spu.capture_pos, 0x200u);
    EXPECT_EQ(reg_read(SPU_R_STATUS) & 0x0800, 0x0800);
    render(256);
    EXPECT_EQ(g_spu.capture_pos, 0u);
    EXPECT_EQ(reg_read(SPU_R_STATUS) & 0x0800, 0);
}

TEST_F(SpuMixTest, CaptureAndReverbAccessesCheckTheIrqAddress) {
    // Voice 1's capture buffer at 0x800: the unit at 0x810 is written at the ninth frame.
    reg_write(SPU_R_IRQ_ADDR, 0x810 / 8);
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_IRQ_ENABLE);
    render(8);
    EXPECT_EQ(g_i_stat & (1u << IRQ_SPU), 0u);
    render(1);
    EXPECT_NE(g_i_stat & (1u << IRQ_SPU), 0u);

    // A reverb read with writes disabled: comb 1 left points 0x100 bytes into the area.
    spu_init();
    g_i_stat = 0;
    reg_write(SPU_R_REVERB_MBASE, 0x8000 / 8);
    reg_write(SPU_R_COMB1_L, 0x100 / 8);
    reg_write(SPU_R_IRQ_ADDR, (0x8000 + 0x100) / 8);
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_IRQ_ENABLE);
    render(1);
    EXPECT_EQ(g_i_stat & (1u << IRQ_SPU), 0u) << "the first frame of a pair runs no step";
    render(1);
    EXPECT_NE(g_i_stat & (1u << IRQ_SPU), 0u);
}

TEST_F(SpuMixTest, MainVolumeOverflowBecomes32767) {
    reg_write(SPU_R_CTRL, 0x8000);
    reg_write(SPU_R_MAIN_L, 0x4000);  // effective -32768
    reg_write(SPU_R_MAIN_R, 0x3FFF);
    g_spu.rev_out_l = -40000;  // heard on the first frame of a pair, clamped to -32768
    g_spu.rev_out_r = -40000;
    const auto out = render(1);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], (-32768 * 0x7FFE) >> 15);
}

// The reverb with every volume 0 except the output volume, writes disabled: its output is the
// delayed all-pass 2 sample read from the work area, scaled by reverb_vol.
TEST_F(SpuMixTest, ReverbIsHeardAtHalfRateEvenWithWritesDisabled) {
    reg_write(SPU_R_REVERB_MBASE, 0x10000 / 8);
    reg_write(SPU_R_APF2_L, 0x80 / 8);
    reg_write(SPU_R_APF2_R, 0x80 / 8);
    reg_write(SPU_R_REVERB_VOL_L, 0x4000);
    reg_write(SPU_R_REVERB_VOL_R, 0x2000);
    reg_write(SPU_R_MAIN_L, 0x3FFF);
    reg_write(SPU_R_MAIN_R, 0x3FFF);
    reg_write(SPU_R_CTRL, 0x8000);
    for (int i = 0; i < 8; i++) put16(0x10080 + 2 * i, int16_t(0x1000 * (i + 1)));
    std::vector<uint8_t> before(spu_get_ram() + 0x1000, spu_get_ram() + SPU_RAM_BYTES);

    const auto out = render(8);
    // Step k (on frame 2k + 1) reads the sample at 0x10080 + 2k; frame 2k + 1 hears the average
    // of the outputs before and after, frame 2k + 2 the step's own output.
    int32_t prev_l = 0, prev_r = 0;
    for (int k = 0; k < 4; k++) {
        const int32_t s = 0x1000 * (k + 1);
        const int32_t l = (0x4000 * s) >> 15, r = (0x2000 * s) >> 15;
        EXPECT_EQ(out[4 * k], (prev_l * 0x7FFE) >> 15) << k;
        EXPECT_EQ(out[4 * k + 2], (((prev_l + l) >> 1) * 0x7FFE) >> 15) << k;
        EXPECT_EQ(out[4 * k + 3], (((prev_r + r) >> 1) * 0x7FFE) >> 15) << k;
        prev_l = l;
        prev_r = r;
    }
    EXPECT_EQ(g_spu.rev_cur, 0x10000u + 8);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), spu_get_ram() + 0x1000)) << "nothing written";
}

// The input of a step is the average of its pair of frames: with only the same-side left
// reflection active (input volume, IIR volume 0x7FFF), the value it writes shows the input.
TEST_F(SpuMixTest, ReverbInputIsThePairsAverageAndWritesNeedBit7) {
    reg_write(SPU_R_REVERB_MBASE, 0x20000 / 8);
    reg_write(SPU_R_SAME_L_DST, 0x40 / 8);
    reg_write(SPU_R_IIR_VOL, 0x7FFF);
    reg_write(SPU_R_IN_VOL_L, 0x7FFF);
    reg_write(SPU_R_CD_L, 0x7FFF);
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_CD_ENABLE | SPU_CTRL_CD_REVERB | SPU_CTRL_REVERB_WRITE);
    const int16_t cd[] = {1000, 0, 3000, 0, 8000, 0, 8000, 0};
    spu_cd_audio_push(cd, 4);
    render(4);
    auto expected = [](int32_t a, int32_t b) {
        const int32_t rin_a = (0x7FFF * a) >> 15, rin_b = (0x7FFF * b) >> 15;
        const int32_t lw = (0x7FFF * ((rin_a + rin_b) >> 1)) >> 15;
        return int16_t((0x7FFF * int64_t(lw)) >> 15);
    };
    EXPECT_EQ(ram16(0x20040), expected(1000, 3000));
    EXPECT_EQ(ram16(0x20042), expected(8000, 8000)) << "the second step is one sample further";

    // Without bit 7 nothing is written.
    put16(0x20044, 0x55);
    reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_CD_ENABLE | SPU_CTRL_CD_REVERB);
    spu_cd_audio_push(cd, 4);
    render(2);
    EXPECT_EQ(ram16(0x20044), 0x55);
}

// Every work-area access wraps inside base..end of sound RAM, whatever the registers say.
TEST_F(SpuMixTest, ReverbWorkAreaWrapsInsideTheConfiguredBase) {
    for (uint16_t mbase : {uint16_t(0xFFF0), uint16_t(0xFFFF)}) {
        SCOPED_TRACE(testing::Message() << "mbase 0x" << std::hex << mbase);
        spu_init();
        for (uint32_t r = SPU_R_APF1_OFF; r <= SPU_R_IN_VOL_R; r++) reg_write(r, uint16_t(0x3A5B + r * 0x1111));
        reg_write(SPU_R_REVERB_MBASE, mbase);
        reg_write(SPU_R_CD_L, 0x7FFF);
        reg_write(SPU_R_CD_R, 0x7FFF);
        reg_write(SPU_R_CTRL, 0x8000 | SPU_CTRL_CD_ENABLE | SPU_CTRL_CD_REVERB | SPU_CTRL_REVERB_WRITE);
        const auto cd = cd_frames(2000, -1000);
        spu_cd_audio_push(cd.data(), 2000);
        std::vector<uint8_t> before(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
        const uint32_t base = uint32_t(mbase) * 8, size = SPU_RAM_BYTES - base;
        for (int frame = 0; frame < 2000; frame += 2) {
            render(2);
            const uint32_t steps = uint32_t(frame / 2 + 1);
            ASSERT_EQ(g_spu.rev_cur, base + (2 * steps) % size) << frame;
        }
        for (uint32_t a = 0x1000; a < base; a++) ASSERT_EQ(spu_get_ram()[a], before[a]) << std::hex << a;
        EXPECT_FALSE(std::equal(before.begin() + base, before.end(), spu_get_ram() + base)) << "the area was written";
    }
}

TEST_F(SpuMixTest, VoiceSweepsWaitForAnActiveVoiceMainSweepsDoNot) {
    reg_write(SPU_R_CTRL, 0x8000);
    reg_write(SPU_R_MAIN_L, 0x8000 | 0);        // linear increase, fastest
    reg_write(4 * SPU_VOICE_REGS, 0x8000 | 0);  // voice 4 left, same
    render(1);
    EXPECT_EQ(g_spu.sweep_main_env[0].level, 7 << 11);
    EXPECT_EQ(g_spu.sweep_voice_env[4][0].level, 0);
    reg_write(SPU_R_KON_LO, 1);  // any voice active starts the voice stage
    render(1);
    EXPECT_EQ(g_spu.sweep_voice_env[4][0].level, 7 << 11);
}

TEST_F(SpuMixTest, RenderFeedsTheMixAndVoiceTapsAndTheShadowTap) {
    spu_shadow_set_enabled(1);
    spu_init();
    reg_write(SPU_R_CTRL, 0x8000);
    reg_write(SPU_R_MAIN_L, 0x2000);
    reg_write(SPU_R_MAIN_R, 0x1000);
    reg_write(0, 0x3FFF);
    reg_write(SPU_R_KON_LO, 1);
    const uint64_t mix0 = audio_trace_tap_total(AUDIO_TAP_SPU_MIX), voices0 = audio_trace_tap_total(AUDIO_TAP_VOICES);
    render(3000);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_MIX) - mix0, 3000u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICES) - voices0, 3000u);
    ASSERT_EQ(spu_shadow_tap_count(), 2048u);
    const SpuShadowTapFrame& f = spu_shadow_tap_buffer()[5];
    EXPECT_EQ(f.main_half_l, 0x2000);
    EXPECT_EQ(f.main_half_r, 0x1000);
    EXPECT_EQ(f.enabled, 1u);
    EXPECT_EQ(f.voice[0].active, 1);
    EXPECT_EQ(f.voice[0].vol_half_l, 0x3FFF);
    EXPECT_EQ(f.voice[1].active, 0);

    // Disabled: the tap carries main volumes only; tap 3 gets nothing.
    reg_write(SPU_R_CTRL, 0);
    const uint64_t voices1 = audio_trace_tap_total(AUDIO_TAP_VOICES);
    render(10);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICES), voices1);
    EXPECT_EQ(spu_shadow_tap_count(), 10u);
    EXPECT_EQ(spu_shadow_tap_buffer()[3].enabled, 0u);
    EXPECT_EQ(spu_shadow_tap_buffer()[3].main_half_l, 0x2000);
    spu_shadow_set_enabled(0);
    spu_init();
    render(10);
    EXPECT_EQ(spu_shadow_tap_count(), 0u);
}

// What a render leaves behind, for comparing two ways of mixing.
struct MixRecord {
    std::vector<int16_t> out;
    std::vector<uint8_t> state, ram, taps;
    std::vector<SpuEvent> events;
    uint32_t i_stat;
};

// 24 voices over looping and stopping ADPCM data with every filter, sweeps, noise, reverb sends,
// CD input and the reverb writing its work area; irq_addr (when not 0) arms interrupt 9 there.
void busy_machine(uint16_t irq_addr, uint32_t sample_base, bool shadow) {
    spu_shadow_set_enabled(shadow);
    spu_init();
    g_i_stat = 0;
    uint8_t* ram = spu_get_ram();
    for (uint32_t b = 0; b < 96; b++) {
        uint8_t* block = ram + sample_base + 16 * b;
        block[0] = uint8_t((b % 5) << 4 | (b * 7) % 13);
        block[1] = b == 0 || b == 40 ? 0x04 : (b == 39 ? 0x03 : (b == 95 ? 0x01 : 0x00));
        for (uint32_t i = 2; i < 16; i++) block[i] = uint8_t(b * 37 + i * 11);
    }
    const uint16_t reverb[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80,
                                 0x5800, 0x5300, 0x04D6, 0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF,
                                 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (uint32_t r = 0; r < 32; r++) reg_write(SPU_R_APF1_OFF + r, reverb[r]);
    reg_write(SPU_R_REVERB_MBASE, 0xE000);
    reg_write(SPU_R_REVERB_VOL_L, 0x3000);
    reg_write(SPU_R_REVERB_VOL_R, 0x3000);
    reg_write(SPU_R_MAIN_L, 0x3FFF);
    reg_write(SPU_R_MAIN_R, 0x8000 | 0x4000 | 0x20);
    reg_write(SPU_R_CD_L, 0x2000);
    reg_write(SPU_R_CD_R, 0x2000);
    reg_write(SPU_R_IRQ_ADDR, irq_addr);
    // Enabled, CD audio into the mix and the reverb, reverb writes, the noise clock at its fastest.
    reg_write(SPU_R_CTRL, uint16_t(0xBF85 | (irq_addr ? SPU_CTRL_IRQ_ENABLE : 0)));
    const std::vector<int16_t> cd = cd_frames(5000, -2500);
    spu_cd_audio_push(cd.data(), 2500);
    for (uint32_t v = 0; v < SPU_VOICE_COUNT; v++) {
        const uint32_t base = SPU_VOICE_REGS * v;
        reg_write(base + SPU_V_VOL_L, uint16_t(0x1000 + 0x80 * v));
        reg_write(base + SPU_V_VOL_R, v % 3 == 0 ? uint16_t(0x8000 | (v % 2 ? 0x7000 : 0x4000) | v) : 0x1800);
        reg_write(base + SPU_V_PITCH, v == 5 ? 0x3FFF : uint16_t(0x0400 + 0x2A3 * v));
        reg_write(base + SPU_V_START, uint16_t((sample_base + 16 * (v % 4) * 10) / 8));
        reg_write(base + SPU_V_ADSR_LO, uint16_t(v % 2 ? 0x1F0F : 0x8A4C));
        reg_write(base + SPU_V_ADSR_HI, uint16_t(v % 4 ? 0x1FC0 : 0xC0E5));
        reg_write(base + SPU_V_LOOP, uint16_t(sample_base / 8));
    }
    reg_write(SPU_R_NON_LO, 0x0410);  // voices 4 and 10 play noise
    reg_write(SPU_R_EON_LO, 0xF0F3);
    reg_write(SPU_R_EON_HI, 0x00A5);
    reg_write(SPU_R_KON_LO, 0xFFFF);
    reg_write(SPU_R_KON_HI, 0x00FF);
}

MixRecord record_mixing(bool blocks, uint16_t irq_addr, uint32_t sample_base, bool shadow) {
    busy_machine(irq_addr, sample_base, shadow);
    spu_mix_set_blocks(blocks);
    MixRecord m;
    for (const int32_t frames : {735, 1, 64, 65, 2100, 300, 200, 150, 100, 50}) {
        const std::vector<int16_t> out = render(frames);
        m.out.insert(m.out.end(), out.begin(), out.end());
        const SpuShadowTapFrame* tap = spu_shadow_tap_buffer();
        const auto* tap_bytes = reinterpret_cast<const uint8_t*>(tap);
        m.taps.insert(m.taps.end(), tap_bytes, tap_bytes + spu_shadow_tap_count() * sizeof *tap);
        reg_write(SPU_R_KOFF_LO, uint16_t(0x0101u << (frames % 8)));  // releases start between calls
        const uint16_t ctrl = reg_read(SPU_R_CTRL);
        reg_write(SPU_R_CTRL, ctrl & ~SPU_CTRL_IRQ_ENABLE);  // acknowledged: the next hit raises it again
        reg_write(SPU_R_CTRL, ctrl);
    }
    spu_mix_set_blocks(true);
    m.state.resize(spu_snapshot_bytes());
    spu_snapshot_write(m.state.data());
    m.ram.assign(spu_get_ram(), spu_get_ram() + spu_get_ram_bytes());
    m.events.resize(size_t(spu_event_total()));
    m.events.resize(spu_event_get(m.events.data(), uint32_t(m.events.size())));
    m.i_stat = g_i_stat;
    spu_shadow_set_enabled(0);
    return m;
}

// Voices run one at a time through blocks of frames wherever nothing else in a frame can reach
// them: every sample, state byte, sound RAM byte, event (in order) and interrupt is what frame-by-
// frame mixing gives, also where interrupt 9 or the capture buffers force frame-by-frame blocks.
TEST_F(SpuMixTest, BlockMixingGivesTheFrameByFrameResultBitForBit) {
    struct Case {
        const char* what;
        uint16_t irq_addr;
        uint32_t sample_base;
        bool shadow;
    };
    const Case cases[] = {
        {"interrupt off", 0, 0x2000, false},
        {"interrupt in the reverb area", 0xE010, 0x2000, true},
        {"interrupt inside the voices' samples", (0x2000 + 16 * 37) / 8, 0x2000, false},
        {"voices reading the capture buffers", 0, 0x0800, false},
    };
    for (const Case& c : cases) {
        const MixRecord frame_by_frame = record_mixing(false, c.irq_addr, c.sample_base, c.shadow);
        const MixRecord blocks = record_mixing(true, c.irq_addr, c.sample_base, c.shadow);
        EXPECT_EQ(blocks.out, frame_by_frame.out) << c.what;
        EXPECT_EQ(blocks.state, frame_by_frame.state) << c.what;
        EXPECT_EQ(blocks.ram, frame_by_frame.ram) << c.what;
        EXPECT_EQ(blocks.taps, frame_by_frame.taps) << c.what;
        EXPECT_EQ(blocks.i_stat, frame_by_frame.i_stat) << c.what;
        ASSERT_EQ(blocks.events.size(), frame_by_frame.events.size()) << c.what;
        EXPECT_EQ(std::memcmp(blocks.events.data(), frame_by_frame.events.data(), blocks.events.size() * sizeof(SpuEvent)), 0)
            << c.what;
        EXPECT_GT(blocks.events.size(), 30u) << c.what << ": voices loop and stop";
    }
}

}  // namespace
